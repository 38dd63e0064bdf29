// The client's entry: who is logged in, the hash routes and the page frame.
import { html, render, useState, useEffect, useRef } from './lib/html.js';
import { api, onUnauthorized } from './lib/api.js';
import { Login } from './views/login.js';
import { Activities, ActivityEditor } from './views/activities.js';
import { Periods, PeriodEditor } from './views/periods.js';
import { PeriodPage } from './views/period.js';

function currentRoute() {
  const parts = (location.hash.replace(/^#\/?/, '') || 'periods').split('/').map(decodeURIComponent);
  return parts;
}

// The account page, its view loaded when first opened (it is not part of the first load).
function AccountPage(props) {
  const [view, setView] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => { import('./views/account.js').then((m) => setView(() => m.Account), setError); }, []);
  return html`
    <section>
      <h1>Your account</h1>
      ${view ? html`<${view} ...${props} />` : error ? html`<p class="error" role="alert">This page cannot be loaded: ${error.message}</p>` : html`<p>Loading…</p>`}
    </section>`;
}

function Page({ route, user, onUser, onLoggedOut }) {
  const [name, id, more] = route;
  if (name === 'account') return html`<${AccountPage} user=${user} onUser=${onUser} onLoggedOut=${onLoggedOut} />`;
  if (name === 'activities') return html`<${Activities} />`;
  if (name === 'activity') return html`<${ActivityEditor} id=${id === 'new' ? null : id} />`;
  if (name === 'period' && id === 'new') return html`<${PeriodEditor} id=${null} />`;
  if (name === 'period' && more === 'edit') return html`<${PeriodEditor} id=${id} />`;
  if (name === 'period') return html`<${PeriodPage} id=${id} />`;
  return html`<${Periods} user=${user} />`;
}

function App() {
  const [user, setUser] = useState(undefined);
  const [route, setRoute] = useState(currentRoute());
  const [notice, setNotice] = useState('');
  const main = useRef(null);

  useEffect(() => {
    onUnauthorized(() => {
      setNotice('Your session has ended. Log in again.');
      setUser(null);
    });
    api.me().then((r) => setUser(r.user || null), () => setUser(null));
    const onHash = () => setRoute(currentRoute());
    addEventListener('hashchange', onHash);
    return () => removeEventListener('hashchange', onHash);
  }, []);

  // A new page moves the focus to its heading, so keyboard and screen-reader users start there.
  useEffect(() => {
    const h = main.current && main.current.querySelector('h1');
    if (h) { h.setAttribute('tabindex', '-1'); h.focus({ preventScroll: true }); }
  }, [route.join('/'), user && user.id]);

  const logout = async () => {
    try { await api.logout(); } catch { /* the cookie is gone either way */ }
    setNotice('');
    setUser(null);
  };
  // The session already ended (the account page ended it, or removed the account).
  const loggedOut = (text) => {
    setNotice(text);
    setUser(null);
  };

  if (user === undefined) return html`<p class="loading">Loading…</p>`;
  if (user === null) {
    return html`<main ref=${main} id="main"><${Login} notice=${notice} onLogin=${(u) => { setNotice(''); setUser(u); }} /></main>`;
  }
  const here = route[0] || 'periods';
  return html`
    <a class="skip" href="#main" onClick=${(e) => { e.preventDefault(); main.current.querySelector('h1')?.focus(); }}>Skip to content</a>
    <header class="top">
      <span class="brand" aria-hidden="true">tidewren</span>
      <nav aria-label="Main">
        <a href="#/periods" aria-current=${here === 'periods' || here === 'period' ? 'page' : null}>Periods</a>
        <a href="#/activities" aria-current=${here === 'activities' || here === 'activity' ? 'page' : null}>Activities</a>
        <a href="#/account" aria-current=${here === 'account' ? 'page' : null}>Account</a>
      </nav>
      <span class="who">${user.name}</span>
      <button type="button" class="link" onClick=${logout}>Log out</button>
    </header>
    <main ref=${main} id="main"><${Page} route=${route} user=${user} onUser=${setUser} onLoggedOut=${loggedOut} key=${route.join('/')} /></main>`;
}

render(html`<${App} />`, document.getElementById('app'));
