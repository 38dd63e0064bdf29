// The web client in headless Chromium against the real binary: the main flows a person goes
// through, checked against what the API computed, with screenshots of the main pages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  root, startServer, launchBrowser, watchedPage, waitForText, setValue, typeInto, apiFromPage,
  clickText as clickOn,
} from './harness.js';

const shots = process.env.SCREENSHOTS === '1' ? join(root, 'docs') : null;
let server, chromium, w, page;

const localDate = (d) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
const today = new Date();
const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1, 10, 0);
const tomorrow = new Date(today.getFullYear(), today.getMonth(), today.getDate() + 1);

async function shot(name) {
  if (!shots) return;
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
}
async function heading(text) {
  try {
    await waitForText(page, 'h1', text);
  } catch (e) {
    const seen = await page.evaluate(() => [document.querySelector('h1')?.textContent, document.querySelector('.error')?.textContent]);
    throw new Error(`no heading "${text}": the page shows ${JSON.stringify(seen)}`);
  }
}
function clickText(selector, text) { return clickOn(page, selector, text); }
function noProblems() { assert.deepEqual(w.problems, [], 'console errors or CSP violations'); }

before(async () => {
  server = await startServer();
  chromium = await launchBrowser();
  w = await watchedPage(chromium.browser);
  page = w.page;
});
after(async () => {
  await chromium?.close();
  server?.stop();
});

let periodId;

test('register, then an activity with two sub-activities', async () => {
  await page.goto(server.base + '/');
  await heading('Log in');
  await shot('login-desktop');
  await clickText('button', 'New here? Create an account');
  await heading('Create an account');
  await page.type('#username', 'ann');
  await page.type('#password', 'secret12');
  await page.click('button[type=submit]');
  await heading('Periods');

  await clickText('nav a', 'Activities');
  await heading('Activities');
  await clickText('a', 'New activity');
  await heading('New activity');
  await page.type('#a-name', 'Running');
  await page.type('#a-icon', 'run');
  await typeInto(page, '#a-bonus', '5');
  await page.type('#s-name-0', 'Jog');
  await page.type('#s-unit-0', 'km');
  await typeInto(page, '#s-value-0', '10');
  await clickText('button', 'Add sub-activity');
  await page.waitForSelector('#s-name-1');
  await page.type('#s-name-1', 'Sprint');
  await page.type('#s-unit-1', 'km');
  await typeInto(page, '#s-value-1', '25');
  await clickText('button', 'Create');
  await heading('Edit activity');
  await shot('activity-desktop');
  const { body } = await apiFromPage(page, 'GET', '/api/activity/');
  assert.equal(body.activities.length, 1);
  const a = body.activities[0];
  assert.deepEqual([a.name, a.icon, a.dailyBonus], ['Running', 'run', 5]);
  assert.deepEqual(a.subActivities.map((s) => [s.name, s.unitName, s.value]), [['Jog', 'km', 10], ['Sprint', 'km', 25]]);
  noProblems();
});

test('a period with a goal and a sub-goal', async () => {
  await clickText('nav a', 'Periods');
  await heading('Periods');
  await clickText('a', 'New period');
  await heading('New period');
  await page.waitForSelector('#p-name');  // the editor's module may still be loading
  await page.type('#p-name', 'Spring');
  await setValue(page, '#p-from', localDate(yesterday));
  await setValue(page, '#p-to', localDate(tomorrow));
  await page.type('#p-tags', 'fitness, outdoors');
  await clickText('button', 'Add sub-goal');
  await page.waitForSelector('#sg-name-0-0');
  await page.type('#sg-name-0-0', 'Race');
  await typeInto(page, '#sg-mult-0-0', '2');
  await clickText('button', 'Create');
  await page.waitForSelector('#l-goal');
  periodId = decodeURIComponent(new URL(page.url()).hash.split('/')[2]);
  const { body } = await apiFromPage(page, 'GET', '/api/period/' + periodId);
  const p = body.period;
  assert.equal(p.name, 'Spring');
  assert.deepEqual(p.tags, ['fitness', 'outdoors']);
  assert.equal(p.goals.length, 1);
  assert.equal(p.goals[0].activityId, body.activities[0].id);
  assert.deepEqual(p.goals[0].subGoals.map((s) => [s.name, s.multiplier]), [['Race', 2]]);
  noProblems();
});

