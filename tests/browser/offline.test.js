// The client offline, against the real binary: entries logged with the network off or the
// server killed wait in the outbox over a reload and are stored exactly once each, with the
// server's scores, once it answers again; refused ones can be fixed or discarded; an edit
// made offline that meets a newer version shows both; a new build takes over cleanly; the
// app is installable.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  root, startServer, launchBrowser, watchedPage, waitForText, typeInto, apiFromPage, clickText, registerThroughPage,
} from './harness.js';
import { setOffline, whenControlled } from './network.js';
import { startBuilds } from './builds.js';

let server, chromium;
before(async () => {
  server = await startServer();
  chromium = await launchBrowser();
});
after(async () => {
  await chromium?.close();
  server?.stop();
});

const DAY = 86400000;
const shots = process.env.SCREENSHOTS === '1' ? join(root, 'docs') : null;

// With SCREENSHOTS=1, the whole page into docs/.
async function shot(page, name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
}

// A user with an activity (10 points per km, a daily bonus of 5) and a current period with a
// goal for it, the period page open and controlled by the service worker.
async function seed(w, name) {
  const { page } = w;
  await registerThroughPage(page, server.base, name);
  const a = (await apiFromPage(page, 'POST', '/api/activity/', {
    name: 'Running', dailyBonus: 5, subActivities: [{ name: 'Jog', unitName: 'km', value: 10 }],
  })).body.activity;
  const now = Date.now();
  const p = (await apiFromPage(page, 'POST', '/api/period/', {
    name: 'Spring', from: new Date(now - 5 * DAY).toISOString(), to: new Date(now + 5 * DAY).toISOString(), tags: [],
    goals: [{ activityId: a.id, pointCount: 500, subGoals: [] }],
  })).body.period;
  await page.goto(`${server.base}/#/period/${p.id}`);
  await page.reload();
  await waitForText(page, 'h1', 'Spring');
  await whenControlled(page);
  // The period page has been read once under the worker: its answer is kept.
  await page.reload();
  await waitForText(page, 'h1', 'Spring');
  return p.id;
}

// Logs `amount` km through the form; resolves once the form says what became of it.
async function logEntry(page, amount, outcome) {
  await typeInto(page, '#l-amount', String(amount));
  await page.click('button.big');
  await waitForText(page, '.logform .status', outcome);
}

const waitingAmounts = (page) => page.$$eval('.pending li[data-state=waiting] .what', (l) => l.map((e) => e.textContent));

// The period's logs as the server stored them.
async function stored(page, id) {
  const { body } = await apiFromPage(page, 'GET', '/api/period/' + id);
  return body.period.logs;
}

// The page shows the server's scores: the period's total and each log's.
async function pageShowsServerScores(page, logs) {
  const sum = logs.reduce((s, l) => s + l.score.total, 0);
  await page.waitForFunction((t) => document.querySelector('#score-sum')?.textContent === String(t), { timeout: 15000 }, sum);
  const shown = await page.$$eval('.logs li[data-id]', (l) => l.map((e) => [e.dataset.id, Number(e.querySelector('.num strong').textContent)]));
  assert.deepEqual(new Map(shown), new Map(logs.map((l) => [l.id, l.score.total])));
}

// Once the outbox is empty: the server holds the entries of 1 to 5 km exactly once each,
// scored in the order they were made (the day's first with the bonus), as the page shows.
async function fiveStoredOnce(page, id, timeout) {
  await page.waitForFunction(() => !document.querySelector('.pending'), { timeout });
  const logs = await stored(page, id);
  assert.deepEqual(logs.map((l) => l.amount), [1, 2, 3, 4, 5]);
  assert.deepEqual(logs.map((l) => l.score.total), [15, 20, 30, 40, 50]);
  await pageShowsServerScores(page, logs);
}

test('five entries logged offline wait over an offline reload, then are stored once each with the server\'s scores', async () => {
  const w = await watchedPage(chromium.browser);
  const { page } = w;
  const id = await seed(w, 'off');
  await setOffline(w, true);
  for (const km of [1, 2, 3, 4, 5]) await logEntry(page, km, 'waiting to be sent');

  await page.reload();
  await waitForText(page, 'h1', 'Spring');
  await page.waitForSelector('#kept');  // the period as last seen, from the worker
  assert.deepEqual(await waitingAmounts(page), [1, 2, 3, 4, 5].map((km) => `Running · Jog: ${km} km`));
  const times = await page.$$eval('.pending li .muted', (l) => l.length);
  assert.ok(times >= 5, 'each waiting entry shows its local time');
  await shot(page, 'offline-desktop');

  await setOffline(w, false);
  await fiveStoredOnce(page, id, 15000);
  assert.deepEqual(w.problems, []);
  await page.close();
});

