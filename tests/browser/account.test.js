// The account page in headless Chromium against the real binary: tokens (the secret shown
// once), the export downloaded and imported into another user, the password, the logins and
// removing the account, each checked against what the API then answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { root, startServer, launchBrowser, watchedPage, waitForText, apiFromPage, clickText } from './harness.js';

// Screenshots only of the whole page, with its list of logins.
let shots = process.env.SCREENSHOTS === '1' ? join(root, 'docs') : null;
let server, chromium, files;
// Whether the server has the password, logins and removal routes: GET /api/user/sessions
// without a session answers 401 when it does, the plain 404 of no route when it does not.
let accountRoutes = false;
const needsAccountRoutes = (t) => {
  if (accountRoutes) return false;
  t.skip('the server has no /api/user/sessions route');
  return true;
};

before(async () => {
  server = await startServer();
  chromium = await launchBrowser();
  files = mkdtempSync(join(tmpdir(), 'tidewren-files-'));
  const probe = await fetch(server.base + '/api/user/sessions');
  accountRoutes = probe.status !== 404;
  if (!accountRoutes) shots = null;
});
after(async () => {
  await chromium?.close();
  server?.stop();
  if (files) rmSync(files, { recursive: true, force: true });
});

const localDate = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;

// A fresh browser context logged in as `name` (registered first when `register`), on the login page's origin.
async function userPage(name, password = 'secret12', { register = true, viewport } = {}) {
  const w = await watchedPage(chromium.browser, viewport);
  await w.page.goto(server.base + '/');
  await w.page.waitForSelector('h1');
  if (register) assert.equal((await apiFromPage(w.page, 'POST', '/api/user/register', { username: name, password })).status, 200);
  assert.equal((await apiFromPage(w.page, 'POST', '/api/user/login', { username: name, password })).status, 200);
  return w;
}

// Loads the account page afresh; without the session routes its list of logins answers 404.
async function openAccount(w) {
  if (!accountRoutes) w.expectApiError(404);
  await w.page.goto('about:blank');
  await w.page.goto(server.base + '/#/account');
  await waitForText(w.page, 'h1', 'Your account');
  await w.page.waitForSelector(accountRoutes ? '[data-current="true"]' : '#sessions-h ~ .error');
}


const bearer = (token) => fetch(server.base + '/api/user/', { headers: { Authorization: 'Bearer ' + token } });
const mainText = (page) => page.$eval('main', (m) => m.textContent);

