// The Days page: a calendar heatmap of the last twelve months across every period (days in the
// browser's zone, from /api/user/days), the streaks per activity, and a chosen day's logs.
import { html, useState, useEffect, useRef } from '../lib/html.js';
import { api } from '../lib/api.js';
import { ErrorText, Title, plural, shownName } from './common.js';
import { describe } from './loglist.js';
import { toDateInput, addDays, dayKey, formatDateTime } from '../lib/time.js';

const CELL = 13;
const longDay = (key) => {
  const [y, m, d] = key.split('-').map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(undefined, { weekday: 'short', year: 'numeric', month: 'short', day: 'numeric' });
};

// The weeks (Monday first) from `from` to `to`, each a list of 7 day keys or null outside the range.
function weeksOf(from, to) {
  const [y, m, d] = from.split('-').map(Number);
  const first = new Date(y, m - 1, d);
  let key = addDays(from, -((first.getDay() + 6) % 7));
  const weeks = [];
  while (key <= to) {
    const week = [];
    for (let i = 0; i < 7; i++, key = addDays(key, 1)) week.push(key < from || key > to ? null : key);
    weeks.push(week);
  }
  return weeks;
}

function Heatmap({ from, to, byDay, chosen, onChoose }) {
  const scroller = useRef(null);
  useEffect(() => { if (scroller.current) scroller.current.scrollLeft = scroller.current.scrollWidth; }, []);
  const weeks = weeksOf(from, to);
  const max = Math.max(1, ...[...byDay.values()].map((d) => d.score));
  const level = (d) => (!d ? 0 : d.score <= 0 ? 1 : 1 + Math.min(3, Math.floor((3 * d.score) / max)));
  const top = 14;
  let lastMonth = '';
  return html`
    <div class="heatmap" ref=${scroller} tabindex="0" role="group" aria-label="Points per day over twelve months; choose a day below or tap one">
      <svg width=${weeks.length * CELL + 2} height=${top + 7 * CELL} aria-hidden="true">
        ${weeks.map((w, i) => {
          const firstDay = w.find(Boolean);
          const month = firstDay ? firstDay.slice(0, 7) : '';
          const label = month !== lastMonth && firstDay && Number(firstDay.slice(8)) <= 7;
          if (label) lastMonth = month;
          return html`<g key=${i}>
            ${label && html`<text x=${i * CELL} y="10" class="month">${new Date(firstDay + 'T12:00').toLocaleDateString(undefined, { month: 'short' })}</text>`}
            ${w.map((k, j) => k && html`<rect x=${i * CELL} y=${top + j * CELL} width=${CELL - 2} height=${CELL - 2} rx="2"
              class=${`cell l${level(byDay.get(k))}${k === chosen ? ' chosen' : ''}`} data-date=${k}
              data-score=${byDay.get(k)?.score || 0} data-logs=${byDay.get(k)?.logCount || 0} onClick=${() => onChoose(k)} />`)}
          </g>`;
        })}
      </svg>
    </div>
    <p class="legend muted small" aria-hidden="true">Fewer points <span class="swatch l0"></span><span class="swatch l1"></span>
      <span class="swatch l2"></span><span class="swatch l3"></span><span class="swatch l4"></span> more</p>`;
}

// The logs of day `day` across the periods: those that overlap it first, the others only when
// the day's count from the server is not reached with them (a log may lie outside its period).
async function logsOfDay(day, count, periods, cache) {
  const start = new Date(day + 'T00:00'), end = new Date(addDays(day, 1) + 'T00:00');
  const overlaps = (p) => Date.parse(p.from) < end.getTime() && Date.parse(p.to) >= start.getTime();
  const found = [];
  const scan = async (list) => {
    for (const p of list) {
      if (!cache.has(p.id)) cache.set(p.id, await api.period(p.id));
      const r = cache.get(p.id);
      for (const l of r.period.logs || []) if (dayKey(l.date) === day) found.push({ log: l, r });
    }
  };
  await scan(periods.filter(overlaps));
  if (found.length < count) await scan(periods.filter((p) => !overlaps(p)));
  return found.sort((a, b) => Date.parse(a.log.date) - Date.parse(b.log.date));
}

