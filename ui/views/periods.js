// Periods: the list (current ones first), and one editor for creating and changing one.
import { html, useState, useEffect } from '../lib/html.js';
import { api } from '../lib/api.js';
import { ErrorText, newId, num, randomId } from './common.js';
import { toDateInput, fromDateInput, toRFC3339 } from '../lib/time.js';

const isCurrent = (p, now) => new Date(p.from) <= now && now <= new Date(p.to);

export function Periods() {
  const [list, setList] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => { api.periods().then(setList, setError); }, []);
  const now = new Date();
  const sorted = list ? [...list.filter((p) => isCurrent(p, now)), ...list.filter((p) => !isCurrent(p, now)).reverse()] : null;
  return html`
    <section>
      <div class="title-row"><h1>Periods</h1><a class="button" href="#/period/new">New period</a></div>
      <${ErrorText} error=${error} />
      ${sorted && sorted.length === 0 && html`<p>No periods yet. A period is a span of time with goals; create an activity first, then a period with a goal for it.</p>`}
      ${sorted && html`<ul class="cards">${sorted.map((p) => html`
        <li key=${p.id} class="card">
          <a href="#/period/${encodeURIComponent(p.id)}"><strong>${p.name || '(no name)'}</strong></a>
          ${isCurrent(p, now) && html` <span class="badge">current</span>`}
          <div class="muted">${new Date(p.from).toLocaleDateString()} – ${new Date(p.to).toLocaleDateString()}
            · ${(p.logs || []).length} logs · ${(p.logs || []).reduce((s, l) => s + (l.score ? l.score.total : 0), 0)} points
            ${(p.tags || []).length ? ' · ' + p.tags.join(', ') : ''}</div>
        </li>`)}</ul>`}
    </section>`;
}

const blankGoal = (activityId = '') => ({ key: newId('goal'), id: '', activityId, pointCount: '0', subGoals: [] });
const blankSubGoal = () => ({ key: newId('sg'), id: '', name: '', multiplier: '1' });

function goalsOut(goals) {
  return goals.map((g) => ({
    id: g.id, activityId: g.activityId, pointCount: num(g.pointCount),
    subGoals: g.subGoals.map((s) => ({ id: s.id, name: s.name, multiplier: num(s.multiplier) })),
  }));
}

// The update list that turns `old` into the edited form.
function periodUpdates(old, form) {
  const updates = [{
    setName: form.name,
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
  const [saved, setSaved] = useState(false);
  const [confirming, setConfirming] = useState(false);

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

  if (!form || !activities) return html`<section><h1>Period</h1><${ErrorText} error=${error} />${!error && html`<p>Loading…</p>`}</section>`;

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

  const save = async (e) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      if (!id) {
        const p = await api.createPeriod({
          name: form.name, from: toRFC3339(fromDateInput(form.from)), to: toRFC3339(fromDateInput(form.to, true)),
          tags: [...new Set(form.tags.split(',').map((t) => t.trim()).filter(Boolean))], goals: goalsOut(form.goals),
        });
        location.hash = '#/period/' + encodeURIComponent(p.id);
        return;
      }
      load(await api.patchPeriod(id, periodUpdates(original, form)));
      setSaved(true);
    } catch (err) {
      setError(err);
    }
    setBusy(false);
  };

  const remove = async () => {
    setError(null);
    try {
      await api.removePeriod(id);
      location.hash = '#/periods';
    } catch (err) { setError(err); }
  };

  const name = (aid) => (activities.find((a) => a.id === aid) || { name: aid }).name;
  return html`
    <section>
      <h1>${id ? 'Edit period' : 'New period'}</h1>
      ${activities.length === 0 && html`<p class="notice">You have no activities yet: <a href="#/activity/new">create one</a> to set a goal for it.</p>`}
      <form onSubmit=${save} onInput=${() => setSaved(false)}>
        <div class="grid">
          <div><label for="p-name">Name</label><input id="p-name" required value=${form.name} onInput=${set('name')} /></div>
          <div><label for="p-from">From</label><input id="p-from" type="date" required value=${form.from} onInput=${set('from')} /></div>
          <div><label for="p-to">To</label><input id="p-to" type="date" required value=${form.to} onInput=${set('to')} /></div>
          <div><label for="p-tags">Tags (comma-separated)</label><input id="p-tags" value=${form.tags} onInput=${set('tags')} /></div>
        </div>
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
                onClick=${() => setForm({ ...form, goals: form.goals.filter((_, k) => k !== i) })}>Remove goal</button>
            </div>
            ${g.subGoals.map((s, j) => html`
              <div class="row sub" key=${s.key}>
                <div><label for="sg-name-${i}-${j}">Sub-goal</label><input id="sg-name-${i}-${j}" required value=${s.name} onInput=${setSubGoal(i, j, 'name')} /></div>
                <div><label for="sg-mult-${i}-${j}">Multiplier</label>
                  <input id="sg-mult-${i}-${j}" type="number" step="any" inputmode="decimal" value=${s.multiplier} onInput=${setSubGoal(i, j, 'multiplier')} /></div>
                <button type="button" class="secondary" aria-label="Remove sub-goal ${s.name || j + 1}"
                  onClick=${() => setGoal(i, { subGoals: g.subGoals.filter((_, k) => k !== j) })}>Remove</button>
              </div>`)}
            <button type="button" class="secondary" onClick=${() => setGoal(i, { subGoals: [...g.subGoals, blankSubGoal()] })}>Add sub-goal</button>
          </fieldset>`)}
        ${activities.length > 0 && html`<button type="button" class="secondary" onClick=${() => {
          const used = new Set(form.goals.map((g) => g.activityId));
          const free = activities.find((a) => !used.has(a.id)) || activities[0];
          setForm({ ...form, goals: [...form.goals, blankGoal(free.id)] });
        }}>Add goal</button>`}
        <${ErrorText} error=${error} />
        ${saved && html`<p role="status">Saved.</p>`}
        <div class="actions">
          <button type="submit" disabled=${busy}>${id ? 'Save' : 'Create'}</button>
          <a href=${id ? '#/period/' + encodeURIComponent(id) : '#/periods'}>Back</a>
          ${id && !confirming && html`<button type="button" class="danger" onClick=${() => setConfirming(true)}>Remove period</button>`}
          ${id && confirming && html`<span role="group" aria-label="Confirm removal">
            <span>Remove the period and its ${(original.logs || []).length} logs?</span>
            <button type="button" class="danger" onClick=${remove}>Yes, remove it</button>
            <button type="button" class="secondary" onClick=${() => setConfirming(false)}>Keep it</button></span>`}
        </div>
      </form>
    </section>`;
}