test('tokens: made by keyboard, the secret shown once and copied, listed without it after a reload, revoked', async () => {
  const w = await userPage('tia');
  const { page } = w;
  await page.browserContext().overridePermissions(server.base, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
  await openAccount(w);

  const hostile = '<img src=x onerror="window.hacked=1">&amp; nightly';
  await page.focus('#t-name');
  await page.keyboard.type(hostile);
  await page.keyboard.press('Enter');
  await page.waitForSelector('#t-secret');
  const secret = await page.$eval('#t-secret', (e) => e.value);
  assert.match(secret, /^twp_/);
  assert.ok(await page.evaluate(() => document.activeElement?.id === 't-secret'), 'the secret takes the focus');
  assert.match(await mainText(page), /you will not see it again/);
  await clickText(page, 'button', 'Copy');
  await waitForText(page, '.secret [role=status]', 'Copied.');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), secret);
  // The name is text: no element was made from it.
  assert.equal(await page.$$eval('ul[aria-label="Your tokens"] li.item strong', (s) => s.map((e) => e.textContent).join('|')), hostile);
  assert.equal(await page.$('ul[aria-label="Your tokens"] li.item img'), null);
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  assert.equal((await (await bearer(secret)).json()).user.name, 'tia');

  if (!accountRoutes) w.expectApiError(404);
  await page.reload();
  await page.waitForSelector('li.item[data-id]');
  assert.equal(await page.$('#t-secret'), null);
  assert.ok(!(await page.content()).includes(secret), 'the secret is gone after a reload');
  const listed = (await apiFromPage(page, 'GET', '/api/user/tokens')).body.tokens;
  assert.deepEqual(listed.map((t) => [t.name, t.expires]), [[hostile, null]]);
  assert.ok(!JSON.stringify(listed).includes(secret));

  // One with an expiry: the end of the chosen local day.
  const next = new Date(Date.now() + 30 * 86400000);
  await page.type('#t-name', 'monthly');
  await page.$eval('#t-expires', (el, v) => { el.value = v; el.dispatchEvent(new Event('input', { bubbles: true })); }, localDate(next));
  await clickText(page, 'button', 'Make token');
  await page.waitForSelector('#t-secret');
  if (shots) await page.screenshot({ path: join(shots, 'account-desktop.png'), fullPage: true });
  const expires = (await apiFromPage(page, 'GET', '/api/user/tokens')).body.tokens[1].expires;
  assert.equal(localDate(new Date(expires)), localDate(next));
  await clickText(page, 'button', 'I have copied it');
  await page.waitForFunction(() => !document.querySelector('#t-secret'));

  // Revoking asks once more; "Keep it" keeps it.
  await page.click(`li.item[data-id="${listed[0].id}"] button`);
  await clickText(page, 'button', 'Keep it');
  await page.click(`li.item[data-id="${listed[0].id}"] button`);
  await clickText(page, 'button', 'Yes, revoke it');
  await page.waitForFunction((id) => !document.querySelector(`li.item[data-id="${id}"]`), {}, listed[0].id);
  assert.deepEqual((await apiFromPage(page, 'GET', '/api/user/tokens')).body.tokens.map((t) => t.name), ['monthly']);
  assert.equal((await bearer(secret)).status, 401);
  assert.deepEqual(w.problems, []);
});

// An activity with two sub-activities and a period with a goal, a sub-goal and four logs.
async function seed(page) {
  const a = (await apiFromPage(page, 'POST', '/api/activity/', {
    name: 'Swim', icon: 'wave', dailyBonus: 3,
    subActivities: [{ name: 'Crawl', unitName: 'lengths', value: 2 }, { name: 'Back', unitName: 'lengths', value: 1 }],
  })).body.activity;
  const now = new Date();
  const p = (await apiFromPage(page, 'POST', '/api/period/', {
    name: 'Pool', from: new Date(now.getFullYear(), now.getMonth(), now.getDate() - 5).toISOString(),
    to: new Date(now.getFullYear(), now.getMonth(), now.getDate() + 5).toISOString(), tags: ['water'],
    goals: [{ activityId: a.id, pointCount: 100, subGoals: [{ name: 'Race', multiplier: 2 }] }],
  })).body.period;
  const logs = [0, 0, 1, 2].map((d, i) => ({ addLog: {
    goalId: p.goals[0].id, subActivityId: a.subActivities[i % 2].id, amount: 4 + i, description: i ? '' : 'first',
    date: new Date(now.getFullYear(), now.getMonth(), now.getDate() - d, 8 + i).toISOString(),
    subGoalId: i === 3 ? p.goals[0].subGoals[0].id : '' } }));
  // One request each: two logs of a day added together would both earn the daily bonus,
  // which scoring the imported period anew gives to the first only.
  for (const log of logs) assert.equal((await apiFromPage(page, 'PATCH', '/api/period/' + p.id, [log])).status, 200);
}

// What a user holds, without the IDs the import gives anew.
async function holdings(page) {
  const activities = (await apiFromPage(page, 'GET', '/api/activity/')).body.activities;
  const periods = [];
  for (const p of (await apiFromPage(page, 'GET', '/api/period/')).body.periods) {
    const full = (await apiFromPage(page, 'GET', '/api/period/' + p.id)).body.period;
    periods.push({
      name: full.name, from: full.from, to: full.to, tags: full.tags,
      goals: full.goals.map((g) => [g.pointCount, g.subGoals.map((s) => [s.name, s.multiplier])]),
      logs: full.logs.map((l) => [l.subActivityId, l.amount, l.date, l.description, l.score.total, !!l.subGoalId]),
    });
  }
  return {
    activities: activities.map((a) => [a.name, a.icon, a.dailyBonus, a.subActivities.map((s) => [s.id, s.name, s.unitName, s.value])]),
    periods,
  };
}

