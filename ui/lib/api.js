// The JSON API, called with the session cookie of this origin. Every failure becomes an
// ApiError holding the answer's own status and text; a 401 also tells the app the session
// is gone (onUnauthorized), except on the routes that log in.
export class ApiError extends Error {
  constructor(code, text) {
    super(text);
    this.code = code;
  }
}

let unauthorized = () => {};
export function onUnauthorized(fn) { unauthorized = fn; }

const loginPaths = new Set(['/api/user/login', '/api/user/register', '/api/user/logout']);

// Throws the answer's error unless it is a success.
async function failure(res, path) {
  let data = null;
  const type = res.headers.get('Content-Type') || '';
  if (type.startsWith('application/json')) {
    try { data = await res.json(); } catch { data = null; }
  }
  const text = data && data.error && data.error.text ? data.error.text : `${res.status} ${res.statusText}`;
  if (res.status === 401 && !loginPaths.has(path)) unauthorized();
  return new ApiError(res.status, text);
}

// The answer to a request, its failures thrown as ApiError; `raw` is a body sent as it is
// (a file's contents), `json` one sent as JSON.
async function send(method, path, { json, raw } = {}) {
  const init = { method, credentials: 'same-origin', headers: { Accept: 'application/json' } };
  if (json !== undefined || raw !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = raw !== undefined ? raw : JSON.stringify(json);
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    throw new ApiError(0, 'The service cannot be reached: ' + e.message);
  }
  if (!res.ok) throw await failure(res, path);
  return res;
}

async function json(res) {
  const type = res.headers.get('Content-Type') || '';
  if (!type.startsWith('application/json')) return {};
  try { return (await res.json()) || {}; } catch { return {}; }
}

export async function call(method, path, body) {
  return json(await send(method, path, { json: body }));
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
  period: (id) => call('GET', '/api/period/' + encodeURIComponent(id)),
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
