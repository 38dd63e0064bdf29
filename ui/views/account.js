// The account page: password, logins, tokens, the data's export and import, and removing the account.
import { html, useState } from '../lib/html.js';
import { api } from '../lib/api.js';
import { ErrorText, Title, useAction } from './common.js';
import { Sessions } from './sessions.js';
import { Tokens } from './tokens.js';
import { Port } from './port.js';

function ChangePassword({ onChanged }) {
  const [current, setCurrent] = useState('');
  const [next, setNext] = useState('');
  const [revoke, setRevoke] = useState(false);
  const [done, setDone] = useState('');
  const { busy, error, act: submit } = useAction(async () => {
    setDone('');
    const r = await api.changePassword(current, next, revoke);
    setDone(revoke ? 'Password changed. Your other logins and your tokens have ended.'
      : 'Password changed. Your other logins have ended.');
    setCurrent('');
    setNext('');
    setRevoke(false);
    onChanged(r.user);
  });

  return html`
    <section class="card" aria-labelledby="password-h">
      <h2 id="password-h">Change your password</h2>
      <form onSubmit=${submit}>
        <div class="grid">
          <div><label for="pw-current">Current password</label>
            <input id="pw-current" type="password" required autocomplete="current-password" value=${current}
              onInput=${(e) => setCurrent(e.target.value)} /></div>
          <div><label for="pw-new">New password</label>
            <input id="pw-new" type="password" required minlength="6" autocomplete="new-password" value=${next}
              aria-describedby="pw-rule" onInput=${(e) => setNext(e.target.value)} />
            <p class="hint" id="pw-rule">At least 6 characters.</p></div>
        </div>
        <div class="check">
          <input id="pw-revoke" type="checkbox" checked=${revoke} onChange=${(e) => setRevoke(e.target.checked)} />
          <label for="pw-revoke">Also revoke my personal access tokens</label>
        </div>
        <p class="muted">Every other login of yours ends; this one stays.</p>
        <${ErrorText} error=${error} />
        <p class="status" role="status">${done}</p>
        <button type="submit" disabled=${busy}>Change password</button>
      </form>
    </section>`;
}

function RemoveAccount({ user, onRemoved }) {
  const [password, setPassword] = useState('');
  const { busy, error, act: submit } = useAction(async () => {
    await api.removeAccount(password);
    onRemoved();
  });
  return html`
    <section class="card danger-zone" aria-labelledby="remove-h">
      <h2 id="remove-h">Remove your account</h2>
      <p>This removes the account <strong>${user.name}</strong> with every activity, period, log, login and token
        of it, at once and for good. Download an export first if you want to keep your data.</p>
      <form onSubmit=${submit}>
        <label for="rm-password">Type your password to confirm</label>
        <input id="rm-password" type="password" required autocomplete="current-password" value=${password}
          onInput=${(e) => setPassword(e.target.value)} />
        <${ErrorText} error=${error} />
        <button type="submit" class="danger" disabled=${busy || password === ''}>Remove my account for good</button>
      </form>
    </section>`;
}

export function Account({ user, onUser, onLoggedOut }) {
  // A password change ends other logins (and maybe tokens): those lists load again.
  const [changes, setChanges] = useState(0);
  return html`
    <section>
      <${Title} text="Your account" />
      <p class="muted">Logged in as <strong>${user.name}</strong>.</p>
      <${ChangePassword} onChanged=${(u) => { if (u) onUser(u); setChanges(changes + 1); }} />
      <${Sessions} reload=${changes} onEndedThis=${() => onLoggedOut('')} />
      <${Tokens} reload=${changes} />
      <${Port} />
      <${RemoveAccount} user=${user} onRemoved=${() => onLoggedOut('Your account was removed.')} />
    </section>`;
}
