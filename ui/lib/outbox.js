// The outbox: changes of a period's logs that wait to be sent, kept in IndexedDB so that they
// outlive a reload, a closed tab and a server away. Each has its own idempotency key, so a
// change sent again after a cut connection is stored once; they are sent in the order they
// were made, when the server answers again and at every start. A refusal stays on its entry
// (fix it or discard it); an edit refused 412 keeps the server's version beside it.
import { request, ApiError } from './api.js';
import { onReachable, unreachable } from './reach.js';

const DB = 'tidewren';
const STORE = 'outbox';
const REFUSED = new Set([400, 404, 412, 422]);
// 409: the same key is still being written by an earlier try; asked again this much later.
const RUNNING_RETRY_MS = 2000;
let later = 0;

let user = '';
const listeners = new Set();
let running = null;

function open() {
  return new Promise((resolve, reject) => {
    const r = indexedDB.open(DB, 1);
    r.onupgradeneeded = () => r.result.createObjectStore(STORE, { keyPath: 'seq', autoIncrement: true });
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

// Runs `fn(store)` in one transaction; resolves with the value of its last request.
async function inStore(mode, fn) {
  const db = await open();
  try {
    return await new Promise((resolve, reject) => {
      const t = db.transaction(STORE, mode);
      const r = fn(t.objectStore(STORE));
      t.oncomplete = () => resolve(r ? r.result : undefined);
      t.onerror = () => reject(t.error);
      t.onabort = () => reject(t.error);
    });
  } finally {
    db.close();
  }
}

const newKey = () => 'log-' + crypto.randomUUID();

// Every entry of the current user, oldest first.
export async function entries() {
  const all = (await inStore('readonly', (s) => s.getAll())) || [];
  return all.filter((e) => e.user === user);
}

function changed(event) {
  for (const fn of listeners) fn(event);
}

// `fn(event)` is called on every change of the outbox; event.sent (the entry) with
// event.period once one was stored, event.refused (the entry) once refused.
export function onOutbox(fn) {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

// Puts a change of period `periodId` in the outbox and tries to send it at once: `ops` is the
// PATCH body, `ifMatch` the period's entity tag it is based on (edits), `log` the entry as
// shown, `replaces` the log an edit replaces (as it was read) and `seen` the ids of the
// period's logs then. Resolves with {period} once stored, else with {entry} (waiting or
// refused).
export async function queue(periodId, ops, { ifMatch = null, log, replaces = null, seen = null }) {
  const entry = {
    key: newKey(), user, periodId, ops, ifMatch, log, replaces, seen,
    created: new Date().toISOString(), state: 'waiting', error: null, theirs: null,
  };
  try {
    entry.seq = await inStore('readwrite', (s) => s.add(entry));
  } catch {
    return sendNow(entry);  // no IndexedDB here (a private window): sent at once, kept nowhere
  }
  changed({});
  let result = null;
  const off = onOutbox((e) => { if (e.sent && e.sent.seq === entry.seq) result = e; });
  try { await flush(); } finally { off(); }
  if (result) return { period: result.period };
  const now = (await entries()).find((e) => e.seq === entry.seq);
  return { entry: now || entry };
}

async function put(entry) {
  await inStore('readwrite', (s) => s.put(entry));
  changed({});
}

export async function discard(seq) {
  await inStore('readwrite', (s) => s.delete(seq));
  changed({});
}

// Sends a refused entry again, changed: new `ops` (and `ifMatch`, `log`), under a new key.
export async function resend(entry, changes) {
  await put({ ...entry, ...changes, key: newKey(), state: 'waiting', error: null, theirs: null });
  await flush();
}

// The same log as read and as it is now: the fields an edit changes.
const fields = (l) => l && JSON.stringify([l.goalId, l.subActivityId, l.subGoalId || '', l.amount, l.date, l.description || '']);

// An edit refused 412: the period as it is now. When the log it replaces is unchanged there,
// the change of the period was elsewhere and the edit goes again on the new tag (true);
// otherwise it is refused with the server's version beside it (false).
async function conflict(entry) {
  const res = await request('GET', '/api/period/' + encodeURIComponent(entry.periodId), { fresh: true });
  const now = await res.json();
  const etag = res.headers.get('ETag');
  const logs = now.period.logs || [];
  const same = logs.find((l) => l.id === entry.replaces.id);
  if (same && fields(same) === fields(entry.replaces)) {
    await put({ ...entry, ifMatch: etag });
    return true;
  }
  // Changed elsewhere, which gives it a new id: the newest log of its goal not there before.
  const seen = new Set(entry.seen || []);
  const other = same || [...logs].reverse().find((l) => l.goalId === entry.replaces.goalId && !seen.has(l.id)) || null;
  await put({ ...entry, state: 'refused', error: { code: 412, text: entry.error?.text }, theirs: { log: other, etag } });
  return false;
}

// An entry sent without the outbox, under its key all the same; failures are thrown.
async function sendNow(entry) {
  const headers = { 'Idempotency-Key': entry.key };
  if (entry.ifMatch) headers['If-Match'] = entry.ifMatch;
  const res = await request('PATCH', '/api/period/' + encodeURIComponent(entry.periodId), { json: entry.ops, headers });
  return { period: (await res.json()).period };
}

// Sends one entry: true when the run goes on to the next, false when it stops for now.
async function sendOne(entry) {
  try {
    const { period } = await sendNow(entry);
    await inStore('readwrite', (s) => s.delete(entry.seq));
    changed({ sent: entry, period });
    return true;
  } catch (err) {
    if (err instanceof ApiError && err.code === 409) {
      // Still waiting, its text shown; the run stops and goes again shortly.
      await put({ ...entry, error: { code: 409, text: err.message } });
      clearTimeout(later);
      later = setTimeout(flush, RUNNING_RETRY_MS);
      return false;
    }
    if (!(err instanceof ApiError) || !REFUSED.has(err.code)) throw err;
    if (err.code === 412 && entry.replaces) {
      entry.error = { code: 412, text: err.message };
      if (await conflict(entry)) return true;
    } else {
      await put({ ...entry, state: 'refused', error: { code: err.code, text: err.message } });
    }
    changed({ refused: entry });
    return true;
  }
}

// Sends the waiting entries in order; stops at the first that gets no answer (the server
// away: it goes on once the server answers again) or a server error.
async function run() {
  for (;;) {
    const next = (await entries()).find((e) => e.state === 'waiting');
    if (!next) return;
    try {
      if (!(await sendOne(next))) return;
    } catch (err) {
      if (!(err instanceof ApiError) || err.code !== 0) unreachable();
      return;
    }
  }
}

// One run at a time, in this page and across the pages of this browser (a Web Lock).
export function flush() {
  if (!user) return Promise.resolve();
  if (!running) {
    const go = () => run().catch(() => {});
    running = (navigator.locks ? navigator.locks.request('tidewren-outbox', go) : go()).finally(() => { running = null; });
    return running;
  }
  return running.then(() => flush());
}

// The user whose entries are shown and sent (none: logged out); their waiting ones go now.
export function setUser(id) {
  user = id || '';
  changed({});
  flush();
}

// Drops every entry of the current user (logging out).
export async function clearUser() {
  const mine = await entries();
  await inStore('readwrite', (s) => { for (const e of mine) s.delete(e.seq); return null; });
  changed({});
}

onReachable((up) => { if (up) flush(); });