test('export as a download, imported from that file into a second user; a bad file shows its error', async () => {
  const w = await userPage('exa');
  const { page } = w;
  await seed(page);
  await page.browserContext().setDownloadBehavior({ policy: 'allow', downloadPath: files });
  await openAccount(w);
  await clickText(page, 'button', 'Download export');
  const name = `tidewren-export-${localDate(new Date())}.json`;
  await waitForText(page, '[role=status]', `Downloaded ${name}.`);
  const deadline = Date.now() + 5000;
  while (!readdirSync(files).includes(name)) {
    assert.ok(Date.now() < deadline, 'no download: ' + readdirSync(files).join(', '));
    await new Promise((r) => setTimeout(r, 20));
  }
  const doc = JSON.parse(readFileSync(join(files, name), 'utf8'));
  assert.equal(doc.format, 'tidewren-export');
  assert.deepEqual([doc.activities.length, doc.periods.length, doc.periods[0].logs.length], [1, 1, 4]);

  const w2 = await userPage('imo');
  await openAccount(w2);
  const input = await w2.page.$('#import-file');
  await input.uploadFile(join(files, name));
  await clickText(w2.page, 'button', 'Import');
  await waitForText(w2.page, '[role=status]', `Imported 1 activity and 1 period from ${name}.`);
  assert.deepEqual(await holdings(w2.page), await holdings(page));

  const bad = join(files, 'other.json');
  writeFileSync(bad, '{"format":"other","version":1}');
  await input.uploadFile(bad);
  w2.expectApiError(400);
  await clickText(w2.page, 'button', 'Import');
  await waitForText(w2.page, '#port-h ~ form .error', 'Unknown export format: "other"');
  assert.equal((await holdings(w2.page)).periods.length, 1, 'nothing more was stored');
  assert.deepEqual(w.problems, []);
  assert.deepEqual(w2.problems, []);
});

test('360 px wide: the account page with a new token fits without sideways scrolling, every control labelled', async () => {
  const w = await userPage('pho', 'secret12', { viewport: { width: 360, height: 740, deviceScaleFactor: 2, isMobile: true, hasTouch: true } });
  const { page } = w;
  await openAccount(w);
  await page.type('#t-name', 'the nightly upload of the step counter');
  await clickText(page, 'button', 'Make token');
  await page.waitForSelector('#t-secret');
  const width = await page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(width <= 360, `the account page is ${width} px wide`);
  // Every control has a label.
  const unlabelled = await page.$$eval('main input, main button', (els) => els.filter((e) =>
    !(e.labels && e.labels.length) && !(e.getAttribute('aria-label') || e.textContent.trim())).map((e) => e.outerHTML));
  assert.deepEqual(unlabelled, []);
  if (shots) {
    mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: join(shots, 'account-phone.png'), fullPage: true });
  }
  assert.deepEqual(w.problems, []);
});

