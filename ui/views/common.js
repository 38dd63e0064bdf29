// Small pieces every page uses.
import { html, useState } from '../lib/html.js';

export function ErrorText({ error }) {
  if (!error) return null;
  return html`<p class="error" role="alert">${error.message || String(error)}</p>`;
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
