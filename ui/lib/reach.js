// Whether the server answers: a request that got no answer marks it unreachable, and a probe
// of GET /api/user/ (a few seconds apart, at once when the browser is back online) marks it
// reachable again. Views subscribe to show a notice and clear network errors.
let reachable = true;
let timer = 0;
const listeners = new Set();

export const isReachable = () => reachable;
export function onReachable(fn) { listeners.add(fn); return () => listeners.delete(fn); }

function set(value) {
  if (reachable === value) return;
  reachable = value;
  for (const fn of listeners) fn(value);
}

async function probe(wait) {
  timer = 0;
  try {
    await fetch('/api/user/', { credentials: 'same-origin', cache: 'no-store' });
    set(true);
  } catch {
    timer = setTimeout(() => probe(Math.min(wait * 2, 15000)), wait);
  }
}

// A request got no answer: probe until the server answers again.
export function unreachable() {
  set(false);
  if (!timer) timer = setTimeout(() => probe(2000), 1000);
}
addEventListener('online', () => { if (!reachable) { clearTimeout(timer); probe(2000); } });

// Resolves once the server answers again (at once when it does now).
export function whenReachable() {
  if (reachable) return Promise.resolve();
  return new Promise((resolve) => {
    const off = onReachable((up) => { if (up) { off(); resolve(); } });
  });
}
