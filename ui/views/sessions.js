// The account's logins on the account page: this device marked, ending one or all the others.
import { html, useState, useEffect } from '../lib/html.js';
import { api } from '../lib/api.js';
import { formatDateTime } from '../lib/time.js';
import { ErrorText, useAction, focusSoon } from './common.js';

export function Sessions({ reload, onEndedThis }) {
  const [list, setList] = useState(null);
  const [done, setDone] = useState('');
  // `s` a session to end, or none for every other one.
  const { error, setError, act } = useAction(async (s) => {
    setDone('');
    const r = s ? await api.endSession(s.handle) : await api.endOtherSessions();
    if (s && s.current) return onEndedThis();
    const n = r.ended || 0;
    setDone(s ? 'Ended the session.' : n === 1 ? 'Ended 1 other session.' : `Ended ${n} other sessions.`);
    setList(await api.sessions());
    focusSoon('#sessions-h');
  });
  useEffect(() => { api.sessions().then(setList, setError); }, [reload]);

  const others = list ? list.filter((s) => !s.current).length : 0;
  return html`
    <section class="card" aria-labelledby="sessions-h">
      <h2 id="sessions-h" tabindex="-1">Where you are logged in</h2>
      ${list && html`<ul class="items" aria-label="Your sessions">${list.map((s) => html`
        <li key=${s.handle} class="item" data-handle=${s.handle} data-current=${s.current ? 'true' : null}>
          <div>
            <strong>Logged in ${formatDateTime(s.created)}</strong>${s.current && html` <span class="badge">This device</span>`}
            <div class="muted">Last active ${formatDateTime(s.extended)} · expires ${formatDateTime(s.expires)}</div>
          </div>
          <div class="item-actions">
            <button type="button" class="secondary small" aria-label=${s.current ? 'Log out: end this session' : `End the session logged in ${formatDateTime(s.created)}`}
              onClick=${() => act(s)}>${s.current ? 'Log out' : 'End'}</button>
          </div>
        </li>`)}</ul>`}
      <${ErrorText} error=${error} />
      <p class="status" role="status">${done}</p>
      <button type="button" class="secondary" disabled=${!list || others === 0} onClick=${() => act()}>Log out everywhere else</button>
    </section>`;
}
