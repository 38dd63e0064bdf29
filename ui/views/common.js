// Small pieces every page uses.
import { html, useState, useEffect, useRef } from '../lib/html.js';
import { isReachable, onReachable } from '../lib/reach.js';

// Whether the server answers now (re-renders the caller when that changes).
export function useReachable() {
  const [up, setUp] = useState(isReachable());
  useEffect(() => onReachable(setUp), []);
  return up;
}

// An error of the API in its own words; one of no answer (code 0) goes once the server is back.
export function ErrorText({ error }) {
  const up = useReachable();
  if (!error || (error.code === 0 && up)) return null;
  return html`<p class="error" role="alert">${error.message || String(error)}</p>`;
}

// The page heading names the browser tab too. A newly opened page moves the focus to it once
// it is `ready` (not while a loading placeholder stands in), so keyboard and screen-reader
// users start there.
let focusWanted = false;
export function wantHeadingFocus() { focusWanted = true; }
export function Title({ text, ready = true, children }) {
  const ref = useRef(null);
  useEffect(() => { document.title = text ? `${text} · tidewren` : 'tidewren'; }, [text]);
  useEffect(() => {
    if (ready && focusWanted && ref.current) { focusWanted = false; ref.current.focus({ preventScroll: true }); }
  }, [ready]);
  return html`<h1 tabindex="-1" ref=${ref}>${children || text}</h1>`;
}

// Moves the focus to the first element of `selector` after the next render (a removed
// control's neighbour, a heading), so that it is never left on the page's body.
export function focusSoon(selector) {
  setTimeout(() => document.querySelector(selector)?.focus());
}

// A question before a change that cannot be taken back: `text` names its consequence.
export function Confirm({ label, text, yes, no = 'Cancel', onYes, onNo, busy }) {
  const ref = useRef(null);
  useEffect(() => { ref.current?.focus(); }, []);
  return html`
    <div class="confirm" role="group" aria-label=${label}>
      <p>${text}</p>
      <div class="actions">
        <button type="button" class="danger" ref=${ref} disabled=${busy} onClick=${onYes}>${yes}</button>
        <button type="button" class="secondary" onClick=${onNo}>${no}</button>
      </div>
    </div>`;
}

// A request a control starts: `run` (a form's submit event passed on and held back), with its
// failure kept in `error` and `busy` while it runs.
export function useAction(run) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(null);
  const act = async (e) => {
    e?.preventDefault?.();
    setBusy(true);
    setError(null);
    try { await run(e); } catch (err) { setError(err); }
    setBusy(false);
  };
  return { busy, error, setError, act };
}

let uid = 0;
export const newId = (prefix) => `${prefix}-${++uid}`;

// A client-made identifier for records the API keeps as sent (sub-goals of a replaced goal).
export function randomId(prefix, length) {
  const alphabet = '0123456789abcdefghijklmnopqrstuvwxyz';
  const bytes = crypto.getRandomValues(new Uint8Array(length - prefix.length));
  return prefix + Array.from(bytes, (b) => alphabet[b % 36]).join('');
}

// A number input's value as a number, or 0 when empty.
export const num = (v) => (v === '' || v === '-' ? 0 : Number(v));

export const plural = (n, one, many = one + 's') => `${n} ${n === 1 ? one : many}`;

// A name as shown: one of only spaces is no name.
export const shownName = (name) => (name && name.trim() ? name : '(no name)');

// The names of a form trimmed; the first empty one named in the error.
export function trimmedName(value, what) {
  const t = (value || '').trim();
  if (!t) throw new Error(`${what} needs a name (spaces alone are none).`);
  return t;
}
