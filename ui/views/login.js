import { html, useState } from '../lib/html.js';
import { api } from '../lib/api.js';
import { ErrorText } from './common.js';

export function Login({ notice, onLogin }) {
  const [mode, setMode] = useState('login');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState(null);
  const [done, setDone] = useState('');
  const [busy, setBusy] = useState(false);

  const submit = async (e) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      if (mode === 'register') {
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

  const register = mode === 'register';
  return html`
    <section class="card narrow">
      <h1>${register ? 'Create an account' : 'Log in'}</h1>
      ${notice && html`<p class="notice" role="status">${notice}</p>`}
      <form onSubmit=${submit}>
        <label for="username">User name</label>
        <input id="username" name="username" autocomplete="username" required value=${username}
          onInput=${(e) => setUsername(e.target.value)} />
        <label for="password">Password</label>
        <input id="password" name="password" type="password" required value=${password}
          autocomplete=${register ? 'new-password' : 'current-password'}
          onInput=${(e) => setPassword(e.target.value)} />
        <${ErrorText} error=${error} />
        ${done && html`<p role="status">${done}</p>`}
        <button type="submit" disabled=${busy}>${register ? 'Register' : 'Log in'}</button>
      </form>
      <p>
        <button type="button" class="link" onClick=${() => { setMode(register ? 'login' : 'register'); setError(null); }}>
          ${register ? 'I have an account: log in' : 'New here? Create an account'}
        </button>
      </p>
    </section>`;
}