// The figures on the page against the scores the API holds.
async function checkFigures() {
  const { body } = await apiFromPage(page, 'GET', '/api/period/' + periodId);
  const perDay = new Map();
  let sum = 0;
  for (const l of body.period.logs) {
    const day = localDate(new Date(l.date));
    perDay.set(day, (perDay.get(day) || 0) + l.score.total);
    sum += l.score.total;
  }
  await page.waitForFunction((n) => document.querySelectorAll('.logs li').length === n, {}, body.period.logs.length);
  const bars = await page.$$eval('rect[data-day]', (rs) => Object.fromEntries(rs.map((r) => [r.dataset.day, Number(r.dataset.total)])));
  for (const [day, total] of perDay) assert.equal(bars[day], total, `bar of ${day}`);
  assert.equal(Object.values(bars).reduce((a, b) => a + b, 0), sum);
  assert.equal(Number(await page.$eval('#score-today', (e) => e.textContent)), perDay.get(localDate(today)) || 0);
  assert.equal(Number(await page.$eval('#score-best', (e) => e.textContent)), Math.max(0, ...perDay.values()));
  assert.equal(Number(await page.$eval('#score-sum', (e) => e.textContent)), sum);
  const goal = body.period.goals[0];
  const goalTotal = await page.$eval(`li[data-goal="${goal.id}"] .score`, (e) => Number(e.textContent));
  assert.equal(goalTotal, sum);
  const raceTotal = body.period.logs.filter((l) => l.subGoalId === goal.subGoals[0].id).reduce((s, l) => s + l.score.total, 0);
  assert.equal(await page.$eval(`tr[data-id="${goal.subGoals[0].id}"] td.num`, (e) => Number(e.dataset.total)), raceTotal);
  return body;
}

test('three entries over two days: the chart and the totals show the API scores', async () => {
  // Yesterday: 3 km jogging (30 + the daily bonus 5).
  await page.select('#l-sub', (await page.$$eval('#l-sub option', (o) => o.map((x) => x.value)))[0]);
  await typeInto(page, '#l-amount', '3');
  await page.click('details.more summary');
  await setValue(page, '#l-date', `${localDate(yesterday)}T10:00`);
  await page.type('#l-desc', 'park loop');
  await page.click('button.big');
  await waitForText(page, '.status', 'Logged 3 km: 35 points');
  // Today: 2 km of sprints for the race sub-goal (2 × 25 × 2 + 5), then 1 km jogging.
  const subs = await page.$$eval('#l-sub option', (o) => o.map((x) => x.value));
  await page.select('#l-sub', subs[1]);
  const race = await page.$$eval('#l-subgoal option', (o) => o.map((x) => x.value));
  await page.select('#l-subgoal', race[1]);
  await typeInto(page, '#l-amount', '2');
  await page.click('button.big');
  await waitForText(page, '.status', 'Logged 2 km');
  await page.select('#l-sub', subs[0]);
  await page.select('#l-subgoal', '');
  await typeInto(page, '#l-amount', '1');
  await page.click('button.big');
  await waitForText(page, '.status', 'Logged 1 km: 10 points');
  const body = await checkFigures();
  assert.deepEqual(body.period.logs.map((l) => l.score.total), [35, 105, 10]);
  // Newest first.
  const first = await page.$eval('.logs li .what', (e) => e.textContent);
  assert.match(first, /Jog: 1 km/);
  await shot('period-desktop');
  noProblems();
});

test('a repeated entry is one tap on the period page: the form keeps the last entry', async () => {
  await page.reload();
  await page.waitForSelector('#l-amount');
  assert.equal(await page.$eval('#l-amount', (e) => e.value), '1');
  await page.click('button.big');
  await waitForText(page, '.status', 'Logged 1 km: 10 points');
  await checkFigures();
  noProblems();
});

