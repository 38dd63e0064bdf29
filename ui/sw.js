// The service worker: keeps this build of the client ("/" and its assets) for offline use and
// the last answer of each GET under /api/, answered when the server cannot be reached.
// "@VERSION@" and "@FILES@" are filled in when the client is embedded (src/ui/embed.cmake).
const VERSION = '@VERSION@';
const FILES = @FILES@;
const SHELL = 'tidewren-shell-' + VERSION;
const DATA = 'tidewren-data';
// A kept answer given for want of the network carries this header (the time it was kept).
const KEPT = 'Tidewren-Kept';

// A new build is fetched whole before it may take over; it waits while an older one still
// serves open pages, until a page asks it to take over ("activate"). The assets' URLs name
// their contents, so the ones the page already loaded come from the HTTP cache; "/" is
// revalidated.
self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(SHELL).then((c) => c.addAll(FILES.map((f) => new Request(f, { cache: f === '/' ? 'no-cache' : 'default' })))));
});
self.addEventListener('message', (event) => {
  if (event.data === 'activate') self.skipWaiting();
});
// Once in charge, the other builds' files go.
self.addEventListener('activate', (event) => {
  event.waitUntil((async () => {
    for (const name of await caches.keys()) {
      if (name.startsWith('tidewren-shell-') && name !== SHELL) await caches.delete(name);
    }
    await self.clients.claim();
  })());
});

async function shell(request) {
  const kept = await caches.match(request, { cacheName: SHELL }) || await caches.match(request);
  return kept || fetch(request);
}

// The network's answer, kept when it is a success; the kept one when the network fails.
async function data(request) {
  try {
    const answer = await fetch(request);
    if (answer.status === 200) {
      const copy = answer.clone();
      const headers = new Headers(copy.headers);
      headers.set(KEPT, new Date().toISOString());
      headers.delete('Content-Encoding');
      headers.delete('Content-Length');
      const body = await copy.blob();
      const cache = await caches.open(DATA);
      await cache.put(request, new Response(body, { status: 200, statusText: 'OK', headers }));
    }
    return answer;
  } catch (err) {
    const kept = await caches.match(request, { cacheName: DATA });
    if (kept) return kept;
    throw err;
  }
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (url.origin !== self.location.origin || request.method !== 'GET') return;
  if (request.mode === 'navigate' && url.pathname === '/') {
    event.respondWith(shell('/'));
  } else if (url.pathname.startsWith('/assets/')) {
    event.respondWith(shell(request));
  } else if (url.pathname.startsWith('/api/') && request.cache !== 'no-store' && url.pathname !== '/api/user/export') {
    event.respondWith(data(request));
  }
});
