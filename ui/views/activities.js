// Activities: the list, and one editor for creating and changing one.
import { html, useState, useEffect } from '../lib/html.js';
import { api } from '../lib/api.js';
import { ErrorText, Title, Confirm, newId, num, focusSoon, shownName, trimmedName, plural } from './common.js';

export function Activities() {
  const [list, setList] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => { api.activities().then(setList, setError); }, []);
  return html`
    <section>
      <div class="title-row"><${Title} text="Activities" ready=${!!(list || error)} /><a class="button" href="#/activity/new">New activity</a></div>
      <${ErrorText} error=${error} />
      ${list && list.length === 0 && html`<p>No activities yet. An activity is something you do, with the ways you score it.</p>`}
      ${list && html`<ul class="cards">${list.map((a) => html`
        <li key=${a.id} class="card">
          <a href="#/activity/${encodeURIComponent(a.id)}"><strong>${shownName(a.name)}</strong></a>
          ${a.icon && html` <span class="muted">${a.icon}</span>`}
          <div class="muted">${(a.subActivities || []).map((s) => `${s.name}: ${s.value} per ${s.unitName}`).join(' · ')}
            ${a.dailyBonus > 0 ? ` · daily bonus ${a.dailyBonus}` : ''}</div>
        </li>`)}</ul>`}
    </section>`;
}

const blankSub = () => ({ key: newId('sub'), id: '', name: '', unitName: '', value: '1' });

