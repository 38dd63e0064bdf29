// The editor of a period, for creating and changing one. A change that has the server score
// logs again, or that removes logs, is named with its counts and asked once more first.
import { html, useState, useEffect } from '../lib/html.js';
import { api } from '../lib/api.js';
import { ErrorText, Title, Confirm, newId, num, randomId, focusSoon, plural, trimmedName, shownName } from './common.js';
import { toDateInput, fromDateInput, toRFC3339 } from '../lib/time.js';

const total = (log) => (log.score ? log.score.total : 0);

const blankGoal = (activityId = '') => ({ key: newId('goal'), id: '', activityId, pointCount: '0', subGoals: [] });
const blankSubGoal = () => ({ key: newId('sg'), id: '', name: '', multiplier: '1' });

function goalsOut(goals) {
  return goals.map((g) => ({
    id: g.id, activityId: g.activityId, pointCount: num(g.pointCount),
    subGoals: g.subGoals.map((s) => ({ id: s.id, name: trimmedName(s.name, 'A sub-goal'), multiplier: num(s.multiplier) })),
  }));
}

// What saving `updates` does to the stored logs of `old`: the logs removed with their goals, and
// whether the rest are scored again (a goal replaced or removed), with how many of those were
// scored with other points, multipliers or bonus than they would get now.
export function consequences(old, updates, activities) {
  const removedGoals = new Set(updates.filter((u) => u.removeGoal).map((u) => u.removeGoal));
  const rescores = updates.some((u) => u.replaceGoal || u.removeGoal);
  const logs = old.logs || [];
  const removed = logs.filter((l) => removedGoals.has(l.goalId));
  const kept = logs.filter((l) => !removedGoals.has(l.goalId));
  const goals = new Map((old.goals || []).map((g) => [g.id, g]));
  for (const u of updates) if (u.replaceGoal) goals.set(u.replaceGoal.id, { ...goals.get(u.replaceGoal.id), ...u.replaceGoal });
  const value = new Map();
  const bonus = new Map(activities.map((a) => [a.id, Math.max(0, a.dailyBonus)]));
  for (const a of activities) for (const s of a.subActivities || []) value.set(a.id + '/' + s.id, s.value);
  const stale = kept.filter((l) => {
    const g = goals.get(l.goalId);
    if (!g || !l.score) return true;
    const sg = l.subGoalId ? (g.subGoals || []).find((s) => s.id === l.subGoalId) : null;
    return value.get(g.activityId + '/' + l.subActivityId) !== l.score.activityScore ||
      (sg ? sg.multiplier : null) !== l.score.subGoalMultiplier ||
      (l.score.dailyBonus > 0 && l.score.dailyBonus !== bonus.get(g.activityId));
  }).length;
  return {
    removedGoals: [...removedGoals].map((id) => old.goals.find((g) => g.id === id)),
    removedLogs: removed.length, removedPoints: removed.reduce((s, l) => s + total(l), 0),
    rescores, rescored: rescores ? kept.length : 0, stale,
  };
}

// The consequence in words: "removes the goal Running and its 12 logs (120 points); re-scores ...".
function consequenceText(c, name) {
  const parts = [];
  if (c.removedGoals.length) {
    parts.push(`removes ${c.removedGoals.length === 1 ? 'the goal ' + name(c.removedGoals[0].activityId) : plural(c.removedGoals.length, 'goal')}` +
      ` and ${c.removedGoals.length === 1 ? 'its' : 'their'} ${plural(c.removedLogs, 'log')} (${c.removedPoints} points)`);
  }
  if (c.rescores && c.rescored > 0) {
    parts.push(`re-scores ${plural(c.rescored, 'log')} with today's points: each log's points become its activity's ` +
      `points per unit and its sub-goal's multiplier as they are now, and the daily bonus goes to the first log of each goal ` +
      `and UTC day` + (c.stale ? ` (${c.stale} of them were scored with other points, multipliers or bonus, so their scores change)` : ''));
  }
  return parts.length ? 'Saving ' + parts.join('; it also ') + '.' : '';
}

