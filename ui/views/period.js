// One period: the quick log form first (with its entries not yet stored below it), then its
// goals' progress, the pictures of its scores and its logs newest first.
import { html, useState, useEffect, useMemo } from '../lib/html.js';
import { api } from '../lib/api.js';
import { ErrorText, Title, shownName } from './common.js';
import { DayChart, WeekTotals, Cumulative, Totals } from './chart.js';
import { GoalProgress } from './progress.js';
import { LogForm } from './logform.js';
import { LogList } from './loglist.js';
import { Pending } from './pending.js';
import { periodStats } from '../lib/stats.js';
import { toDateInput, formatDay } from '../lib/time.js';

export function PeriodPage({ id }) {
  const [data, setData] = useState(null);
  const [error, setError] = useState(null);

  const load = () => api.periodSeen(id).then((r) => {
    performance.mark('period-data');
    setData({ period: r.period, activities: r.activities || [], kept: r.kept });
  }, setError);
  useEffect(() => { load(); }, [id]);
  // How long the page took from the data's arrival to its first paint (read by bench/ui-render.mjs).
  useEffect(() => {
    if (data && performance.getEntriesByName('period-render').length === 0) performance.measure('period-render', 'period-data');
  }, [data]);

  const stats = useMemo(() => (data ? periodStats(data.period, data.activities) : null), [data]);
  if (!data) return html`<section><${Title} text="Period" ready=${!!error} /><${ErrorText} error=${error} />${!error && html`<p>Loading…</p>`}</section>`;

  const { period, activities, kept } = data;
  const refresh = (p) => setData((d) => ({ ...d, period: p, kept: null }));
  const today = toDateInput(new Date());
  const subGoals = stats.goals.flatMap((g) => g.subGoals.map((s) => ({ id: s.id, name: `${g.name} · ${s.name}`, total: s.total })));
  return html`
    <section>
      <div class="title-row">
        <${Title} text=${shownName(period.name)} />
        <a class="button secondary" href="#/period/${encodeURIComponent(period.id)}/edit">Edit period</a>
      </div>
      <p class="muted">${new Date(period.from).toLocaleDateString()} – ${new Date(period.to).toLocaleDateString()}
        ${(period.tags || []).length ? ' · ' + period.tags.join(', ') : ''}</p>
      ${kept && html`<p class="notice" id="kept">As last seen at ${kept.toLocaleString()}: the server does not answer now.</p>`}
      <${LogForm} period=${period} activities=${activities} newestFirst=${stats.newestFirst} onLogged=${refresh} key=${period.id} />
      <${Pending} period=${period} activities=${activities} onSent=${refresh} onStale=${load} />
      <div class="figures" aria-label="Scores">
        <div class="figure"><span class="label">Today</span><strong id="score-today">${stats.today}</strong></div>
        <div class="figure"><span class="label">Best day</span><strong id="score-best">${stats.best ? stats.best.total : 0}</strong>
          <span class="label">${stats.best ? formatDay(stats.best.day) : '–'}</span></div>
        <div class="figure"><span class="label">Period total</span><strong id="score-sum">${stats.sum}</strong></div>
      </div>
      <div class="card"><h2>Goals</h2>
        <${GoalProgress} goals=${stats.goals.map((g) => ({ id: g.id, name: shownName(g.name), score: g.total, target: g.target }))}
          from=${period.from} to=${period.to} />
        ${subGoals.length > 0 && html`<h3>Sub-goals</h3><${Totals} label="Points per sub-goal" rows=${subGoals} />`}</div>
      <div class="card"><h2>Score per day</h2><${DayChart} days=${stats.chart} today=${today} />
        <div class="two"><${WeekTotals} weeks=${stats.weeks} />
          <${Cumulative} days=${stats.chart} cumulative=${stats.cumulative} target=${stats.target} /></div></div>
      <div class="card"><h2>Per activity</h2><${Totals} label="Points per activity" rows=${stats.activities.flatMap((a) =>
        [{ id: a.id, name: shownName(a.name), total: a.total }, ...a.subs.map((s) => ({ id: a.id + '/' + s.id, name: '↳ ' + s.name, total: s.total, sub: true }))])} /></div>
      <${LogList} period=${period} activities=${activities} logs=${stats.newestFirst} onChanged=${refresh} />
    </section>`;
}