test('the server killed mid-way and restarted: the entries made meanwhile are stored once each, also after a reload', async () => {
  const w = await watchedPage(chromium.browser);
  const { page } = w;
  const id = await seed(w, 'kill');
  await logEntry(page, 1, 'Logged 1 km: 15 points');
  await logEntry(page, 2, 'Logged 2 km: 20 points');
  await clickText(page, 'nav a', 'Periods');  // seen once: its answer is kept
  await page.waitForSelector('li[data-id][data-score="35"]');
  await clickText(page, 'a', 'Spring');
  await waitForText(page, 'h1', 'Spring');
  w.expectServerDown();
  await server.kill();
  try {
    for (const km of [3, 4, 5]) await logEntry(page, km, 'waiting to be sent');
    // A start with the server still away: the shell and the data come from the worker, the
    // periods with their last known scores too.
    await page.reload();
    await waitForText(page, 'h1', 'Spring');
    assert.equal((await waitingAmounts(page)).length, 3);
    await clickText(page, 'nav a', 'Periods');
    await page.waitForSelector('li[data-id][data-score="35"]');
    await waitForText(page, '.offline', 'does not answer');
    await clickText(page, 'a', 'Spring');
    await waitForText(page, 'h1', 'Spring');
  } finally {
    // The later tests need the server, whatever became of this one.
    await server.restart();
  }
  await fiveStoredOnce(page, id, 30000);
  assert.deepEqual(w.problems, []);
  await page.close();
});

test('an entry edited offline while another device changed it shows both versions; keeping mine stores it', async () => {
  const w = await watchedPage(chromium.browser);
  const { page } = w;
  const id = await seed(w, 'edit');
  await logEntry(page, 2, 'Logged 2 km: 25 points');
  const [log] = await stored(page, id);

  await setOffline(w, true);
  await clickText(page, 'button', 'Edit');
  await typeInto(page, `#e-amount-${log.id}`, '7');
  await clickText(page, 'button', 'Save entry');
  await waitForText(page, '.pending li[data-state=waiting] .what', 'Change: Running · Jog: 7 km');

  // Another device (a login of its own) changes the same entry meanwhile.
  const other = await watchedPage(chromium.browser);
  await other.page.goto(server.base + '/');
  await apiFromPage(other.page, 'POST', '/api/user/login', { username: 'edit', password: 'secret12' });
  const changed = { ...log, amount: 4, score: undefined };
  assert.equal((await apiFromPage(other.page, 'PATCH', '/api/period/' + id, [{ removeLog: log.id }, { addLog: changed }])).status, 200);
  await other.page.close();

  w.expectApiError(412);
  await setOffline(w, false);
  await waitForText(page, '.pending li[data-state=refused] .error', 'The record has changed since it was read', 15000);
  assert.match(await page.$eval('.conflict .mine', (e) => e.textContent), /^Running · Jog: 7 km · /);
  assert.match(await page.$eval('.conflict .theirs', (e) => e.textContent), /^Running · Jog: 4 km · /);
  await shot(page, 'conflict-desktop');
  // Nothing was changed by the refused edit.
  assert.deepEqual((await stored(page, id)).map((l) => l.amount), [4]);

  await clickText(page, 'button', 'Keep mine');
  await page.waitForFunction(() => !document.querySelector('.pending'), { timeout: 20000 });
  const logs = await stored(page, id);
  assert.deepEqual(logs.map((l) => l.amount), [7]);
  await pageShowsServerScores(page, logs);
  assert.deepEqual(w.problems, []);
  await page.close();
});

test('entries refused when sent show the API\'s text: one fixed is stored once, one discarded is gone', async () => {
  const w = await watchedPage(chromium.browser);
  const { page } = w;
  const id = await seed(w, 'refused');
  const before = (await apiFromPage(page, 'GET', '/api/period/' + id)).body.period;
  const activity = (await apiFromPage(page, 'GET', '/api/activity/')).body.activities[0];
  await setOffline(w, true);
  await logEntry(page, 3, 'waiting to be sent');
  await logEntry(page, 4, 'waiting to be sent');

  // Another device replaces the goal meanwhile: both entries name a goal that is gone.
  const other = await watchedPage(chromium.browser);
  await other.page.goto(server.base + '/');
  await apiFromPage(other.page, 'POST', '/api/user/login', { username: 'refused', password: 'secret12' });
  const replaced = await apiFromPage(other.page, 'PATCH', '/api/period/' + id,
    [{ removeGoal: before.goals[0].id }, { addGoal: { activityId: activity.id, pointCount: 100, subGoals: [] } }]);
  assert.equal(replaced.status, 200);
  const goal = replaced.body.period.goals[0].id;
  await other.page.close();

  w.expectApiError(404);
  w.expectApiError(404);
  await setOffline(w, false);
  await page.waitForFunction(() => document.querySelectorAll('.pending li[data-state=refused]').length === 2, { timeout: 15000 });
  assert.deepEqual(await page.$$eval('.pending li .error', (l) => l.map((e) => e.textContent)), ['Goal not found', 'Goal not found']);
  const [first, second] = await page.$$eval('.pending li', (l) => l.map((e) => e.dataset.seq));

  await clickText(page, `.pending li[data-seq="${first}"] button`, 'Fix');
  await page.select(`#fix-goal-${first}`, goal);
  await page.select(`#fix-sub-${first}`, activity.subActivities[0].id);
  await clickText(page, 'button', 'Send again');
  await page.waitForFunction((s) => !document.querySelector(`.pending li[data-seq="${s}"]`), { timeout: 20000 }, first);
  await clickText(page, `.pending li[data-seq="${second}"] button`, 'Discard');
  await page.waitForFunction(() => !document.querySelector('.pending'), { timeout: 15000 });

  const logs = await stored(page, id);
  assert.deepEqual(logs.map((l) => [l.goalId, l.amount, l.score.total]), [[goal, 3, 35]]);
  await pageShowsServerScores(page, logs);
  assert.deepEqual(w.problems, []);
  await page.close();
});