// The update list that turns `old` into the edited form.
function periodUpdates(old, form) {
  const updates = [{
    setName: trimmedName(form.name, 'The period'),
    setFrom: toRFC3339(fromDateInput(form.from)),
    setTo: toRFC3339(fromDateInput(form.to, true)),
  }];
  const tags = [...new Set(form.tags.split(',').map((t) => t.trim()).filter(Boolean))];
  for (const t of old.tags || []) if (!tags.includes(t)) updates.push({ removeTag: t });
  for (const t of tags) if (!(old.tags || []).includes(t)) updates.push({ addTag: t });
  const goals = goalsOut(form.goals);
  const kept = new Set(goals.filter((g) => g.id).map((g) => g.id));
  for (const g of old.goals || []) {
    if (kept.has(g.id)) continue;
    // A removed goal takes its logs along, so that the period can be scored again.
    for (const l of old.logs || []) if (l.goalId === g.id) updates.push({ removeLog: l.id });
    updates.push({ removeGoal: g.id });
  }
  for (const g of goals) {
    if (!g.id) { updates.push({ addGoal: g }); continue; }
    const before = (old.goals || []).find((o) => o.id === g.id);
    const subGoals = g.subGoals.map((s) => (s.id ? s : { ...s, id: randomId('PGS', 20) }));
    const same = before && before.pointCount === g.pointCount &&
      JSON.stringify((before.subGoals || []).map((s) => [s.id, s.name, s.multiplier])) === JSON.stringify(subGoals.map((s) => [s.id, s.name, s.multiplier]));
    if (!same) updates.push({ replaceGoal: { id: g.id, activityId: g.activityId, pointCount: g.pointCount, subGoals } });
  }
  return updates;
}

