// The service worker seen from the page: it is registered at start, a newer build of the
// client waiting to take over is announced (onUpdate) and takes over when asked (update, which
// reloads the page once it has), and the answers it keeps can be dropped (forgetData).
const DATA = 'tidewren-data';
// A kept answer, given for want of the network, names the time it was kept in this header.
export const KEPT = 'Tidewren-Kept';

let registration = null;
let waiting = null;
const listeners = new Set();

function announce(worker) {
  waiting = worker;
  for (const fn of listeners) fn(true);
}

// Calls `fn(true)` once a newer build has been installed and waits; returns the unsubscribe.
export function onUpdate(fn) {
  listeners.add(fn);
  if (waiting) fn(true);
  return () => listeners.delete(fn);
}

// The waiting build takes over, and the page reloads into it.
export function update() {
  if (!waiting) return;
  navigator.serviceWorker.addEventListener('controllerchange', () => location.reload(), { once: true });
  waiting.postMessage('activate');
}

// Asks the server for a newer build now (the browser also does on each start).
export function checkForUpdate() {
  registration?.update().catch(() => { /* no network: later */ });
}

// Registers the worker once the page has loaded, so that its first fetch of the client (what
// the page has not loaded yet) comes after what the page needs.
export async function start() {
  if (!('serviceWorker' in navigator)) return;
  if (document.readyState !== 'complete') await new Promise((r) => addEventListener('load', r, { once: true }));
  try {
    registration = await navigator.serviceWorker.register('/sw.js', { scope: '/' });
  } catch {
    return;  // no worker (a private window, a browser that refuses): the client works online
  }
  const watch = (worker) => {
    worker.addEventListener('statechange', () => {
      if (worker.state === 'installed' && navigator.serviceWorker.controller) announce(worker);
    });
  };
  if (registration.waiting && navigator.serviceWorker.controller) announce(registration.waiting);
  if (registration.installing) watch(registration.installing);
  registration.addEventListener('updatefound', () => watch(registration.installing));
}

// Drops every kept answer of the API (on logging out, or when another user logs in).
export async function forgetData() {
  if ('caches' in self) await caches.delete(DATA);
}

// The time an answer was kept, when it is a kept one given for want of the network.
export function keptAt(res) {
  const at = res.headers.get(KEPT);
  return at ? new Date(at) : null;
}
