// The network switched off and on for a page of watchedPage and for the service worker of its
// origin too (a page's own emulation does not reach the worker's requests). The worker's
// emulation lasts as long as its CDP session, so that stays open while offline.
const sessions = new WeakMap();

export async function setOffline(w, offline) {
  await w.setOffline(offline);
  for (const s of sessions.get(w) || []) {
    await s.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    await s.detach();
  }
  sessions.delete(w);
  if (!offline) return;
  const origin = new URL(w.page.url()).origin;
  const workers = w.page.browserContext().targets().filter((t) => t.type() === 'service_worker' && t.url().startsWith(origin));
  const open = [];
  for (const t of workers) {
    const s = await t.createCDPSession();
    await s.send('Network.enable');
    await s.send('Network.emulateNetworkConditions', { offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    open.push(s);
  }
  sessions.set(w, open);
}

// Resolves once the page is controlled by an active service worker.
export async function whenControlled(page) {
  await page.waitForFunction(() => navigator.serviceWorker.controller && navigator.serviceWorker.controller.state === 'activated', { timeout: 20000 });
}