export function PeriodEditor({ id }) {
  const [activities, setActivities] = useState(null);
  const [original, setOriginal] = useState(null);
  const [form, setForm] = useState(null);
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState('');
  const [confirming, setConfirming] = useState(false);
  const [asking, setAsking] = useState(null);  // {updates, text}: a save that awaits its confirmation

  const load = (p) => {
    setOriginal(p);
    setForm({
      name: p.name, from: toDateInput(new Date(p.from)), to: toDateInput(new Date(p.to)), tags: (p.tags || []).join(', '),
      goals: (p.goals || []).map((g) => ({
        key: g.id, id: g.id, activityId: g.activityId, pointCount: String(g.pointCount),
        subGoals: (g.subGoals || []).map((s) => ({ key: s.id || newId('sg'), id: s.id, name: s.name, multiplier: String(s.multiplier) })),
      })),
    });
  };
  useEffect(() => {
    api.activities().then((list) => {
      setActivities(list);
      if (!id) {
        const now = new Date();
        const end = new Date(now.getFullYear(), now.getMonth() + 1, 0);
        setForm({ name: '', from: toDateInput(new Date(now.getFullYear(), now.getMonth(), 1)), to: toDateInput(end), tags: '',
          goals: list.length ? [blankGoal(list[0].id)] : [] });
      }
    }, setError);
    if (id) api.period(id).then((r) => load(r.period), setError);
  }, [id]);

  const title = id ? 'Edit period' : 'New period';
  if (!form || !activities) return html`<section><${Title} text="Period" ready=${!!error} /><${ErrorText} error=${error} />${!error && html`<p>Loading…</p>`}</section>`;
  const backwards = form.from && form.to && form.to < form.from;

  const set = (field) => (e) => setForm({ ...form, [field]: e.target.value });
  const setGoal = (i, change) => {
    const goals = form.goals.slice();
    goals[i] = { ...goals[i], ...change };
    setForm({ ...form, goals });
  };
  const setSubGoal = (i, j, field) => (e) => {
    const subGoals = form.goals[i].subGoals.slice();
    subGoals[j] = { ...subGoals[j], [field]: e.target.value };
    setGoal(i, { subGoals });
  };

  const send = async (updates) => {
    setBusy(true);
    setError(null);
    setAsking(null);
    try {
      const before = (original.logs || []).reduce((t, l) => t + total(l), 0);
      const p = await api.patchPeriod(id, updates);
      const after = (p.logs || []).reduce((t, l) => t + total(l), 0);
      load(p);
      setSaved(updates.some((u) => u.replaceGoal || u.removeGoal) ? `Saved. The period's logs were scored again: its total went ${before} → ${after} points.` : 'Saved.');
    } catch (err) {
      setError(err);
    }
    setBusy(false);
  };
  const save = async (e) => {
    e.preventDefault();
    setError(null);
    if (backwards) return setError(new Error('The period ends before it starts: change From or To.'));
    try {
      if (!id) {
        setBusy(true);
        const p = await api.createPeriod({
          name: trimmedName(form.name, 'The period'), from: toRFC3339(fromDateInput(form.from)), to: toRFC3339(fromDateInput(form.to, true)),
          tags: [...new Set(form.tags.split(',').map((t) => t.trim()).filter(Boolean))], goals: goalsOut(form.goals),
        });
        location.hash = '#/period/' + encodeURIComponent(p.id);
        return;
      }
      const updates = periodUpdates(original, form);
      const text = consequenceText(consequences(original, updates, activities), name);
      if (text) return setAsking({ updates, text });
      await send(updates);
    } catch (err) {
      setError(err);
      setBusy(false);
    }
  };

  const remove = async () => {
    setError(null);
    try {
      await api.removePeriod(id);
      location.hash = '#/periods';
    } catch (err) { setError(err); }
  };

  const name = (aid) => shownName((activities.find((a) => a.id === aid) || { name: aid }).name);
  return html`
    <section>
      <${Title} text=${title} />
      ${activities.length === 0 && html`<p class="notice">You have no activities yet: <a href="#/activity/new">create one</a> to set a goal for it.</p>`}
      <form onSubmit=${save} onInput=${() => { setSaved(''); setAsking(null); }}>
        <div class="grid">
          <div><label for="p-name">Name</label><input id="p-name" required value=${form.name} onInput=${set('name')} /></div>
          <div><label for="p-from">From</label><input id="p-from" type="date" required value=${form.from} onInput=${set('from')} /></div>
          <div><label for="p-to">To</label><input id="p-to" type="date" required value=${form.to} onInput=${set('to')}
            aria-invalid=${backwards ? 'true' : null} aria-describedby=${backwards ? 'p-backwards' : null} /></div>
          <div><label for="p-tags">Tags (comma-separated)</label><input id="p-tags" value=${form.tags} onInput=${set('tags')} /></div>
        </div>
        ${backwards && html`<p class="error" id="p-backwards" role="alert">The period ends before it starts.</p>`}
        ${form.goals.map((g, i) => html`
          <fieldset key=${g.key}>
            <legend>Goal: ${name(g.activityId) || 'choose an activity'}</legend>
            <div class="row">
              <div><label for="g-act-${i}">Activity</label>
                <select id="g-act-${i}" value=${g.activityId} disabled=${!!g.id} onChange=${(e) => setGoal(i, { activityId: e.target.value })}>
                  ${activities.map((a) => html`<option value=${a.id}>${a.name}</option>`)}
                </select></div>
              <div><label for="g-points-${i}">Target points</label>
                <input id="g-points-${i}" type="number" step="1" inputmode="numeric" value=${g.pointCount} onInput=${(e) => setGoal(i, { pointCount: e.target.value })} /></div>
              <button type="button" class="secondary" aria-label="Remove goal ${name(g.activityId)}"
                onClick=${() => { setForm({ ...form, goals: form.goals.filter((_, k) => k !== i) }); focusSoon('#add-goal'); }}>Remove goal</button>
            </div>
            ${g.subGoals.map((s, j) => html`
              <div class="row sub" key=${s.key}>
                <div><label for="sg-name-${i}-${j}">Sub-goal</label><input id="sg-name-${i}-${j}" required value=${s.name} onInput=${setSubGoal(i, j, 'name')} /></div>
                <div><label for="sg-mult-${i}-${j}">Multiplier</label>
                  <input id="sg-mult-${i}-${j}" type="number" step="any" inputmode="decimal" value=${s.multiplier} onInput=${setSubGoal(i, j, 'multiplier')} /></div>
                <button type="button" class="secondary" aria-label="Remove sub-goal ${s.name || j + 1}"
                  onClick=${() => { setGoal(i, { subGoals: g.subGoals.filter((_, k) => k !== j) }); focusSoon('#add-sg-' + i); }}>Remove</button>
              </div>`)}
            <button type="button" class="secondary" id="add-sg-${i}" onClick=${() => setGoal(i, { subGoals: [...g.subGoals, blankSubGoal()] })}>Add sub-goal</button>
          </fieldset>`)}
        ${activities.length > 0 && html`<button type="button" class="secondary" id="add-goal" onClick=${() => {
          const used = new Set(form.goals.map((g) => g.activityId));
          const free = activities.find((a) => !used.has(a.id)) || activities[0];
          setForm({ ...form, goals: [...form.goals, blankGoal(free.id)] });
        }}>Add goal</button>`}
        <${ErrorText} error=${error} />
        <p role="status" class="status">${saved}</p>
        ${asking && html`<${Confirm} label="Confirm saving" text=${asking.text} yes="Save and re-score" busy=${busy}
          onYes=${() => send(asking.updates)} onNo=${() => { setAsking(null); focusSoon('#p-save'); }} />`}
        <div class="actions">
          <button type="submit" id="p-save" disabled=${busy}>${id ? 'Save' : 'Create'}</button>
          <a href=${id ? '#/period/' + encodeURIComponent(id) : '#/periods'}>Back</a>
          ${id && !confirming && html`<button type="button" class="danger" id="p-remove" onClick=${() => setConfirming(true)}>Remove period</button>`}
        </div>
        ${id && confirming && html`<${Confirm} label="Confirm removal" yes="Yes, remove it" no="Keep it" onYes=${remove}
          onNo=${() => { setConfirming(false); focusSoon('#p-remove'); }}
          text=${`Removing the period removes its ${plural((original.logs || []).length, 'log')} (${(original.logs || []).reduce((t, l) => t + total(l), 0)} points) for good.`} />`}
      </form>
    </section>`;
}
