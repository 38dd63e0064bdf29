// One period: the quick log form, the pictures of its scores, and its logs newest first.
import { html, useState, useEffect, useMemo } from '../lib/html.js';
import { api } from '../lib/api.js';
import { ErrorText } from './common.js';
import { DayChart, Totals } from './chart.js';
import { periodStats } from '../lib/stats.js';
import { toLocalInput, toRFC3339, toDateInput, formatDay, formatDateTime } from '../lib/time.js';

const PAGE = 100;
const remembered = (periodId) => {
  try { return JSON.parse(localStorage.getItem('tidewren.log.' + periodId) || 'null'); } catch { return null; }
};

function LogForm({ period, activities, onLogged }) {
  const goals = period.goals || [];
  const byId = new Map(activities.map((a) => [a.id, a]));
  const last = remembered(period.id);
  const initialGoal = last && goals.some((g) => g.id === last.goalId) ? last.goalId : goals[0] ? goals[0].id : '';
  const [goalId, setGoalId] = useState(initialGoal);
  const goal = goals.find((g) => g.id === goalId);
  const subs = goal && byId.get(goal.activityId) ? byId.get(goal.activityId).subActivities || [] : [];
  const [subId, setSubId] = useState(last && last.goalId === initialGoal ? last.subActivityId : '');
  const [subGoalId, setSubGoalId] = useState(last && last.goalId === initialGoal ? last.subGoalId || '' : '');
  const [amount, setAmount] = useState(last ? String(last.amount) : '1');
  const [date, setDate] = useState('');  // empty: now, when the entry is sent
  const [description, setDescription] = useState('');
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState('');

  const sub = subs.find((s) => s.id === subId) || subs[0];
  const submit = async (e) => {
    e.preventDefault();
    if (!goal || !sub || busy) return;
    setBusy(true);
    setError(null);
    setStatus('');
    const log = {
      goalId, subActivityId: sub.id, subGoalId, amount: Number(amount) | 0, description,
      date: toRFC3339(date ? new Date(date) : new Date()),
    };
    try {
      const updated = await api.patchPeriod(period.id, [{ addLog: log }]);
      localStorage.setItem('tidewren.log.' + period.id, JSON.stringify({ goalId, subActivityId: sub.id, subGoalId, amount: log.amount }));
      const added = updated.logs[updated.logs.length - 1];
      setStatus(`Logged ${log.amount} ${sub.unitName}: ${added && added.score ? added.score.total : 0} points.`);
      setDescription('');
      setDate('');
      onLogged(updated);
    } catch (err) {
      setError(err);
    }
    setBusy(false);
  };

  if (goals.length === 0) {
    return html`<p class="notice">This period has no goals yet. <a href="#/period/${encodeURIComponent(period.id)}/edit">Add a goal</a> to log entries.</p>`;
  }
  const subGoals = goal ? goal.subGoals || [] : [];
  return html`
    <form class="card logform" onSubmit=${submit} aria-label="Log an entry">
      <h2>Log an entry</h2>
      <div class="grid">
        <div><label for="l-goal">Goal</label>
          <select id="l-goal" value=${goalId} onChange=${(e) => { setGoalId(e.target.value); setSubId(''); setSubGoalId(''); }}>
            ${goals.map((g) => html`<option value=${g.id}>${byId.get(g.activityId) ? byId.get(g.activityId).name : g.activityId}</option>`)}
          </select></div>
        <div><label for="l-sub">What</label>
          <select id="l-sub" value=${sub ? sub.id : ''} onChange=${(e) => setSubId(e.target.value)}>
            ${subs.map((s) => html`<option value=${s.id}>${s.name} (${s.value} per ${s.unitName})</option>`)}
          </select></div>
        <div><label for="l-amount">Amount${sub ? ` (${sub.unitName})` : ''}</label>
          <input id="l-amount" type="number" step="1" inputmode="numeric" required value=${amount} onInput=${(e) => setAmount(e.target.value)} /></div>
        ${subGoals.length > 0 && html`<div><label for="l-subgoal">Sub-goal</label>
          <select id="l-subgoal" value=${subGoalId} onChange=${(e) => setSubGoalId(e.target.value)}>
            <option value="">None</option>
            ${subGoals.map((s) => html`<option value=${s.id}>${s.name} (×${s.multiplier})</option>`)}
          </select></div>`}
        <div><label for="l-date">When (empty: now)</label>
          <input id="l-date" type="datetime-local" value=${date} onInput=${(e) => setDate(e.target.value)}
            placeholder=${toLocalInput(new Date())} /></div>
        <div class="wide"><label for="l-desc">Description</label>
          <input id="l-desc" value=${description} onInput=${(e) => setDescription(e.target.value)} /></div>
      </div>
      <${ErrorText} error=${error} />
      <p role="status" class="status">${status}</p>
      <button type="submit" class="big" disabled=${!sub} aria-busy=${busy ? 'true' : null}>Log</button>
    </form>`;
}

