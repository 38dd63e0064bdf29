// The notice that a newer build of the client is ready, with the button that reloads into it.
import { html, useState, useEffect } from '../lib/html.js';
import { onUpdate, update } from '../lib/offline.js';

export function UpdateNotice() {
  const [ready, setReady] = useState(false);
  useEffect(() => onUpdate(setReady), []);
  if (!ready) return null;
  return html`<p class="notice update" role="status">A new version of tidewren is ready.
    <button type="button" class="small" id="update-now" onClick=${update}>Reload now</button></p>`;
}
