// A period's entries in the outbox: each waiting one with its local time, each refused one
// with the API's text and a way to fix or discard it, and an edit that met a newer version on
// the server with both versions side by side.
import { html, useState, useEffect } from '../lib/html.js';
import { entries, onOutbox, discard, resend } from '../lib/outbox.js';
import { describe } from './loglist.js';
import { formatDateTime, toLocalInput, toRFC3339 } from '../lib/time.js';

// Changing a refused new entry (its goal, what, sub-goal, amount, time and description, from
// the period as it is now) before it goes again.
function Fix({ entry, period, acts, onDone }) {
  const goals = period.goals || [];
  const [form, setForm] = useState({
    goalId: entry.log.goalId, subActivityId: entry.log.subActivityId, subGoalId: entry.log.subGoalId || '',
    amount: String(entry.log.amount), date: toLocalInput(new Date(entry.log.date)), description: entry.log.description || '',
  });
  const set = (k) => (e) => setForm({ ...form, [k]: e.target.value });
  const goal = goals.find((g) => g.id === form.goalId);
  const subs = (goal && acts.get(goal.activityId)?.subActivities) || [];
  const subGoals = (goal && goal.subGoals) || [];
  const id = (k) => `fix-${k}-${entry.seq}`;
  const send = (e) => {
    e.preventDefault();
    const log = { ...form, amount: Number(form.amount) | 0, date: toRFC3339(new Date(form.date)) };
    onDone();
    resend(entry, { ops: [{ addLog: log }], log });
  };
  return html`
    <form class="edit-log" onSubmit=${send} aria-label="Fix this entry">
      <div class="grid">
        <div><label for=${id('goal')}>Goal</label>
          <select id=${id('goal')} value=${form.goalId} onChange=${(e) => setForm({ ...form, goalId: e.target.value, subActivityId: '', subGoalId: '' })}>
            ${!goal && html`<option value=${form.goalId}>(removed)</option>`}
            ${goals.map((g) => html`<option value=${g.id}>${acts.get(g.activityId)?.name || g.activityId}</option>`)}
          </select></div>
        <div><label for=${id('sub')}>What</label>
          <select id=${id('sub')} value=${form.subActivityId} onChange=${set('subActivityId')}>
            ${!subs.some((x) => x.id === form.subActivityId) && html`<option value=${form.subActivityId}>(choose)</option>`}
            ${subs.map((x) => html`<option value=${x.id}>${x.name} (${x.value} per ${x.unitName})</option>`)}
          </select></div>
        ${subGoals.length > 0 && html`<div><label for=${id('sg')}>Sub-goal</label>
          <select id=${id('sg')} value=${form.subGoalId} onChange=${set('subGoalId')}>
            <option value="">None</option>
            ${subGoals.map((x) => html`<option value=${x.id}>${x.name} (×${x.multiplier})</option>`)}
          </select></div>`}
        <div><label for=${id('amount')}>Amount</label>
          <input id=${id('amount')} type="number" step="1" required value=${form.amount} onInput=${set('amount')} /></div>
        <div><label for=${id('date')}>When</label>
          <input id=${id('date')} type="datetime-local" required value=${form.date} onInput=${set('date')} /></div>
        <div class="wide"><label for=${id('desc')}>Description</label>
          <input id=${id('desc')} value=${form.description} onInput=${set('description')} /></div>
      </div>
      <div class="actions"><button type="submit">Send again</button>
        <button type="button" class="secondary" onClick=${onDone}>Cancel</button></div>
    </form>`;
}

// An edit refused 412: mine, and the log as the server has it now (or none: changed or removed).
function Conflict({ entry, goals, acts }) {
  const theirs = entry.theirs || {};
  const mine = () => {
    const log = theirs.log ? { ...entry.log, id: theirs.log.id } : { ...entry.log, id: undefined };
    const ops = theirs.log ? [{ removeLog: theirs.log.id }, { addLog: log }] : [{ addLog: log }];
    resend(entry, { ops, log, ifMatch: theirs.etag, replaces: theirs.log });
  };
  return html`
    <div class="conflict">
      <p><strong>Yours:</strong> <span class="mine">${describe(entry.log, goals, acts)} · ${formatDateTime(entry.log.date)}</span></p>
      <p><strong>On the server now:</strong> <span class="theirs">${theirs.log
        ? `${describe(theirs.log, goals, acts)} · ${formatDateTime(theirs.log.date)}`
        : 'this entry was removed on another device'}</span></p>
      <div class="actions">
        <button type="button" onClick=${mine}>Keep mine</button>
        <button type="button" class="secondary" onClick=${() => discard(entry.seq)}>Keep the server's</button>
      </div>
    </div>`;
}

// `onSent(period)` once one of them was stored; `onStale()` once one was refused (the page
// then reads the period again, so that a fix starts from it as it is).
export function Pending({ period, activities, onSent, onStale }) {
  const [list, setList] = useState([]);
  const [fixing, setFixing] = useState(0);
  useEffect(() => {
    const load = () => entries().then((all) => setList(all.filter((e) => e.periodId === period.id)), () => setList([]));
    load();
    return onOutbox((e) => {
      if (e.sent && e.sent.periodId === period.id && e.period) onSent(e.period);
      if (e.refused && e.refused.periodId === period.id) onStale();
      load();
    });
  }, [period.id]);
  if (list.length === 0) return null;
  const goals = new Map((period.goals || []).map((g) => [g.id, g]));
  const acts = new Map(activities.map((a) => [a.id, a]));
  const waiting = list.filter((e) => e.state === 'waiting').length;
  return html`
    <div class="card pending" aria-labelledby="pending-h">
      <h2 id="pending-h">Not yet stored (${list.length})</h2>
      ${waiting > 0 && html`<p class="muted">They are sent in order once the server answers.</p>`}
      <ol class="logs">
        ${list.map((e) => html`
          <li key=${e.seq} data-seq=${e.seq} data-state=${e.state}>
            <div><span class="what">${e.replaces ? 'Change: ' : ''}${describe(e.log, goals, acts)}</span>
              <span class="muted"> · ${formatDateTime(e.log.date)}</span>
              ${e.state === 'waiting'
                ? html`<div class="muted small waiting">waiting to be sent (kept ${formatDateTime(e.created)})</div>`
                : html`<p class="error" role="alert">${e.error.text}</p>`}
              ${e.state === 'waiting' && e.error && html`<div class="muted small">${e.error.text}</div>`}</div>
            ${e.state === 'refused' && e.error.code === 412 && e.replaces
              ? html`<${Conflict} entry=${e} goals=${goals} acts=${acts} />`
              : e.state === 'refused' && html`<div class="row-actions">
                  ${!e.replaces && html`<button type="button" class="secondary small" onClick=${() => setFixing(e.seq)}>Fix</button>`}
                  <button type="button" class="secondary small" onClick=${() => discard(e.seq)}>Discard</button></div>`}
            ${fixing === e.seq && html`<${Fix} entry=${e} period=${period} acts=${acts} onDone=${() => setFixing(0)} />`}
          </li>`)}
      </ol>
    </div>`;
}
