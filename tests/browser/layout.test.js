// Keyboard-only use and the phone width (360 px), with the phone screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { root, startServer, launchBrowser, watchedPage, waitForText, apiFromPage, registerThroughPage } from './harness.js';

const shots = process.env.SCREENSHOTS === '1' ? join(root, 'docs') : null;
let server, chromium;

before(async () => {
  server = await startServer();
  chromium = await launchBrowser();
});
after(async () => {
  await chromium?.close();
  server?.stop();
});

// Presses Tab until the focused element matches `check` (at most 40 times).
async function tabTo(page, check, what) {
  for (let i = 0; i < 40; i++) {
    await page.keyboard.press('Tab');
    if (await page.evaluate(check)) return;
  }
  throw new Error('Tab never reached ' + what);
}
const focusedText = (t) => new Function(`return (document.activeElement?.textContent || '').trim() === ${JSON.stringify(t)}`);
const focusedId = (id) => new Function(`return document.activeElement?.id === ${JSON.stringify(id)}`);

// A user with an activity and a period holding a goal and some logs, made through the API.
async function seed(page, name) {
  await registerThroughPage(page, server.base, name);
  const a = (await apiFromPage(page, 'POST', '/api/activity/', {
    name: 'Reading', icon: 'book', dailyBonus: 2,
    subActivities: [{ name: 'Book', unitName: 'pages', value: 1 }, { name: 'Paper', unitName: 'articles', value: 5 }],
  })).body.activity;
  const now = new Date();
  const p = (await apiFromPage(page, 'POST', '/api/period/', {
    name: 'This month', from: new Date(now.getFullYear(), now.getMonth(), 1).toISOString(),
    to: new Date(now.getFullYear(), now.getMonth() + 1, 0, 23, 59).toISOString(), tags: ['study'],
    goals: [{ activityId: a.id, pointCount: 300, subGoals: [{ name: 'Deep work', multiplier: 2 }] }],
  })).body.period;
  const logs = [];
  for (let d = 0; d < 6; d++) {
    const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() - d, 9);
    logs.push({ addLog: { goalId: p.goals[0].id, subActivityId: a.subActivities[d % 2].id, amount: 3 + d * 2, date: day.toISOString(),
      description: d % 3 ? '' : 'morning session', subGoalId: d === 1 ? p.goals[0].subGoals[0].id : '' } });
  }
  await apiFromPage(page, 'PATCH', '/api/period/' + p.id, logs);
  return p.id;
}

test('keyboard only: log in, open a period, log an entry, log out', async () => {
  const w = await watchedPage(chromium.browser);
  const { page } = w;
  const periodId = await seed(page, 'kim');
  await apiFromPage(page, 'POST', '/api/user/logout');
  await page.reload();
  await waitForText(page, 'h1', 'Log in');

  // The login page starts in the name field.
  await page.waitForFunction(focusedId('username'));
  await page.keyboard.type('kim');
  await page.keyboard.press('Tab');
  assert.ok(await page.evaluate(focusedId('password')), 'Tab goes from the user name to the password');
  await page.keyboard.type('secret12');
  await page.keyboard.press('Enter');
  await waitForText(page, 'h1', 'Periods');

  await tabTo(page, focusedText('This month'), 'the period link');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#l-goal');
  // Every control of the log form has a label.
  const unlabelled = await page.$$eval('input, select, button', (els) => els.filter((e) => {
    if (e.labels && e.labels.length) return false;
    return !(e.getAttribute('aria-label') || e.textContent.trim());
  }).map((e) => e.outerHTML));
  assert.deepEqual(unlabelled, []);
  const before = (await apiFromPage(page, 'GET', '/api/period/' + periodId)).body.period.logs.length;
  await tabTo(page, focusedId('l-amount'), 'the amount');
  await page.keyboard.type('4');
  await tabTo(page, focusedText('Log'), 'the Log button');
  // A visible focus ring on the focused control.
  assert.notEqual(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none');
  await page.keyboard.press('Enter');
  await waitForText(page, '.status', 'Logged');
  const after = (await apiFromPage(page, 'GET', '/api/period/' + periodId)).body.period.logs;
  assert.equal(after.length, before + 1);

  // The focus stays on the button, so Enter logs the same entry again.
  assert.ok(await page.evaluate(focusedText('Log')));

  await page.keyboard.down('Shift');
  await tabTo(page, focusedText('Log out'), 'Log out');
  await page.keyboard.up('Shift');
  await page.keyboard.press('Enter');
  await waitForText(page, 'h1', 'Log in');
  assert.deepEqual(w.problems, []);
  await page.close();
});

test('360 px wide: every page fits without sideways scrolling', async () => {
  const w = await watchedPage(chromium.browser, { width: 360, height: 740, deviceScaleFactor: 2, isMobile: true, hasTouch: true });
  const { page } = w;
  await page.goto(server.base + '/');
  await waitForText(page, 'h1', 'Log in');
  if (shots) { mkdirSync(shots, { recursive: true }); await page.screenshot({ path: join(shots, 'login-phone.png') }); }
  const periodId = await seed(page, 'lee');
  await page.reload();
  const activity = (await apiFromPage(page, 'GET', '/api/activity/')).body.activities[0].id;
  const pages = [
    ['periods', '#/periods', 'Periods'],
    ['period', `#/period/${periodId}`, 'This month'],
    ['period-edit', `#/period/${periodId}/edit`, 'Edit period'],
    ['activities', '#/activities', 'Activities'],
    ['activity', `#/activity/${activity}`, 'Edit activity'],
  ];
  for (const [name, hash, title] of pages) {
    await page.goto(server.base + '/' + hash);
    await waitForText(page, 'h1', title);
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 360, `${name} is ${width} px wide`);
    if (shots) await page.screenshot({ path: join(shots, `${name}-phone.png`), fullPage: true });
  }
  assert.deepEqual(w.problems, []);
  await page.close();
});

test('dark preference: the page follows it', async () => {
  const w = await watchedPage(chromium.browser);
  const { page } = w;
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
  await page.goto(server.base + '/');
  await waitForText(page, 'h1', 'Log in');
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(bg, 'rgb(20, 23, 27)');
  if (shots) await page.screenshot({ path: join(shots, 'login-dark.png') });
  assert.deepEqual(w.problems, []);
  await page.close();
});
