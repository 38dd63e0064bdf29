// The JSON API, called with the session cookie of this origin. Every failure becomes an
// ApiError holding the answer's own status and text. A 401 (except on the routes that log in)
// tells the app the session is gone (onUnauthorized): the request waits until the same user
// has logged in again and is then sent again, once, so nothing typed is lost. A GET that gets
// no answer waits until the server answers again; any other request fails with code 0.
import { unreachable, whenReachable } from './reach.js';

export class ApiError extends Error {
  constructor(code, text) {
    super(text);
    this.code = code;
  }
}

// `fn` is called on a 401 and returns a promise that resolves once the user is back.
let unauthorized = () => Promise.reject(new ApiError(401, 'Your session has ended.'));
export function onUnauthorized(fn) { unauthorized = fn; }

const loginPaths = new Set(['/api/user/login', '/api/user/register', '/api/user/logout', '/api/user/']);

// "Retry-After: 90" as words.
const wait = (s) => (s < 90 ? `${s} second${s === 1 ? '' : 's'}` : `${Math.ceil(s / 60)} minutes`);

// The error of an answer that is no success.
async function failure(res) {
  let data = null;
  const type = res.headers.get('Content-Type') || '';
  if (type.startsWith('application/json')) {
    try { data = await res.json(); } catch { data = null; }
  }
  let text = data && data.error && data.error.text ? data.error.text : `${res.status} ${res.statusText}`;
  const after = Number(res.headers.get('Retry-After'));
  if (after > 0) text = text.replace(/,? try again (later|shortly)\.?$/i, '') + `. Try again in ${wait(after)}.`;
  return new ApiError(res.status, text);
}

export const offline = 'The server did not answer (is the connection down?). Try again once it is back: this note goes away then.';

// The answer to a request, its failures thrown as ApiError; `raw` is a body sent as it is
// (a file's contents), `json` one sent as JSON.
// `headers` are added; `fresh` asks past the kept answers of the service worker.
async function send(method, path, { json, raw, headers = {}, fresh = false } = {}) {
  const init = { method, credentials: 'same-origin', headers: { Accept: 'application/json', ...headers } };
  if (fresh) init.cache = 'no-store';
  if (json !== undefined || raw !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = raw !== undefined ? raw : JSON.stringify(json);
  }
  for (;;) {
    let res;
    try {
      res = await fetch(path, init);
    } catch {
      unreachable();
      if (method !== 'GET') throw new ApiError(0, offline);
      await whenReachable();
      continue;
    }
    if (res.status === 401 && !loginPaths.has(path)) {
      await unauthorized();
      continue;
    }
    if (!res.ok) throw await failure(res);
    noted(path, res);
    return res;
  }
}

async function json(res) {
  const type = res.headers.get('Content-Type') || '';
  if (!type.startsWith('application/json')) return {};
  try { return (await res.json()) || {}; } catch { return {}; }
}

// The last entity tag an answer of `path` carried (a read, or a change that named one), and
// the time its last answer was kept, when the service worker gave a kept one for want of the
// network (which then counts as no answer from the server).
const tags = new Map();
const kept = new Map();
export const lastTag = (path) => tags.get(path) || null;
export const keptAt = (path) => kept.get(path) || null;
function noted(path, res) {
  const tag = res.headers.get('ETag');
  if (tag) tags.set(path, tag);
  const at = res.headers.get('Tidewren-Kept');
  if (at) {
    kept.set(path, new Date(at));
    unreachable();
  } else {
    kept.delete(path);
  }
}

// The answer itself (its headers read too), failures thrown as for `call`.
export const request = send;

// Answers started before the page needed them (prefetch), each taken once by the first call.
const early = new Map();

export async function call(method, path, body) {
  if (method === 'GET' && early.has(path)) {
    const started = early.get(path);
    early.delete(path);
    try { return await started; } catch { /* asked again below */ }
  }
  return json(await send(method, path, { json: body }));
}

// Starts a GET now that a page will ask for soon (while the client still learns who is logged in).
export function prefetch(path) {
  const started = fetchOnce(path);
  started.catch(() => early.delete(path));
  early.set(path, started);
}
async function fetchOnce(path) {
  const res = await fetch(path, { credentials: 'same-origin', headers: { Accept: 'application/json' } });
  if (!res.ok) throw new ApiError(res.status, res.statusText);
  noted(path, res);
  return json(res);
}

export const api = {
  me: () => call('GET', '/api/user/'),
  login: (username, password) => call('POST', '/api/user/login', { username, password }),
  register: (username, password) => call('POST', '/api/user/register', { username, password }),
  logout: () => call('POST', '/api/user/logout'),
  activities: async () => (await call('GET', '/api/activity/')).activities || [],
  activity: async (id) => (await call('GET', '/api/activity/' + encodeURIComponent(id))).activity,
  createActivity: async (a) => (await call('POST', '/api/activity/', a)).activity,
  patchActivity: async (id, updates) => (await call('PATCH', '/api/activity/' + encodeURIComponent(id), updates)).activity,
  removeActivity: (id) => call('DELETE', '/api/activity/' + encodeURIComponent(id)),
  periods: async () => (await call('GET', '/api/period/')).periods || [],
  // Each period without its logs, with a "summary" of their counts and scores per goal.
  periodSummaries: async () => (await call('GET', '/api/period/?logs=none')).periods || [],
  days: (from, to, tz) => call('GET', `/api/user/days?from=${from}&to=${to}&tz=${encodeURIComponent(tz)}`),
  period: (id) => call('GET', '/api/period/' + encodeURIComponent(id)),
  // The period and, when the service worker answered for want of the network, the time its
  // answer was kept ("kept").
  periodSeen: async (id) => {
    const path = '/api/period/' + encodeURIComponent(id);
    return { ...(await call('GET', path)), kept: keptAt(path) };
  },
  createPeriod: async (p) => (await call('POST', '/api/period/', p)).period,
  patchPeriod: async (id, updates) => (await call('PATCH', '/api/period/' + encodeURIComponent(id), updates)).period,
  removePeriod: (id) => call('DELETE', '/api/period/' + encodeURIComponent(id)),

  changePassword: (password, newPassword, revokeTokens) =>
    call('POST', '/api/user/password', { password, newPassword, revokeTokens }),
  sessions: async () => (await call('GET', '/api/user/sessions')).sessions || [],
  endOtherSessions: () => call('DELETE', '/api/user/sessions'),
  endSession: (handle) => call('DELETE', '/api/user/sessions/' + encodeURIComponent(handle)),
  tokens: async () => (await call('GET', '/api/user/tokens')).tokens || [],
  createToken: (name, expires) => call('POST', '/api/user/tokens', { name, expires }),
  revokeToken: (id) => call('DELETE', '/api/user/tokens/' + encodeURIComponent(id)),
  // The export as a Blob (the whole document; the server streams it).
  exportData: async () => (await send('GET', '/api/user/export')).blob(),
  // Sends a file's contents as they are: answers {"imported": {"activities", "periods"}}.
  importData: async (file) => json(await send('POST', '/api/user/import', { raw: file })),
  removeAccount: (password) => call('DELETE', '/api/user/', { password }),
};