test('logging out with entries unsent warns first, then drops them and the kept answers', async () => {
  const w = await watchedPage(chromium.browser);
  const { page } = w;
  await seed(w, 'leave');
  await setOffline(w, true);
  await logEntry(page, 3, 'waiting to be sent');
  await clickText(page, 'button', 'Log out');
  await waitForText(page, '.confirm', '1 entry of this account has not been sent yet');
  await clickText(page, 'button', 'Stay logged in');
  assert.equal((await waitingAmounts(page)).length, 1);
  await clickText(page, 'button', 'Log out');
  await clickText(page, 'button', 'Log out and drop them');
  await waitForText(page, 'h1', 'Log in');
  const left = await page.evaluate(() => new Promise((resolve, reject) => {
    const r = indexedDB.open('tidewren');
    r.onsuccess = () => {
      const all = r.result.transaction('outbox').objectStore('outbox').getAll();
      all.onsuccess = () => { r.result.close(); resolve(all.result.length); };
      all.onerror = () => reject(all.error);
    };
  }));
  assert.equal(left, 0);
  assert.deepEqual(await page.evaluate(async () => (await caches.keys()).filter((k) => !k.startsWith('tidewren-shell-'))), []);
  assert.deepEqual(w.problems, []);
  await page.close();
});

test('installable: the manifest, its icons and the worker satisfy the browser', async () => {
  // In the browser's own profile: nothing installs from an incognito context.
  const w = await watchedPage(chromium.browser, undefined, { incognito: false });
  const { page } = w;
  await page.goto(server.base + '/');
  await whenControlled(page);
  const cdp = await page.createCDPSession();
  const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
  assert.deepEqual(installabilityErrors, []);
  const { url, errors } = await cdp.send('Page.getAppManifest');
  assert.match(url, /\/assets\/[0-9a-f]{16}\/manifest\.webmanifest$/);
  assert.deepEqual(errors, []);
  assert.deepEqual(w.problems, []);
  await page.close();
});

test('a new build installs beside the old one, which keeps working whole, and takes over on Reload now', async () => {
  const builds = await startBuilds(server);
  const [first, next] = builds.versions;
  const w = await watchedPage(chromium.browser);
  const { page } = w;
  try {
    await registerThroughPage(page, builds.base, 'builds');
    await page.reload();
    await waitForText(page, 'h1', 'Periods');
    await whenControlled(page);
    const shells = () => page.evaluate(async () => (await caches.keys()).filter((k) => k.startsWith('tidewren-shell-')));
    assert.deepEqual(await shells(), [`tidewren-shell-${first}`]);

    builds.second();
    await page.evaluate(async () => (await navigator.serviceWorker.getRegistration()).update());
    await page.waitForSelector('#update-now', { timeout: 20000 });
    // Until it takes over, the open page is build 1 whole: a module it had not loaded yet
    // (gone from the server) comes from its kept files.
    await clickText(page, 'nav a', 'Account');
    await waitForText(page, 'h1', 'Your account');

    await page.click('#update-now');
    await page.waitForFunction((v) => document.querySelector('script[type=module]')?.src.includes(`/assets/${v}/`), { timeout: 20000 }, next);
    await waitForText(page, 'h1', 'Your account');
    assert.deepEqual(await shells(), [`tidewren-shell-${next}`]);
    // Build 2 opens offline too.
    await setOffline(w, true);
    await page.reload();
    await waitForText(page, 'h1', 'Your account');
    await setOffline(w, false);
    assert.deepEqual(w.problems, []);
  } finally {
    await page.close();
    builds.close();
  }
});