export function ActivityEditor({ id }) {
  const [original, setOriginal] = useState(null);
  const [form, setForm] = useState(id ? null : { name: '', icon: '', dailyBonus: '0', subs: [blankSub()] });
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const [saved, setSaved] = useState(false);
  const [asking, setAsking] = useState(null);  // {updates, text}: removing sub-activities that logs use

  const load = (a) => {
    setOriginal(a);
    setForm({
      name: a.name, icon: a.icon, dailyBonus: String(a.dailyBonus),
      subs: (a.subActivities || []).map((s) => ({ key: s.id, id: s.id, name: s.name, unitName: s.unitName, value: String(s.value) })),
    });
  };
  useEffect(() => { if (id) api.activity(id).then(load, setError); }, [id]);

  const title = id ? 'Edit activity' : 'New activity';
  if (!form) return html`<section><${Title} text="Activity" ready=${!!error} /><${ErrorText} error=${error} />${!error && html`<p>Loading…</p>`}</section>`;

  const set = (field) => (e) => setForm({ ...form, [field]: e.target.value });
  const setSub = (i, field) => (e) => {
    const subs = form.subs.slice();
    subs[i] = { ...subs[i], [field]: e.target.value };
    setForm({ ...form, subs });
  };

  const send = async (updates) => {
    setAsking(null);
    setBusy(true);
    try {
      load(await api.patchActivity(id, updates));
      setSaved(true);
    } catch (err) { setError(err); }
    setBusy(false);
  };
  const save = async (e) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      const subs = form.subs.map((s) => ({ id: s.id, name: trimmedName(s.name, 'A sub-activity'), unitName: s.unitName.trim(), value: num(s.value) }));
      const name = trimmedName(form.name, 'The activity');
      if (!id) {
        const a = await api.createActivity({ name, icon: form.icon, dailyBonus: num(form.dailyBonus), subActivities: subs });
        location.hash = '#/activity/' + encodeURIComponent(a.id);
        return;
      }
      const updates = [{ setName: name, setIcon: form.icon, setDailyBonus: num(form.dailyBonus) }];
      const kept = new Set(subs.filter((s) => s.id).map((s) => s.id));
      for (const old of original.subActivities || []) {
        if (!kept.has(old.id)) updates.push({ removeSub: old.id });
      }
      for (const s of subs) {
        if (!s.id) {
          updates.push({ addSub: { name: s.name, unitName: s.unitName, value: s.value } });
        } else {
          const old = (original.subActivities || []).find((o) => o.id === s.id);
          if (!old || old.name !== s.name || old.unitName !== s.unitName || old.value !== s.value) updates.push({ editSub: s });
        }
      }
      // Logs that name a removed sub-activity keep their scores, but cannot be scored again.
      const removed = new Set(updates.filter((u) => u.removeSub).map((u) => u.removeSub));
      if (removed.size) {
        const uses = (await api.periods()).flatMap((p) => {
          const goals = new Set((p.goals || []).filter((g) => g.activityId === id).map((g) => g.id));
          return (p.logs || []).filter((l) => goals.has(l.goalId) && removed.has(l.subActivityId)).map(() => p.id);
        });
        if (uses.length) {
          setBusy(false);
          return setAsking({ updates, text: `${plural(uses.length, 'log')} in ${plural(new Set(uses).size, 'period')} use the removed sub-activity. ` +
            'They keep their scores, but cannot be scored again: a later change to a goal of their period fails ' +
            '("Goal\'s Sub-Activity not found") until they are removed.' });
        }
      }
      await send(updates);
    } catch (err) {
      setError(err);
    }
    setBusy(false);
  };
  const remove = async () => {
    setError(null);
    try {
      await api.removeActivity(id);
      location.hash = '#/activities';
    } catch (err) {
      if (err.code === 412) err.message += ' Remove the goals that use it (or their periods) first.';
      setError(err);
    }
  };

  return html`
    <section>
      <${Title} text=${title} />
      <form onSubmit=${save} onInput=${() => { setSaved(false); setAsking(null); }}>
        <div class="grid">
          <div><label for="a-name">Name</label><input id="a-name" required value=${form.name} onInput=${set('name')} /></div>
          <div><label for="a-icon">Icon name</label><input id="a-icon" value=${form.icon} onInput=${set('icon')} /></div>
          <div><label for="a-bonus">Daily bonus (points)</label>
            <input id="a-bonus" type="number" step="1" inputmode="numeric" value=${form.dailyBonus} onInput=${set('dailyBonus')} /></div>
        </div>
        <fieldset>
          <legend>Sub-activities</legend>
          ${form.subs.map((s, i) => html`
            <div class="row" key=${s.key}>
              <div><label for="s-name-${i}">Name</label><input id="s-name-${i}" required value=${s.name} onInput=${setSub(i, 'name')} /></div>
              <div><label for="s-unit-${i}">Unit</label><input id="s-unit-${i}" value=${s.unitName} onInput=${setSub(i, 'unitName')} /></div>
              <div><label for="s-value-${i}">Points per unit</label>
                <input id="s-value-${i}" type="number" step="any" inputmode="decimal" value=${s.value} onInput=${setSub(i, 'value')} /></div>
              <button type="button" class="secondary" aria-label="Remove sub-activity ${s.name || i + 1}"
                onClick=${() => { setForm({ ...form, subs: form.subs.filter((_, j) => j !== i) }); focusSoon('#add-sub'); }}>Remove</button>
            </div>`)}
          <button type="button" class="secondary" id="add-sub" onClick=${() => setForm({ ...form, subs: [...form.subs, blankSub()] })}>Add sub-activity</button>
          ${id && html`<p class="hint">Changed points count for new logs. Logs already scored keep their points until a goal
            of their period is changed, which scores all of that period's logs again.</p>`}
        </fieldset>
        <${ErrorText} error=${error} />
        ${saved && html`<p role="status">Saved.</p>`}
        ${asking && html`<${Confirm} label="Confirm removing sub-activities" text=${asking.text} yes="Remove it anyway" busy=${busy}
          onYes=${() => send(asking.updates)} onNo=${() => { setAsking(null); focusSoon('#a-save'); }} />`}
        <div class="actions">
          <button type="submit" id="a-save" disabled=${busy}>${id ? 'Save' : 'Create'}</button>
          <a href="#/activities">Back to activities</a>
          ${id && html`<button type="button" class="danger" onClick=${remove}>Remove activity</button>`}
        </div>
      </form>
    </section>`;
}
