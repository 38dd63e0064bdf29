// A period's logs newest first, 100 at a time: each with its sub-goal, its score and daily
// bonus, editable in place (one all-or-nothing request) and removable with a few seconds to undo.
import { html, useState, useEffect, useRef } from '../lib/html.js';
import { api, lastTag } from '../lib/api.js';
import { queue } from '../lib/outbox.js';
import { ErrorText, focusSoon, plural } from './common.js';
import { formatDateTime, toLocalInput, toRFC3339, bonusDayNote } from '../lib/time.js';

const PAGE = 100;
const UNDO_MS = 10000;

// The names a log refers to, looked up in its period and the period's activities.
function parts(log, goals, acts) {
  const g = goals.get(log.goalId);
  const a = g && acts.get(g.activityId);
  const s = a && (a.subActivities || []).find((x) => x.id === log.subActivityId);
  const sg = g && log.subGoalId ? (g.subGoals || []).find((x) => x.id === log.subGoalId) : null;
  return { g, a, s, sg };
}
export function describe(log, goals, acts) {
  const { a, s, sg } = parts(log, goals, acts);
  return `${a ? a.name : 'Removed goal'}${s ? ' · ' + s.name : ''}: ${log.amount}${s ? ' ' + s.unitName : ''}${sg ? ' · ' + sg.name : ''}`;
}

// Changing one log: its sub-activity, sub-goal, amount, time and description. The old log is
// removed and the changed one added in one request, so either both happen or neither.
function LogEditor({ log, period, goals, acts, onSaved, onQueued, onCancel }) {
  const { g, a } = parts(log, goals, acts);
  const subs = a ? a.subActivities || [] : [];
  const [form, setForm] = useState({
    subActivityId: log.subActivityId, subGoalId: log.subGoalId || '', amount: String(log.amount),
    date: toLocalInput(new Date(log.date)), description: log.description || '',
  });
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const first = useRef(null);
  useEffect(() => { first.current?.focus(); }, []);
  const set = (k) => (e) => setForm({ ...form, [k]: e.target.value });
  const save = async (e) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    // The changed log carries the old one's id while it is scored, so that it keeps its place
    // for the daily bonus of its day; the server then gives it a new id.
    const changed = {
      id: log.id, goalId: log.goalId, subActivityId: form.subActivityId, subGoalId: form.subGoalId,
      amount: Number(form.amount) | 0, description: form.description, date: toRFC3339(new Date(form.date)),
    };
    try {
      // Based on the period as read: a change of that log meanwhile is a conflict (412).
      const sent = await queue(period.id, [{ removeLog: log.id }, { addLog: changed }], { ifMatch: lastTag('/api/period/' + encodeURIComponent(period.id)), log: changed, replaces: log, seen: (period.logs || []).map((l) => l.id) });
      if (sent.entry) return onQueued(sent.entry);
      onSaved(sent.period, sent.period.logs[sent.period.logs.length - 1]);
    } catch (err) {
      setError(err);
      setBusy(false);
    }
  };
  const id = (k) => `e-${k}-${log.id}`;
  return html`
    <form class="edit-log" onSubmit=${save} aria-label="Edit this log">
      <div class="grid">
        <div><label for=${id('sub')}>What</label>
          <select id=${id('sub')} ref=${first} value=${form.subActivityId} onChange=${set('subActivityId')}>
            ${!subs.some((s) => s.id === log.subActivityId) && html`<option value=${log.subActivityId}>(removed)</option>`}
            ${subs.map((s) => html`<option value=${s.id}>${s.name} (${s.value} per ${s.unitName})</option>`)}
          </select></div>
        <div><label for=${id('amount')}>Amount</label>
          <input id=${id('amount')} type="number" step="1" inputmode="numeric" required value=${form.amount} onInput=${set('amount')} /></div>
        ${g && (g.subGoals || []).length > 0 && html`<div><label for=${id('sg')}>Sub-goal</label>
          <select id=${id('sg')} value=${form.subGoalId} onChange=${set('subGoalId')}>
            <option value="">None</option>
            ${g.subGoals.map((s) => html`<option value=${s.id}>${s.name} (×${s.multiplier})</option>`)}
          </select></div>`}
        <div><label for=${id('date')}>When</label>
          <input id=${id('date')} type="datetime-local" required value=${form.date} onInput=${set('date')} /></div>
        <div class="wide"><label for=${id('desc')}>Description</label>
          <input id=${id('desc')} value=${form.description} onInput=${set('description')} /></div>
      </div>
      <p class="hint">Saving scores the entry again with the activity's points as they are now, and it becomes the
        period's newest log. ${a && a.dailyBonus > 0 ? bonusDayNote() : ''}</p>
      <${ErrorText} error=${error} />
      <div class="actions">
        <button type="submit" disabled=${busy}>${busy ? 'Saving…' : 'Save entry'}</button>
        <button type="button" class="secondary" onClick=${onCancel}>Cancel</button>
      </div>
    </form>`;
}

