// The quick log form of a period: goal, what, amount (with steppers) and Log on top, the time
// and a note folded below, and one-tap repeats of the last few distinct entries. It remembers
// the last entry per period, so a repeated entry is opening the page and pressing Log.
import { html, useState } from '../lib/html.js';
import { queue } from '../lib/outbox.js';
import { ErrorText, shownName } from './common.js';
import { recentEntries } from '../lib/stats.js';
import { toLocalInput, toRFC3339, bonusDayNote } from '../lib/time.js';

const remembered = (periodId) => {
  try { return JSON.parse(localStorage.getItem('tidewren.log.' + periodId) || 'null'); } catch { return null; }
};

// What a new log scored, in words: "Logged 3 km: 35 points (5 of them the daily bonus)."
function loggedText(log, sub, added) {
  const s = added && added.score;
  const bonus = s && s.dailyBonus ? ` (${s.dailyBonus} of them the daily bonus)` : '';
  return `Logged ${log.amount} ${sub.unitName}: ${s ? s.total : 0} points${bonus}.`;
}

export function LogForm({ period, activities, newestFirst, onLogged }) {
  const goals = period.goals || [];
  const byId = new Map(activities.map((a) => [a.id, a]));
  const last = remembered(period.id);
  const initialGoal = last && goals.some((g) => g.id === last.goalId) ? last.goalId : goals[0] ? goals[0].id : '';
  const [goalId, setGoalId] = useState(initialGoal);
  const goal = goals.find((g) => g.id === goalId);
  const activity = goal && byId.get(goal.activityId);
  const subs = activity ? activity.subActivities || [] : [];
  const [subId, setSubId] = useState(last && last.goalId === initialGoal ? last.subActivityId : '');
  const [subGoalId, setSubGoalId] = useState(last && last.goalId === initialGoal ? last.subGoalId || '' : '');
  const [amount, setAmount] = useState(last ? String(last.amount) : '1');
  const [date, setDate] = useState('');  // empty: now, when the entry is sent
  const [description, setDescription] = useState('');
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState('');

  const sub = subs.find((s) => s.id === subId) || subs[0];
  const subGoals = goal ? goal.subGoals || [] : [];
  const subGoal = subGoals.some((s) => s.id === subGoalId) ? subGoalId : '';

  // Sends one entry; `entry` is a repeat (its own goal, sub-activity, sub-goal and amount, now).
  const send = async (entry) => {
    if (busy) return;
    const e = entry || { goalId, subActivityId: sub && sub.id, subGoalId: subGoal, amount: Number(amount) | 0 };
    const g = goals.find((x) => x.id === e.goalId);
    const s = g && (byId.get(g.activityId)?.subActivities || []).find((x) => x.id === e.subActivityId);
    if (!s) return;
    setBusy(true);
    setError(null);
    setStatus('');
    const log = { ...e, description: entry ? '' : description, date: toRFC3339(!entry && date ? new Date(date) : new Date()) };
    try {
      // Through the outbox: kept and sent again later when the server does not answer now.
      const sent = await queue(period.id, [{ addLog: log }], { log });
      localStorage.setItem('tidewren.log.' + period.id, JSON.stringify(e));
      if (!entry) { setDescription(''); setDate(''); }
      if (sent.entry) {
        setStatus(sent.entry.state === 'waiting' ? `Kept: ${log.amount} ${s.unitName}, waiting to be sent.` : 'Not logged: see the entry below.');
      } else {
        setStatus(loggedText(log, s, sent.period.logs[sent.period.logs.length - 1]));
        onLogged(sent.period);
      }
    } catch (err) {
      setError(err);
    }
    setBusy(false);
  };
  const submit = (e) => { e.preventDefault(); send(null); };
  const step = (d) => setAmount(String((Number(amount) | 0) + d));

  if (goals.length === 0) {
    return html`<p class="notice">This period has no goals yet. <a href="#/period/${encodeURIComponent(period.id)}/edit">Add a goal</a> to log entries.</p>`;
  }
  const reason = !sub && (activity
    ? html`${shownName(activity.name)} has no sub-activity to log. <a href="#/activity/${encodeURIComponent(activity.id)}">Add one to the activity</a>.`
    : html`The activity of this goal is gone.`);
  const repeats = recentEntries(newestFirst, period, activities);
  return html`
    <form class="card logform" onSubmit=${submit} aria-labelledby="log-h">
      <h2 id="log-h">Log an entry</h2>
      <div class="grid quick">
        <div><label for="l-goal">Goal</label>
          <select id="l-goal" value=${goalId} onChange=${(e) => { setGoalId(e.target.value); setSubId(''); setSubGoalId(''); }}>
            ${goals.map((g) => html`<option value=${g.id}>${shownName(byId.get(g.activityId)?.name || g.activityId)}</option>`)}
          </select></div>
        <div><label for="l-sub">What</label>
          <select id="l-sub" value=${sub ? sub.id : ''} onChange=${(e) => setSubId(e.target.value)} disabled=${!sub}>
            ${subs.map((s) => html`<option value=${s.id}>${s.name} (${s.value} per ${s.unitName})</option>`)}
          </select></div>
        <div><label for="l-amount">Amount${sub ? ` (${sub.unitName})` : ''}</label>
          <div class="stepper">
            <button type="button" class="secondary" aria-label="One less" onClick=${() => step(-1)}>−</button>
            <input id="l-amount" type="number" step="1" inputmode="numeric" required value=${amount} onInput=${(e) => setAmount(e.target.value)} />
            <button type="button" class="secondary" aria-label="One more" onClick=${() => step(1)}>+</button>
          </div></div>
        ${subGoals.length > 0 && html`<div><label for="l-subgoal">Sub-goal</label>
          <select id="l-subgoal" value=${subGoal} onChange=${(e) => setSubGoalId(e.target.value)}>
            <option value="">None</option>
            ${subGoals.map((s) => html`<option value=${s.id}>${s.name} (×${s.multiplier})</option>`)}
          </select></div>`}
      </div>
      <button type="submit" class="big" disabled=${!sub} aria-busy=${busy ? 'true' : null}
        aria-describedby=${reason ? 'l-reason' : null}>${busy ? 'Logging…' : 'Log'}</button>
      ${reason && html`<p class="hint" id="l-reason">${reason}</p>`}
      <${ErrorText} error=${error} />
      <p role="status" class="status">${status}</p>
      ${repeats.length > 0 && html`<div class="repeats" role="group" aria-label="Log again">
        <span class="muted small">Again, now:</span>
        ${repeats.map((r) => html`<button type="button" class="secondary small" key=${r.key} disabled=${busy}
          aria-label="Log ${r.label} of ${r.activity} again, now" onClick=${() => send(r)}>${r.label}</button>`)}
      </div>`}
      <details class="more" open=${!!(date || description)}>
        <summary>Time and note</summary>
        <div class="grid">
          <div><label for="l-date">When (empty: now)</label>
            <input id="l-date" type="datetime-local" value=${date} onInput=${(e) => setDate(e.target.value)}
              placeholder=${toLocalInput(new Date())} aria-describedby=${activity && activity.dailyBonus > 0 ? 'l-bonus' : null} /></div>
          <div><label for="l-desc">Description</label>
            <input id="l-desc" value=${description} onInput=${(e) => setDescription(e.target.value)} /></div>
        </div>
        ${activity && activity.dailyBonus > 0 && html`<p class="hint" id="l-bonus">${bonusDayNote()}</p>`}
      </details>
    </form>`;
}
