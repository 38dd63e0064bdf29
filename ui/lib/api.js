// The JSON API, called with the session cookie of this origin. Every failure becomes an
// ApiError holding the answer's own status and text; a 401 also tells the app the session
// is gone (onUnauthorized).
export class ApiError extends Error {
  constructor(code, text) {
    super(text);
    this.code = code;
  }
}

let unauthorized = () => {};
export function onUnauthorized(fn) { unauthorized = fn; }

export async function call(method, path, body) {
  const init = { method, credentials: 'same-origin', headers: { Accept: 'application/json' } };
  if (body !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(body);
  }
  let res;
  try {
    res = await fetch(path, init);
  } catch (e) {
    throw new ApiError(0, 'The service cannot be reached: ' + e.message);
  }
  let data = null;
  const type = res.headers.get('Content-Type') || '';
  if (type.startsWith('application/json')) {
    try { data = await res.json(); } catch { data = null; }
  }
  if (!res.ok) {
    const text = data && data.error && data.error.text ? data.error.text : `${res.status} ${res.statusText}`;
    if (res.status === 401 && !path.startsWith('/api/user/')) unauthorized();
    throw new ApiError(res.status, text);
  }
  return data || {};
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
};