test('change password: a wrong one shows the text, then the old one fails, the new one works, other logins end', async (t) => {
  if (needsAccountRoutes(t)) return;
  const w = await userPage('pia', 'old-secret');
  const other = await userPage('pia', 'old-secret', { register: false });
  const { page } = w;
  await openAccount(w);
  await page.type('#pw-current', 'not-the-password');
  await page.type('#pw-new', 'new-secret');
  w.expectApiError(403);
  await clickText(page, 'button', 'Change password');
  await waitForText(page, '#password-h ~ form .error', 'Wrong password');
  assert.equal(await page.$eval('#pw-new', (e) => e.value), 'new-secret', 'the form keeps its values');

  await page.click('#pw-current', { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.type('#pw-current', 'old-secret');
  await clickText(page, 'button', 'Change password');
  await waitForText(page, '#password-h ~ form [role=status]', 'Password changed.');
  assert.equal((await apiFromPage(page, 'GET', '/api/activity/')).status, 200, 'this login stays');
  other.expectApiError(401);
  assert.equal((await apiFromPage(other.page, 'GET', '/api/activity/')).status, 401, 'the other login ended');
  await page.waitForFunction(() => document.querySelectorAll('[data-handle]').length === 1);

  await clickText(page, 'header button', 'Log out');
  await waitForText(page, 'h1', 'Log in');
  w.expectApiError(403);
  assert.equal((await apiFromPage(page, 'POST', '/api/user/login', { username: 'pia', password: 'old-secret' })).status, 403);
  await page.type('#username', 'pia');
  await page.type('#password', 'new-secret');
  await page.click('button[type=submit]');
  await waitForText(page, 'h1', 'Your account');
  assert.deepEqual(w.problems, []);
  assert.deepEqual(other.problems, []);
});

test('logins: this device marked, ending one, then everywhere else', async (t) => {
  if (needsAccountRoutes(t)) return;
  const others = [await userPage('sol'), await userPage('sol', 'secret12', { register: false }), await userPage('sol', 'secret12', { register: false })];
  const w = others.shift();
  const { page } = w;
  await openAccount(w);
  await page.waitForFunction(() => document.querySelectorAll('[data-handle]').length === 3);
  assert.equal(await page.$$eval('[data-current="true"]', (l) => l.length), 1);
  await waitForText(page, '[data-current="true"]', 'This device');
  const listed = (await apiFromPage(page, 'GET', '/api/user/sessions')).body.sessions;
  assert.deepEqual(listed.map((s) => s.current), [true, false, false]);
  const oldest = listed[1];
  await page.click(`[data-handle="${oldest.handle}"] button`);
  await waitForText(page, '#sessions-h ~ [role=status]', 'Ended the session.');
  await page.waitForFunction(() => document.querySelectorAll('[data-handle]').length === 2);
  // The list is oldest first: the first of the other logins ended, the second stays.
  others[0].expectApiError(401);
  assert.equal((await apiFromPage(others[0].page, 'GET', '/api/activity/')).status, 401);
  assert.equal((await apiFromPage(others[1].page, 'GET', '/api/activity/')).status, 200);
  others.shift();

  await clickText(page, 'button', 'Log out everywhere else');
  await waitForText(page, '#sessions-h ~ [role=status]', 'Ended 1 other session.');
  await page.waitForFunction(() => document.querySelectorAll('[data-handle]').length === 1);
  others[0].expectApiError(401);
  assert.equal((await apiFromPage(others[0].page, 'GET', '/api/activity/')).status, 401);
  assert.equal((await apiFromPage(page, 'GET', '/api/activity/')).status, 200);
  assert.deepEqual(w.problems, []);
});

test('removing the account: a wrong password removes nothing, the right one leads to the login page', async (t) => {
  if (needsAccountRoutes(t)) return;
  const w = await userPage('rho');
  const { page } = w;
  await seed(page);
  await openAccount(w);
  await page.type('#rm-password', 'wrong-one');
  w.expectApiError(403);
  await clickText(page, 'button', 'Remove my account for good');
  await waitForText(page, '#remove-h ~ form .error', 'Wrong password');
  assert.equal((await apiFromPage(page, 'GET', '/api/activity/')).body.activities.length, 1);

  await page.click('#rm-password', { clickCount: 3 });
  await page.keyboard.press('Backspace');
  await page.type('#rm-password', 'secret12');
  await clickText(page, 'button', 'Remove my account for good');
  await waitForText(page, 'h1', 'Log in');
  await waitForText(page, '.notice', 'Your account was removed.');
  w.expectApiError(403);
  assert.equal((await apiFromPage(page, 'POST', '/api/user/login', { username: 'rho', password: 'secret12' })).status, 403);
  // The name is free again, and the new account starts empty.
  assert.equal((await apiFromPage(page, 'POST', '/api/user/register', { username: 'rho', password: 'another1' })).status, 200);
  assert.equal((await apiFromPage(page, 'POST', '/api/user/login', { username: 'rho', password: 'another1' })).status, 200);
  assert.deepEqual((await apiFromPage(page, 'GET', '/api/activity/')).body, {});
  assert.deepEqual(w.problems, []);
});
