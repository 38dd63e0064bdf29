// Charts as SVG (bars and lines are attributes, not styles): the score per day with its axis
// and a day's value on tap or by arrow keys, week totals, the running total against the sum of
// the targets, and bars for named totals.
import { html, useState } from '../lib/html.js';
import { formatDay } from '../lib/time.js';

// The axis labels beside a plot: the top, the middle and the bottom value.
const Axis = ({ top, bottom }) => html`
  <div class="yaxis" aria-hidden="true"><span>${top}</span><span>${Math.round((top + bottom) / 2)}</span><span>${bottom}</span></div>`;

// Score per day: one bar per day, today's marked; the chosen day's value written below.
export function DayChart({ days, today }) {
  const [pick, setPick] = useState(-1);
  if (days.length === 0) return html`<p class="muted">No days to show.</p>`;
  const max = Math.max(1, ...days.map((d) => d.total));
  const min = Math.min(0, ...days.map((d) => d.total));
  const range = max - min;
  const w = 12, gap = 3, h = 120;
  const width = days.length * (w + gap);
  const y0 = (max / range) * h;
  const chosen = pick >= 0 && pick < days.length ? pick : days.findIndex((d) => d.day === today);
  const choose = (e) => {
    const r = e.currentTarget.getBoundingClientRect();
    setPick(Math.min(days.length - 1, Math.max(0, Math.floor(((e.clientX - r.left) / r.width) * days.length))));
  };
  const key = (e) => {
    const step = { ArrowLeft: -1, ArrowRight: 1, Home: -days.length, End: days.length }[e.key];
    if (!step) return;
    e.preventDefault();
    setPick(Math.min(days.length - 1, Math.max(0, (chosen < 0 ? days.length - 1 : chosen) + step)));
  };
  const c = chosen >= 0 ? days[chosen] : null;
  return html`
    <figure class="chart">
      <div class="plot">
        <${Axis} top=${max} bottom=${min} />
        <div class="plot-area" tabindex="0" role="group" onClick=${choose} onKeyDown=${key}
          aria-label="Score per day, ${days.length} days, highest ${max}. Tap a bar or use the arrow keys to read a day.">
          <svg viewBox="0 0 ${width} ${h}" preserveAspectRatio="none" aria-hidden="true">
            <line x1="0" x2=${width} y1="0.5" y2="0.5" class="gridline" />
            <line x1="0" x2=${width} y1=${h / 2} y2=${h / 2} class="gridline" />
            <line x1="0" x2=${width} y1=${y0} y2=${y0} class="axis" />
            ${days.map((d, i) => {
              const bh = (Math.abs(d.total) / range) * h;
              const y = d.total >= 0 ? y0 - bh : y0;
              const cls = 'bar' + (d.day === today ? ' today' : '') + (i === chosen ? ' chosen' : '');
              return html`<rect key=${d.day} x=${i * (w + gap)} y=${y} width=${w} height=${Math.max(bh, d.total ? 1 : 0)}
                class=${cls} data-day=${d.day} data-total=${d.total} />`;
            })}
          </svg>
        </div>
      </div>
      <figcaption>
        <span>${formatDay(days[0].day)}</span><span>Points per day</span><span>${formatDay(days[days.length - 1].day)}</span>
      </figcaption>
      <p class="readout" aria-live="polite" id="chart-readout">${c ? `${formatDay(c.day)}${c.day === today ? ' (today)' : ''}: ${c.total} points` : ''}</p>
    </figure>`;
}

// The totals of the last weeks (weeks from Monday), newest last.
export function WeekTotals({ weeks, limit = 8 }) {
  if (weeks.length === 0) return null;
  return html`
    <table class="weeks">
      <caption>Week totals</caption>
      <thead><tr><th scope="col">Week from</th><th scope="col" class="num">Points</th></tr></thead>
      <tbody>${weeks.slice(-limit).map((w) => html`
        <tr key=${w.day} data-week=${w.day}><td>${formatDay(w.day)}</td><td class="num" data-total=${w.total}>${w.total}</td></tr>`)}</tbody>
    </table>`;
}

// The running total over the days against a straight line to the sum of the goals' targets.
export function Cumulative({ days, cumulative, target }) {
  if (days.length === 0) return null;
  const last = cumulative[cumulative.length - 1];
  const top = Math.max(1, target, ...cumulative);
  const bottom = Math.min(0, ...cumulative);
  const w = 300, h = 100;
  const x = (i) => (days.length === 1 ? w : (i / (days.length - 1)) * w);
  const y = (v) => h - ((v - bottom) / (top - bottom)) * h;
  const points = cumulative.map((v, i) => `${x(i).toFixed(1)},${y(v).toFixed(1)}`).join(' ');
  return html`
    <figure class="chart">
      <div class="plot">
        <${Axis} top=${top} bottom=${bottom} />
        <div class="plot-area">
          <svg viewBox="0 0 ${w} ${h}" preserveAspectRatio="none" role="img"
            aria-label="Running total: ${last} points${target > 0 ? ` of the targets' ${target}` : ''}">
            <line x1="0" x2=${w} y1=${y(0)} y2=${y(0)} class="axis" />
            ${target > 0 && html`<line x1="0" y1=${y(0)} x2=${w} y2=${y(target)} class="target" vector-effect="non-scaling-stroke" />`}
            <polyline points=${points} class="line" vector-effect="non-scaling-stroke" />
          </svg>
        </div>
      </div>
      <figcaption class="stack"><span>Running total: </span>
        <span id="cumulative">${last}${target > 0 ? ` of ${target} (the sum of the targets; the straight line is an even pace)` : ''}</span></figcaption>
    </figure>`;
}

// Horizontal bars for named totals (activities), with the figure written beside each.
export function Totals({ label, rows }) {
  const max = Math.max(1, ...rows.map((r) => Math.abs(r.total)));
  return html`
    <table class="totals" aria-label=${label}>
      <tbody>
        ${rows.map((r) => html`
          <tr key=${r.id} class=${r.sub ? 'sub' : ''} data-id=${r.id}>
            <th scope="row">${r.name}</th>
            <td class="bar-cell"><svg viewBox="0 0 100 10" preserveAspectRatio="none" aria-hidden="true">
              <rect x="0" y="1" height="8" width=${(Math.abs(r.total) / max) * 100} class="bar" /></svg></td>
            <td class="num" data-total=${r.total}>${r.total}</td>
          </tr>`)}
      </tbody>
    </table>`;
}
