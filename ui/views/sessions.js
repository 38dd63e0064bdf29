// The account's logins on the account page: this device marked, ending one or all the others.
import { html, useState, useEffect } from '../lib/html.js';
import { api } from '../lib/api.js';
import { formatDateTime } from '../lib/time.js';
import { ErrorText } from './common.js';

export function Sessions({ reload, onEndedThis }) {
  const [list, setList] = useState(null);
  const [error, setError] = useState(null);
  const [done, setDone] = useState('');
  const load = () => api.sessions().then(setList, setError);
  useEffect(() => { load(); }, [reload]);

  const act = async (request, what) => {
    setError(null);
    setDone('');
    try {
      const r = await request();
      setDone(what(r.ended || 0));
      await load();
    } catch (err) { setError(err); }
  };
  const endOthers = () => act(api.endOtherSessions, (n) => (n === 1 ? 'Ended 1 other session.' : `Ended ${n} other sessions.`));
  const end = async (s) => {
    if (s.current) {
      try { await api.endSession(s.handle); } catch (err) { setError(err); return; }
      onEndedThis();
      return;
    }
    await act(() => api.endSession(s.handle), () => 'Ended the session.');
  };

  const others = list ? list.filter((s) => !s.current).length : 0;
  return html`
    <section class="card" aria-labelledby="sessions-h">
      <h2 id="sessions-h">Where you are logged in</h2>
      ${list && html`<ul class="items" aria-label="Your sessions">${list.map((s) => html`
        <li key=${s.handle} class="item" data-handle=${s.handle} data-current=${s.current ? 'true' : null}>
          <div>
            <strong>Logged in ${formatDateTime(s.created)}</strong>${s.current && html` <span class="badge">This device</span>`}
            <div class="muted">Last active ${formatDateTime(s.extended)} · expires ${formatDateTime(s.expires)}</div>
          </div>
          <div class="item-actions">
            <button type="button" class="secondary small" aria-label=${s.current ? 'End this session (log out)' : `End the session logged in ${formatDateTime(s.created)}`}
              onClick=${() => end(s)}>${s.current ? 'Log out' : 'End'}</button>
          </div>
        </li>`)}</ul>`}
      <${ErrorText} error=${error} />
      <p class="status" role="status">${done}</p>
      <button type="button" class="secondary" disabled=${!list || others === 0} onClick=${endOthers}>Log out everywhere else</button>
    </section>`;
}