function DayLogs({ day, count, periods, cache }) {
  const [logs, setLogs] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => {
    setLogs(null);
    if (count === 0) return setLogs([]);
    let live = true;
    logsOfDay(day, count, periods, cache).then((l) => live && setLogs(l), (e) => live && setError(e));
    return () => { live = false; };
  }, [day, count, periods]);
  return html`
    <${ErrorText} error=${error} />
    ${logs === null && !error && html`<p>Loading…</p>`}
    ${logs && logs.length === 0 && html`<p class="muted">Nothing logged on this day.</p>`}
    ${logs && logs.length > 0 && html`<ol class="logs day-logs">${logs.map(({ log, r }) => {
      const goals = new Map((r.period.goals || []).map((g) => [g.id, g]));
      const acts = new Map((r.activities || []).map((a) => [a.id, a]));
      return html`<li key=${log.id} data-id=${log.id}>
        <div><span class="what">${describe(log, goals, acts)}</span>
          <span class="muted"> · ${formatDateTime(log.date)} · <a href="#/period/${encodeURIComponent(r.period.id)}">${shownName(r.period.name)}</a></span>
          ${log.description && html`<div class="muted desc">${log.description}</div>`}</div>
        <strong class="num">${log.score ? log.score.total : '–'}</strong></li>`;
    })}</ol>`}`;
}

export function Days() {
  const tz = Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  const to = toDateInput(new Date());
  const from = addDays(to, -364);
  const [data, setData] = useState(null);
  const [periods, setPeriods] = useState([]);
  const [names, setNames] = useState(new Map());
  const [error, setError] = useState(null);
  const [chosen, setChosen] = useState(to);
  const cache = useRef(new Map());
  useEffect(() => {
    api.days(from, to, tz).then(setData, setError);
    api.periodSummaries().then(setPeriods, setError);
    api.activities().then((l) => setNames(new Map(l.map((a) => [a.id, a.name]))), setError);
  }, []);

  const byDay = new Map((data?.days || []).map((d) => [d.date, d]));
  const total = (data?.days || []).reduce((s, d) => s + d.score, 0);
  const day = byDay.get(chosen);
  const choose = (k) => { if (k >= from && k <= to) setChosen(k); };
  return html`
    <section>
      <${Title} text="Days" ready=${!!(data || error)} />
      <${ErrorText} error=${error} />
      ${!data && !error && html`<p>Loading…</p>`}
      ${data && html`
        <div class="card">
          <h2>The last twelve months</h2>
          <p class="muted" id="days-total">${total} points on ${plural(data.days.length, 'day')} with logs, across every period
            (days in your time zone, ${tz}).</p>
          <${Heatmap} from=${from} to=${to} byDay=${byDay} chosen=${chosen} onChoose=${choose} />
        </div>
        <div class="card">
          <h2>Streaks</h2>
          <p class="muted small">Days in a row with at least one log of the activity, now and at best; today's streak counts from yesterday until today has a log.</p>
          ${data.streaks.length === 0 ? html`<p class="muted">No logs in these twelve months.</p>` : html`
          <table class="streaks">
            <thead><tr><th scope="col">Activity</th><th scope="col" class="num">Now</th><th scope="col" class="num">Best</th><th scope="col" class="when">Last</th></tr></thead>
            <tbody>${data.streaks.map((s) => html`<tr key=${s.activityId} data-activity=${s.activityId}>
              <th scope="row">${shownName(names.get(s.activityId) || 'Removed activity')}</th>
              <td class="num current">${s.current}</td><td class="num longest">${s.longest}</td><td class="when">${longDay(s.lastDay)}</td></tr>`)}</tbody>
          </table>`}
        </div>
        <div class="card" aria-labelledby="day-h">
          <h2 id="day-h">${longDay(chosen)}</h2>
          <div class="day-pick">
            <button type="button" class="secondary small" disabled=${chosen <= from} onClick=${() => choose(addDays(chosen, -1))}>Day before</button>
            <label for="d-day" class="inline">Day</label>
            <input id="d-day" type="date" min=${from} max=${to} value=${chosen} onInput=${(e) => e.target.value && choose(e.target.value)} />
            <button type="button" class="secondary small" disabled=${chosen >= to} onClick=${() => choose(addDays(chosen, 1))}>Day after</button>
          </div>
          <p id="day-sum">${day ? `${day.score} points from ${plural(day.logCount, 'log')}` : 'No logs'}${day && day.activities.length > 1
            ? ': ' + day.activities.map((a) => `${shownName(names.get(a.activityId) || '?')} ${a.score}`).join(', ') : ''}</p>
          <${DayLogs} day=${chosen} count=${day ? day.logCount : 0} periods=${periods} cache=${cache.current} />
        </div>`}
    </section>`;
}
