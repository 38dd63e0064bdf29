// A period's entries in the outbox: each waiting one with its local time, each refused one
// with the API's text and a way to fix or discard it, and an edit that met a newer version on
// the server with both versions side by side.
import { html, useState, useEffect } from '../lib/html.js';
import { entries, onOutbox, discard, resend } from '../lib/outbox.js';
import { describe } from './loglist.js';
import { formatDateTime, toLocalInput, toRFC3339 } from '../lib/time.js';

// Changing a refused new entry (its amount, time and description) before it goes again.
function Fix({ entry, onDone }) {
  const [amount, setAmount] = useState(String(entry.log.amount));
  const [date, setDate] = useState(toLocalInput(new Date(entry.log.date)));
  const [description, setDescription] = useState(entry.log.description || '');
  const id = (k) => `fix-${k}-${entry.seq}`;
  const send = (e) => {
    e.preventDefault();
    const log = { ...entry.log, amount: Number(amount) | 0, date: toRFC3339(new Date(date)), description };
    onDone();
    resend(entry, { ops: [{ addLog: log }], log });
  };
  return html`
    <form class="edit-log" onSubmit=${send} aria-label="Fix this entry">
      <div class="grid">
        <div><label for=${id('amount')}>Amount</label>
          <input id=${id('amount')} type="number" step="1" required value=${amount} onInput=${(e) => setAmount(e.target.value)} /></div>
        <div><label for=${id('date')}>When</label>
          <input id=${id('date')} type="datetime-local" required value=${date} onInput=${(e) => setDate(e.target.value)} /></div>
        <div class="wide"><label for=${id('desc')}>Description</label>
          <input id=${id('desc')} value=${description} onInput=${(e) => setDescription(e.target.value)} /></div>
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

export function Pending({ period, activities, onSent }) {
  const [list, setList] = useState([]);
  const [fixing, setFixing] = useState(0);
  useEffect(() => {
    const load = () => entries().then((all) => setList(all.filter((e) => e.periodId === period.id)), () => setList([]));
    load();
    return onOutbox((e) => {
      if (e.sent && e.sent.periodId === period.id && e.period) onSent(e.period);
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
                : html`<p class="error" role="alert">${e.error.text}</p>`}</div>
            ${e.state === 'refused' && e.error.code === 412 && e.replaces
              ? html`<${Conflict} entry=${e} goals=${goals} acts=${acts} />`
              : e.state === 'refused' && html`<div class="row-actions">
                  ${!e.replaces && html`<button type="button" class="secondary small" onClick=${() => setFixing(e.seq)}>Fix</button>`}
                  <button type="button" class="secondary small" onClick=${() => discard(e.seq)}>Discard</button></div>`}
            ${fixing === e.seq && html`<${Fix} entry=${e} onDone=${() => setFixing(0)} />`}
          </li>`)}
      </ol>
    </div>`;
}
