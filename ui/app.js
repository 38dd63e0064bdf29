// The client's entry: who is logged in, the hash routes and the page frame.
import { html, render, useState, useEffect, useRef } from './lib/html.js';
import { api, onUnauthorized, ApiError, prefetch } from './lib/api.js';
import { Login } from './views/login.js';
import { Activities, ActivityEditor } from './views/activities.js';
import { Periods } from './views/periods.js';
import { PeriodPage } from './views/period.js';
import { PeriodEditor } from './views/periodedit.js';
import { Title, wantHeadingFocus, useReachable, Confirm, plural } from './views/common.js';
import { UpdateNotice } from './views/update.js';
import { start as startWorker, forgetData, checkForUpdate } from './lib/offline.js';
import { setUser as outboxUser, entries as unsent, clearUser as dropUnsent } from './lib/outbox.js';

function currentRoute() {
  return (location.hash.replace(/^#\/?/, '') || 'periods').split('/').map(decodeURIComponent);
}

// A page whose view loads when first opened (it is not part of the first load).
function Lazy({ title, load, name, props }) {
  const [view, setView] = useState(null);
  const [error, setError] = useState(null);
  useEffect(() => { load().then((m) => setView(() => m[name]), setError); }, []);
  if (view) return html`<${view} ...${props} />`;
  return html`
    <section>
      <${Title} text=${title} ready=${!!error} />
      ${error ? html`<p class="error" role="alert">This page cannot be loaded: ${error.message}</p>` : html`<p>Loading…</p>`}
    </section>`;
}

function Page({ route, user, onUser, onLoggedOut }) {
  const [name, id, more] = route;
  if (name === 'account') {
    return html`<${Lazy} title="Your account" load=${() => import('./views/account.js')} name="Account" props=${{ user, onUser, onLoggedOut }} />`;
  }
  if (name === 'days') return html`<${Lazy} title="Days" load=${() => import('./views/days.js')} name="Days" props=${{}} />`;
  if (name === 'activities') return html`<${Activities} />`;
  if (name === 'activity') return html`<${ActivityEditor} id=${id === 'new' ? null : id} />`;
  if (name === 'period' && (id === 'new' || more === 'edit')) return html`<${PeriodEditor} id=${id === 'new' ? null : id} />`;
  if (name === 'period') return html`<${PeriodPage} id=${id} />`;
  return html`<${Periods} user=${user} />`;
}

function App() {
  const [user, setUser] = useState(undefined);
  // The session ended while a page was open: the login shows, the page stays (hidden) with
  // what was typed, and its requests wait for the same user to log in again.
  const [expired, setExpired] = useState(false);
  const [route, setRoute] = useState(currentRoute());
  const [notice, setNotice] = useState('');
  const waiting = useRef([]);
  const userRef = useRef(null);
  const refocus = useRef(null);
  const main = useRef(null);
  const up = useReachable();
  const [leaving, setLeaving] = useState(0);  // unsent entries that logging out would drop
  userRef.current = user;

  // The outbox and the kept answers belong to one user: another one's are dropped.
  useEffect(() => {
    if (user === undefined) return;
    const id = user ? user.id : '';
    if (id && localStorage.getItem('tidewren.user') !== id) forgetData();
    if (id) localStorage.setItem('tidewren.user', id);
    outboxUser(id);
  }, [user && user.id]);
  useEffect(() => { if (up) checkForUpdate(); }, [up]);

  useEffect(() => {
    onUnauthorized(() => new Promise((resolve, reject) => {
      if (!userRef.current) return reject(new ApiError(401, 'Log in first.'));
      waiting.current.push({ resolve, reject });
      if (waiting.current.length === 1) refocus.current = document.activeElement;
      setNotice('Your session has ended. Log in again: what you typed is kept and sent then.');
      setExpired(true);
    }));
    api.me().then((r) => setUser(r.user || null), () => setUser(null));
    const onHash = () => { wantHeadingFocus(); setRoute(currentRoute()); };
    addEventListener('hashchange', onHash);
    return () => removeEventListener('hashchange', onHash);
  }, []);

  const release = (ok) => {
    const w = waiting.current;
    waiting.current = [];
    for (const p of w) {
      if (ok) p.resolve();
      else p.reject(new ApiError(401, 'You logged in as someone else: this page was not sent.'));
    }
  };
  const loggedIn = (u) => {
    setNotice('');
    if (expired && user && u.id === user.id) {
      setExpired(false);
      release(true);
      const back = refocus.current;
      setTimeout(() => { if (back && back.isConnected) back.focus(); });
      return;
    }
    release(false);
    setExpired(false);
    wantHeadingFocus();
    setUser(u);
  };
  // Entries not yet sent are dropped with the login, once the user has said so.
  const logout = async (sure) => {
    const n = sure === true ? 0 : (await unsent().catch(() => [])).length;
    if (n > 0) return setLeaving(n);
    setLeaving(0);
    try { await api.logout(); } catch { /* the cookie is gone either way */ }
    await dropUnsent().catch(() => {});
    localStorage.removeItem('tidewren.user');
    loggedOut('');
  };
  // The session already ended (the account page ended it, or removed the account).
  const loggedOut = (text) => {
    forgetData();
    release(false);
    setNotice(text);
    setExpired(false);
    setUser(null);
  };

  const banner = html`<${UpdateNotice} />${!up && html`<p class="offline" role="status">The server does not answer right now. This page tries again on its own.</p>`}`;
  if (user === undefined) return html`${banner}<p class="loading">Loading…</p>`;
  const login = html`<main id="main" class=${expired ? 'over' : ''}><${Login} notice=${notice} onLogin=${loggedIn} /></main>`;
  if (user === null) return html`${banner}${login}`;
  const here = route[0] || 'periods';
  const current = (...names) => (names.includes(here) ? 'page' : null);
  return html`
    ${banner}
    ${expired && login}
    <div class="frame" hidden=${expired}>
      <a class="skip" href="#main" onClick=${(e) => { e.preventDefault(); main.current.querySelector('h1')?.focus(); }}>Skip to content</a>
      <header class="top">
        <span class="brand" aria-hidden="true">tidewren</span>
        <nav aria-label="Main">
          <a href="#/periods" aria-current=${current('periods', 'period')}>Periods</a>
          <a href="#/days" aria-current=${current('days')}>Days</a>
          <a href="#/activities" aria-current=${current('activities', 'activity')}>Activities</a>
          <a href="#/account" aria-current=${current('account')}>Account</a>
        </nav>
        <span class="who">${user.name}</span>
        <button type="button" class="link" onClick=${logout}>Log out</button>
      </header>
      ${leaving > 0 && html`<${Confirm} label="Log out" yes="Log out and drop them" no="Stay logged in"
        text=${`${plural(leaving, 'entry', 'entries')} of this account ${leaving === 1 ? 'has' : 'have'} not been sent yet: logging out drops ${leaving === 1 ? 'it' : 'them'} from this device.`}
        onYes=${() => logout(true)} onNo=${() => setLeaving(0)} />`}
      <main ref=${main} id=${expired ? null : 'main'}><${Page} route=${route} user=${user} onUser=${setUser} onLoggedOut=${loggedOut}
        key=${user.id + '/' + route.join('/')} /></main>
    </div>`;
}

wantHeadingFocus();
startWorker();
// A period page's data is asked for at once, beside the question who is logged in.
const [first, firstId, firstMore] = currentRoute();
if (first === 'period' && firstId && firstId !== 'new' && !firstMore) prefetch('/api/period/' + encodeURIComponent(firstId));
render(html`<${App} />`, document.getElementById('app'));
