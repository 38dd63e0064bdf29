// The login and registration page: the name field takes the focus (names are case-sensitive,
// so nothing capitalises them), the password's minimum is stated.
import { html, useState, useEffect, useRef } from '../lib/html.js';
import { api } from '../lib/api.js';
import { ErrorText } from './common.js';

export function Login({ notice, onLogin }) {
  const [mode, setMode] = useState('login');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState(null);
  const [done, setDone] = useState('');
  const [busy, setBusy] = useState(false);
  const name = useRef(null);
  const register = mode === 'register';
  useEffect(() => { document.title = (register ? 'Create an account' : 'Log in') + ' · tidewren'; }, [register]);
  useEffect(() => { name.current?.focus(); }, []);

  const submit = async (e) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      if (register && !username.trim()) throw new Error('A user name needs more than spaces.');
      if (register) {
        await api.register(username, password);
        setDone('Registered. Logging you in…');
      }
      const r = await api.login(username, password);
      onLogin(r.user || { id: username, name: username });
    } catch (err) {
      setError(err);
      setDone('');
    } finally {
      setBusy(false);
    }
  };

  return html`
    <section class="card narrow">
      <h1>${register ? 'Create an account' : 'Log in'}</h1>
      ${notice && html`<p class="notice" role="status">${notice}</p>`}
      <form onSubmit=${submit}>
        <label for="username">User name</label>
        <input id="username" name="username" autocomplete="username" autocapitalize="none" autocorrect="off"
          spellcheck=${false} required ref=${name} value=${username}
          onInput=${(e) => setUsername(e.target.value)} />
        <label for="password">Password</label>
        <input id="password" name="password" type="password" required value=${password} aria-describedby=${register ? 'pw-rule' : null}
          minlength=${register ? 6 : null}
          autocomplete=${register ? 'new-password' : 'current-password'}
          onInput=${(e) => setPassword(e.target.value)} />
        ${register && html`<p class="hint" id="pw-rule">At least 6 characters.</p>`}
        <${ErrorText} error=${error} />
        ${done && html`<p role="status">${done}</p>`}
        <button type="submit" disabled=${busy}>${register ? 'Register' : 'Log in'}</button>
      </form>
      <p>
        <button type="button" class="link" onClick=${() => { setMode(register ? 'login' : 'register'); setError(null); name.current?.focus(); }}>
          ${register ? 'I have an account: log in' : 'New here? Create an account'}
        </button>
      </p>
    </section>`;
}