export function LogList({ period, activities, logs, onChanged }) {
  const [shown, setShown] = useState(PAGE);
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState('');
  const [editing, setEditing] = useState('');
  const [undo, setUndo] = useState(null);  // {log, text}: the log just removed
  const [status, setStatus] = useState('');
  const bar = useRef(null);
  const goals = new Map((period.goals || []).map((g) => [g.id, g]));
  const acts = new Map(activities.map((a) => [a.id, a]));

  // The chance to undo ends after a few seconds; the focus, were it on Undo, goes to the heading.
  useEffect(() => {
    if (!undo) return undefined;
    const t = setTimeout(() => {
      const had = bar.current && bar.current.contains(document.activeElement);
      setUndo(null);
      if (had) focusSoon('#logs-h');
    }, UNDO_MS);
    return () => clearTimeout(t);
  }, [undo]);

  const remove = async (log) => {
    setBusy(log.id);
    setError(null);
    setStatus('');
    try {
      onChanged(await api.patchPeriod(period.id, [{ removeLog: log.id }]));
      setUndo({ log, text: `Removed ${describe(log, goals, acts)} (${log.score ? log.score.total : 0} points).` });
      focusSoon('#undo-log');
    } catch (err) { setError(err); }
    setBusy('');
  };
  // Undo adds the log again: the server scores it anew (with today's points) as the newest log.
  const restore = async () => {
    const { log } = undo;
    setUndo(null);
    setBusy(log.id);
    try {
      const again = { goalId: log.goalId, subActivityId: log.subActivityId, subGoalId: log.subGoalId || '', amount: log.amount,
        description: log.description || '', date: log.date };
      const p = await api.patchPeriod(period.id, [{ addLog: again }]);
      const added = p.logs[p.logs.length - 1];
      onChanged(p);
      const was = log.score ? log.score.total : 0, now = added && added.score ? added.score.total : 0;
      setStatus(`Added again: ${now} points${now !== was ? ` (it had ${was}: scored anew with today's points and the day's bonus as it stands)` : ''}.`);
    } catch (err) { setError(err); }
    setBusy('');
    focusSoon('#logs-h');
  };
  const queued = (entry) => {
    setEditing('');
    setStatus(entry.state === 'waiting' ? 'The change of the entry is kept, waiting to be sent.' : 'The change of the entry was refused: see above.');
    focusSoon('#logs-h');
  };
  const saved = (p, added) => {
    const old = logs.find((l) => l.id === editing);
    setEditing('');
    onChanged(p);
    setStatus(`Saved the entry: ${added && added.score ? added.score.total : 0} points (it had ${old && old.score ? old.score.total : 0}).`);
    focusSoon('#logs-h');
  };

  return html`
    <div class="card">
      <h2 id="logs-h" tabindex="-1">Logs (${logs.length})</h2>
      <${ErrorText} error=${error} />
      <p role="status" class="status">${status}</p>
      ${undo && html`<div class="undo notice" ref=${bar}>
        <span>${undo.text} </span>
        <button type="button" id="undo-log" class="small" onClick=${restore}>Undo</button>
        <span class="muted small"> Undo adds it again as a new log, scored with today's points.</span>
      </div>`}
      ${logs.length === 0 && html`<p class="muted">Nothing logged yet.</p>`}
      <ol class="logs">
        ${logs.slice(0, shown).map((l) => {
          const text = describe(l, goals, acts);
          const when = formatDateTime(l.date);
          const bonus = l.score && l.score.dailyBonus;
          return html`
            <li key=${l.id} data-id=${l.id}>
              <div><span class="what">${text}</span>
                <span class="muted"> · ${when}</span>
                ${l.description && html`<div class="muted desc">${l.description}</div>`}</div>
              <div class="num"><strong>${l.score ? l.score.total : '–'}</strong>
                ${bonus ? html`<div class="muted small bonus">incl. ${bonus} bonus</div>` : ''}</div>
              <div class="row-actions">
                <button type="button" class="secondary small" aria-label="Edit log ${text} of ${when}" aria-expanded=${editing === l.id ? 'true' : 'false'}
                  onClick=${() => setEditing(editing === l.id ? '' : l.id)}>Edit</button>
                <button type="button" class="secondary small" disabled=${busy === l.id}
                  aria-label="Remove log ${text} of ${when}" onClick=${() => remove(l)}>Remove</button>
              </div>
              ${editing === l.id && html`<${LogEditor} log=${l} period=${period} goals=${goals} acts=${acts}
                onSaved=${saved} onQueued=${queued} onCancel=${() => { setEditing(''); focusSoon(`li[data-id="${l.id}"] button`); }} />`}
            </li>`;
        })}
      </ol>
      ${logs.length > shown && html`<button type="button" class="secondary" onClick=${() => setShown(shown + PAGE)}>Show ${Math.min(PAGE, logs.length - shown)} more</button>`}
      ${logs.length > 0 && html`<p class="hint">${bonusDayNote()}</p>`}
    </div>`;
}