export function PeriodPage({ id }) {
  const [data, setData] = useState(null);
  const [error, setError] = useState(null);
  const [shown, setShown] = useState(PAGE);
  const [removing, setRemoving] = useState('');

  useEffect(() => {
    api.period(id).then((r) => {
      performance.mark('period-data');
      setData({ period: r.period, activities: r.activities || [] });
    }, setError);
  }, [id]);
  // How long the page took from the data's arrival to its first paint (read by bench/ui-render.mjs).
  useEffect(() => {
    if (data && performance.getEntriesByName('period-render').length === 0) performance.measure('period-render', 'period-data');
  }, [data]);

  const stats = useMemo(() => (data ? periodStats(data.period, data.activities) : null), [data]);
  if (!data) return html`<section><h1>Period</h1><${ErrorText} error=${error} />${!error && html`<p>Loading…</p>`}</section>`;

  const { period, activities } = data;
  const refresh = (p) => setData({ period: p, activities });
  const goals = new Map((period.goals || []).map((g) => [g.id, g]));
  const acts = new Map(activities.map((a) => [a.id, a]));
  const describe = (log) => {
    const g = goals.get(log.goalId);
    const a = g && acts.get(g.activityId);
    const s = a && (a.subActivities || []).find((x) => x.id === log.subActivityId);
    return `${a ? a.name : 'Removed goal'}${s ? ' · ' + s.name : ''}: ${log.amount}${s ? ' ' + s.unitName : ''}`;
  };
  const logs = stats.newestFirst;

  const removeLog = async (logId) => {
    setRemoving(logId);
    setError(null);
    try { refresh(await api.patchPeriod(period.id, [{ removeLog: logId }])); } catch (err) { setError(err); }
    setRemoving('');
  };

  const today = toDateInput(new Date());
  return html`
    <section>
      <div class="title-row">
        <h1>${period.name || '(no name)'}</h1>
        <a class="button secondary" href="#/period/${encodeURIComponent(period.id)}/edit">Edit period</a>
      </div>
      <p class="muted">${new Date(period.from).toLocaleDateString()} – ${new Date(period.to).toLocaleDateString()}
        ${(period.tags || []).length ? ' · ' + period.tags.join(', ') : ''}</p>
      <${LogForm} period=${period} activities=${activities} onLogged=${refresh} key=${period.id} />
      <div class="figures" aria-label="Scores">
        <div class="figure"><span class="label">Today</span><strong id="score-today">${stats.today}</strong></div>
        <div class="figure"><span class="label">Best day</span><strong id="score-best">${stats.best ? stats.best.total : 0}</strong>
          <span class="label">${stats.best ? formatDay(stats.best.day) : '–'}</span></div>
        <div class="figure"><span class="label">Period total</span><strong id="score-sum">${stats.sum}</strong></div>
      </div>
      <div class="card"><h2>Score per day</h2><${DayChart} days=${stats.chart} today=${today} /></div>
      <div class="two">
        <div class="card"><h2>Per goal</h2><${Totals} label="Points per goal" rows=${stats.goals.flatMap((g) =>
          [{ id: g.id, name: g.name, total: g.total }, ...g.subGoals.map((s) => ({ id: s.id, name: '↳ ' + s.name, total: s.total, sub: true }))])} /></div>
        <div class="card"><h2>Per activity</h2><${Totals} label="Points per activity" rows=${stats.activities.flatMap((a) =>
          [{ id: a.id, name: a.name, total: a.total }, ...a.subs.map((s) => ({ id: a.id + '/' + s.id, name: '↳ ' + s.name, total: s.total, sub: true }))])} /></div>
      </div>
      <div class="card">
        <h2>Logs (${logs.length})</h2>
        <${ErrorText} error=${error} />
        ${logs.length === 0 && html`<p class="muted">Nothing logged yet.</p>`}
        <ol class="logs">
          ${logs.slice(0, shown).map((l) => html`
            <li key=${l.id} data-id=${l.id}>
              <div><span class="what">${describe(l)}</span>
                <span class="muted"> · ${formatDateTime(l.date)}</span>
                ${l.description && html`<div class="muted desc">${l.description}</div>`}</div>
              <strong class="num">${l.score ? l.score.total : '–'}</strong>
              <button type="button" class="secondary small" disabled=${removing === l.id}
                aria-label="Remove log ${describe(l)} of ${formatDateTime(l.date)}" onClick=${() => removeLog(l.id)}>Remove</button>
            </li>`)}
        </ol>
        ${logs.length > shown && html`<button type="button" class="secondary" onClick=${() => setShown(shown + PAGE)}>Show ${Math.min(PAGE, logs.length - shown)} more</button>`}
      </div>
    </section>`;
}