test('editing an activity and a period', async () => {
  await page.goto(server.base + '/#/activities');
  await clickText('a strong', 'Running');
  await heading('Edit activity');
  await typeInto(page, '#a-name', 'Running outdoors');
  await typeInto(page, '#s-value-1', '30');
  await clickText('button', 'Save');
  await waitForText(page, '[role=status]', 'Saved.');
  const { body } = await apiFromPage(page, 'GET', '/api/activity/');
  assert.equal(body.activities[0].name, 'Running outdoors');
  assert.equal(body.activities[0].subActivities[1].value, 30);
  assert.equal(body.activities[0].subActivities[0].value, 10);

  await page.goto(`${server.base}/#/period/${encodeURIComponent(periodId)}/edit`);
  await heading('Edit period');
  await typeInto(page, '#p-name', 'Spring run');
  await typeInto(page, '#p-tags', 'fitness, spring');
  await typeInto(page, '#sg-mult-0-0', '3');
  await clickText('button', 'Save');
  // A changed sub-goal has every log scored again: the page says so and asks first.
  await waitForText(page, '.confirm', 're-scores 4 logs with today\'s points');
  await clickText('button', 'Save and re-score');
  await waitForText(page, '[role=status]', 'Saved.');
  const p = (await apiFromPage(page, 'GET', '/api/period/' + periodId)).body.period;
  assert.equal(p.name, 'Spring run');
  assert.deepEqual(p.tags, ['fitness', 'spring']);
  assert.equal(p.goals[0].subGoals[0].multiplier, 3);
  // Replacing the goal re-scored its logs with the new values: the race entry now counts 2 × 30 × 3 + 5.
  assert.equal(p.logs[1].score.total, 185);
  noProblems();
});

test('API errors are shown inline with their own text, and the form keeps its values', async () => {
  await page.goto(server.base + '/#/activities');
  await clickText('a strong', 'Running outdoors');
  await heading('Edit activity');
  await typeInto(page, '#a-name', 'Unsaved name');
  w.expectApiError(412);
  await clickText('button', 'Remove activity');
  await waitForText(page, '.error', "You cannot delete an activity that's in use.");
  assert.equal(await page.$eval('#a-name', (e) => e.value), 'Unsaved name');
  await shot('error-desktop');
  noProblems();
});

test('removing a log, a period and then its activity', async () => {
  await page.goto(`${server.base}/#/period/${encodeURIComponent(periodId)}`);
  await page.waitForSelector('.logs li');
  const before = await page.$$eval('.logs li', (l) => l.length);
  await page.click('.logs li button[aria-label^="Remove"]');
  await page.waitForFunction((n) => document.querySelectorAll('.logs li').length === n, {}, before - 1);
  await checkFigures();

  await clickText('a', 'Edit period');
  await heading('Edit period');
  await clickText('button', 'Remove period');
  await clickText('button', 'Yes, remove it');
  await heading('Periods');
  w.expectApiError(404);
  assert.equal((await apiFromPage(page, 'GET', '/api/period/' + periodId)).status, 404);

  await clickText('nav a', 'Activities');
  await clickText('a strong', 'Running outdoors');
  await heading('Edit activity');
  await clickText('button', 'Remove activity');
  await heading('Activities');
  assert.deepEqual((await apiFromPage(page, 'GET', '/api/activity/')).body, {});
  noProblems();
});

test('logging out and in, and an expired session leads back to the login page', async () => {
  await clickText('button', 'Log out');
  await heading('Log in');
  await page.type('#username', 'ann');
  await page.type('#password', 'wrong-password');
  w.expectApiError(403);
  await page.click('button[type=submit]');
  await page.waitForSelector('.error');
  assert.equal(await page.$eval('#username', (e) => e.value), 'ann');
  await typeInto(page, '#password', 'secret12');
  await page.click('button[type=submit]');
  // Back on the page that was open when logging out.
  await heading('Activities');

  // The session ends behind the page's back: the next API call answers 401. (Once the page has
  // settled after the login: a request of its own still on its way would meet the 401 first.)
  await page.waitForFunction(() => [...document.querySelectorAll('nav a')].some((e) => e.textContent.trim() === 'Periods'));
  await page.waitForNetworkIdle({ idleTime: 250 });
  const cookies = await page.cookies();
  await page.deleteCookie(...cookies);
  // The periods page asks for its periods and the activities' names: both meet the 401.
  w.expectApiError(401);
  w.expectApiError(401);
  await clickText('nav a', 'Periods');
  await heading('Log in');
  await waitForText(page, '.notice', 'Your session has ended');
  await page.type('#username', 'ann');
  await page.type('#password', 'secret12');
  await page.click('button[type=submit]');
  await heading('Periods');
  noProblems();
});
