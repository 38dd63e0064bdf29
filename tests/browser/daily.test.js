// Daily use of the web client against the real binary: the goals' progress and the Days page
// checked against sums worked out here from the API's logs, the questions before a save that
// re-scores or removes logs, undo of a removed log, editing an entry, an entry typed through an
// expired session, network errors, the phone layout, and axe on every page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  root, startServer, launchBrowser, watchedPage, waitForText, typeInto, setValue, apiFromPage, clickText, axeViolations, registerThroughPage,
} from './harness.js';

const shots = process.env.SCREENSHOTS === '1' ? join(root, 'docs') : null;
const phone = { width: 360, height: 740, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
let server, chromium;

before(async () => {
  // One failed login of a name is allowed before the next is held back (429 with Retry-After).
  server = await startServer({ users: '  login_failures_per_pair: 1\n' });
  chromium = await launchBrowser();
});
after(async () => {
  await chromium?.close();
  server?.stop();
});

const DAY = 86400000;
const total = (l) => (l.score ? l.score.total : 0);
const sum = (logs) => logs.reduce((s, l) => s + total(l), 0);
// The calendar day of an API time in zone `tz`.
const dayIn = (tz) => { const f = new Intl.DateTimeFormat('en-CA', { timeZone: tz }); return (t) => f.format(new Date(t)); };

async function noAxeViolations(page, where) {
  assert.deepEqual(await axeViolations(page), [], `axe on ${where}`);
}

// A user with two activities, a current period (two goals with targets, a sub-goal, logs on ten
// days, one of them late in the UTC day) and a past period with logs of its own, made through the API.
async function seed(w, name) {
  const { page } = w;
  await registerThroughPage(page, server.base, name);
  const reading = (await apiFromPage(page, 'POST', '/api/activity/', {
    name: 'Reading', icon: 'book', dailyBonus: 2,
    subActivities: [{ name: 'Book', unitName: 'pages', value: 1 }, { name: 'Paper', unitName: 'articles', value: 5 }],
  })).body.activity;
  const running = (await apiFromPage(page, 'POST', '/api/activity/', {
    name: 'Running', icon: 'run', dailyBonus: 0, subActivities: [{ name: 'Jog', unitName: 'km', value: 10 }],
  })).body.activity;
  const now = Date.now();
  const current = (await apiFromPage(page, 'POST', '/api/period/', {
    name: 'These weeks', from: new Date(now - 20 * DAY).toISOString(), to: new Date(now + 10 * DAY).toISOString(), tags: [],
    goals: [{ activityId: reading.id, pointCount: 300, subGoals: [{ name: 'Deep work', multiplier: 2 }] },
      { activityId: running.id, pointCount: 100, subGoals: [] }],
  })).body.period;
  const [rg, ng] = current.goals;
  const at = (daysBack, hour) => { const d = new Date(now - daysBack * DAY); d.setUTCHours(hour, 30, 0, 0); return d.toISOString(); };
  const logs = [];
  for (let d = 0; d < 10; d++) {
    logs.push({ addLog: { goalId: rg.id, subActivityId: reading.subActivities[d % 2].id, amount: 3 + d, date: at(d, 9),
      description: d === 0 ? 'morning' : '', subGoalId: d === 2 ? rg.subGoals[0].id : '' } });
    if (d % 3 === 0) logs.push({ addLog: { goalId: ng.id, subActivityId: running.subActivities[0].id, amount: 2, date: at(d, 23), description: 'late run' } });
  }
  await apiFromPage(page, 'PATCH', '/api/period/' + current.id, logs);
  const past = (await apiFromPage(page, 'POST', '/api/period/', {
    name: 'Earlier', from: new Date(now - 90 * DAY).toISOString(), to: new Date(now - 60 * DAY).toISOString(), tags: [],
    goals: [{ activityId: reading.id, pointCount: 50, subGoals: [] }],
  })).body.period;
  await apiFromPage(page, 'PATCH', '/api/period/' + past.id, [1, 2, 4].map((d) => ({
    addLog: { goalId: past.goals[0].id, subActivityId: reading.subActivities[0].id, amount: 10 * d, date: at(60 + d, 12), description: '' },
  })));
  await page.reload();
  await page.waitForSelector('h1');
  return { current: current.id, past: past.id, reading, running };
}

// Opens `hash` afresh and waits for its heading.
async function open(page, hash, title) {
  await page.goto('about:blank');
  await page.goto(server.base + '/' + hash);
  await waitForText(page, 'h1', title);
}

const allPeriods = async (page) => (await apiFromPage(page, 'GET', '/api/period/')).body.periods;

test('the goals\' progress on the periods list and the period page is the API\'s sums against the targets', async () => {
  const w = await watchedPage(chromium.browser);
  const { page } = w;
  const s = await seed(w, 'pia');
  await open(page, '#/periods', 'Periods');
  await page.waitForSelector('li.card[data-id] li[data-goal]');
  for (const p of await allPeriods(page)) {
    const card = `li.card[data-id="${p.id}"]`;
    assert.deepEqual(await page.$eval(card, (e) => [Number(e.dataset.logs), Number(e.dataset.score)]), [p.logs.length, sum(p.logs)], p.name);
    for (const g of p.goals) {
      const score = sum(p.logs.filter((l) => l.goalId === g.id));
      const [shown, target, percent] = await page.$eval(`${card} li[data-goal="${g.id}"]`,
        (e) => [Number(e.querySelector('.score').textContent), Number(e.dataset.target), e.querySelector('.percent').textContent]);
      assert.deepEqual([shown, target, percent], [score, g.pointCount, `${Math.floor((score * 100) / g.pointCount)} %`], `${p.name}: goal ${g.id}`);
    }
  }
  await page.waitForFunction(() => document.title === 'Periods · tidewren');
  await noAxeViolations(page, 'the periods list');

  await open(page, `#/period/${s.current}`, 'These weeks');
  await page.waitForFunction(() => document.title === 'These weeks · tidewren');
  await page.waitForFunction(() => document.activeElement?.tagName === 'H1');  // the focus starts on the heading
  const p = (await apiFromPage(page, 'GET', '/api/period/' + s.current)).body.period;
  for (const g of p.goals) {
    const score = sum(p.logs.filter((l) => l.goalId === g.id));
    assert.equal(await page.$eval(`li[data-goal="${g.id}"] .score`, (e) => Number(e.textContent)), score);
  }
  // What is left and the pace, in words, for a goal not reached yet (Running: 4 × 20 of 100).
  const running = p.goals[1];
  const left = running.pointCount - sum(p.logs.filter((l) => l.goalId === running.id));
  assert.match(await page.$eval(`li[data-goal="${running.id}"]`, (e) => e.textContent), new RegExp(`${left} left: \\d+ a day for the \\d+ days left`));
  // The week totals and the running total add up to the bars.
  const bars = await page.$$eval('rect[data-day]', (r) => r.reduce((t, e) => t + Number(e.dataset.total), 0));
  const weeks = await page.$$eval('.weeks td[data-total]', (r) => r.reduce((t, e) => t + Number(e.dataset.total), 0));
  assert.equal(weeks, bars);
  assert.match(await page.$eval('#cumulative', (e) => e.textContent), new RegExp(`^${bars} of 400 `));
  // A bar's value is written out on a tap.
  await page.click('.plot-area');
  await waitForText(page, '#chart-readout', 'points');
  // The log list names the sub-goal and the bonus.
  assert.match(await page.$eval('.logs', (e) => e.textContent), /Book: 5 pages · Deep work/);
  assert.match(await page.$eval('.logs', (e) => e.textContent), /incl\. 2 bonus/);
  await noAxeViolations(page, 'the period page');
  assert.deepEqual(w.problems, []);
  await page.close();
});

test('a save that re-scores or removes logs names its consequence with the counts and waits for a yes', async () => {
  const w = await watchedPage(chromium.browser);
  const { page } = w;
  const s = await seed(w, 'rex');
  // The Book's points change after its logs were scored: a re-scoring changes their totals.
  await apiFromPage(page, 'PATCH', '/api/activity/' + s.reading.id, [{ editSub: { ...s.reading.subActivities[0], value: 2 } }]);
  const before = (await apiFromPage(page, 'GET', '/api/period/' + s.current)).body.period;
  const bookLogs = before.logs.filter((l) => l.subActivityId === s.reading.subActivities[0].id).length;

  await open(page, `#/period/${s.current}/edit`, 'Edit period');
  await typeInto(page, '#g-points-0', '400');
  await clickText(page, 'button', 'Save');
  const text = await page.waitForSelector('.confirm').then((e) => e.evaluate((x) => x.textContent));
  assert.match(text, new RegExp(`re-scores ${before.logs.length} logs with today's points`));
  assert.match(text, new RegExp(`\\(${bookLogs} of them were scored with other points`));
  await page.waitForFunction(() => document.activeElement?.textContent === 'Save and re-score');  // the question takes the focus
  await noAxeViolations(page, 'the period editor asking');
  // Cancel sends nothing.
  await clickText(page, '.confirm button', 'Cancel');
  assert.equal((await apiFromPage(page, 'GET', '/api/period/' + s.current)).body.period.goals[0].pointCount, 300);
  await clickText(page, 'button', 'Save');
  await clickText(page, 'button', 'Save and re-score');
  await waitForText(page, '[role=status]', 'Saved.');
  const after = (await apiFromPage(page, 'GET', '/api/period/' + s.current)).body.period;
  assert.equal(after.goals[0].pointCount, 400);
  assert.notEqual(sum(after.logs), sum(before.logs));
  await waitForText(page, '[role=status]', `its total went ${sum(before.logs)} → ${sum(after.logs)} points`);

  // Removing a goal with logs: the goal and its logs named, with their count.
  const runs = after.logs.filter((l) => l.goalId === after.goals[1].id);
  await page.click('button[aria-label="Remove goal Running"]');
  await page.waitForFunction(() => document.activeElement?.id === 'add-goal');
  await clickText(page, 'button', 'Save');
  await waitForText(page, '.confirm', `removes the goal Running and its ${runs.length} logs (${sum(runs)} points)`);
  await clickText(page, 'button', 'Save and re-score');
  await waitForText(page, '[role=status]', 'Saved.');
  const left = (await apiFromPage(page, 'GET', '/api/period/' + s.current)).body.period;
  assert.deepEqual(left.goals.map((g) => g.activityId), [s.reading.id]);
  assert.equal(left.logs.length, after.logs.length - runs.length);

  // A period that ends before it starts is refused before anything is sent.
  await setValue(page, '#p-to', '2020-01-01');
  await waitForText(page, '#p-backwards', 'ends before it starts');
  await clickText(page, 'button', 'Save');
  await waitForText(page, '.error', 'change From or To');
  assert.equal((await apiFromPage(page, 'GET', '/api/period/' + s.current)).body.period.to, left.to);

  // Removing a sub-activity that logs use says what becomes of them first.
  const paper = left.logs.filter((l) => l.subActivityId === s.reading.subActivities[1].id).length;
  await open(page, `#/activity/${s.reading.id}`, 'Edit activity');
  await page.click('button[aria-label="Remove sub-activity Paper"]');
  await clickText(page, 'button', 'Save');
  await waitForText(page, '.confirm', `${paper} logs in 1 period use the removed sub-activity`);
  await clickText(page, '.confirm button', 'Cancel');
  assert.equal((await apiFromPage(page, 'GET', '/api/activity/' + s.reading.id)).body.activity.subActivities.length, 2);

  // A goal whose activity has no sub-activity: the Log button says why it cannot be pressed.
  const bare = (await apiFromPage(page, 'POST', '/api/activity/', { name: 'Bare', icon: '', dailyBonus: 0, subActivities: [] })).body.activity;
  await apiFromPage(page, 'PATCH', '/api/period/' + s.current, [{ addGoal: { activityId: bare.id, pointCount: 10, subGoals: [] } }]);
  await open(page, `#/period/${s.current}`, 'These weeks');
  await page.select('#l-goal', (await apiFromPage(page, 'GET', '/api/period/' + s.current)).body.period.goals[1].id);
  await waitForText(page, '#l-reason', 'Bare has no sub-activity to log');
  assert.deepEqual(await page.$eval('button.big', (b) => [b.disabled, b.getAttribute('aria-describedby')]), [true, 'l-reason']);
  assert.deepEqual(w.problems, []);
  await page.close();
});

test('a removed log can be undone for a few seconds, and an entry is edited in one request', async () => {
  const w = await watchedPage(chromium.browser);
  const { page } = w;
  const s = await seed(w, 'uma');
  await open(page, `#/period/${s.current}`, 'These weeks');
  const logs = (await apiFromPage(page, 'GET', '/api/period/' + s.current)).body.period.logs;
  const first = await page.$eval('.logs li', (e) => e.dataset.id);
  const gone = logs.find((l) => l.id === first);
  await page.click(`.logs li[data-id="${first}"] button[aria-label^="Remove"]`);
  // The focus goes to Undo, never to the next log's Remove.
  await page.waitForFunction(() => document.activeElement?.id === 'undo-log');
  assert.equal((await apiFromPage(page, 'GET', '/api/period/' + s.current)).body.period.logs.length, logs.length - 1);
  await waitForText(page, '.undo', 'scored with today\'s points');
  await page.keyboard.press('Enter');
  await waitForText(page, '[role=status]', 'Added again');
  const back = (await apiFromPage(page, 'GET', '/api/period/' + s.current)).body.period.logs;
  assert.equal(back.length, logs.length);
  const again = back[back.length - 1];
  assert.deepEqual([again.goalId, again.subActivityId, again.amount, Date.parse(again.date), again.description],
    [gone.goalId, gone.subActivityId, gone.amount, Date.parse(gone.date), gone.description]);
  await page.waitForFunction(() => document.activeElement?.id === 'logs-h');

  // Editing: amount, sub-activity and description in one PATCH; the page shows the server's score.
  const target = back.find((l) => l.subActivityId === s.reading.subActivities[0].id && !l.subGoalId);
  await page.click(`.logs li[data-id="${target.id}"] button[aria-label^="Edit"]`);
  const form = `.logs li[data-id="${target.id}"] form`;
  await page.waitForSelector(form);
  await page.select(`${form} select`, s.reading.subActivities[1].id);
  await typeInto(page, `${form} input[type=number]`, '7');
  await typeInto(page, `${form} input:not([type])`, 'edited');
  await noAxeViolations(page, 'a log being edited');
  await clickText(page, `${form} button`, 'Save entry');
  await waitForText(page, '[role=status]', 'Saved the entry');
  const edited = (await apiFromPage(page, 'GET', '/api/period/' + s.current)).body.period.logs;
  assert.equal(edited.length, back.length);
  assert.ok(!edited.some((l) => l.id === target.id), 'the old log is gone');
  const changed = edited[edited.length - 1];
  assert.deepEqual([changed.subActivityId, changed.amount, changed.description, Date.parse(changed.date)],
    [s.reading.subActivities[1].id, 7, 'edited', Date.parse(target.date)]);
  assert.equal(await page.$eval(`.logs li[data-id="${changed.id}"] strong`, (e) => Number(e.textContent)), changed.score.total);
  assert.deepEqual(w.problems, []);
  await page.close();
});

test('the Days page: the heatmap and the streaks are the API\'s logs by day of the browser\'s zone, and a day lists its logs', async () => {
  const w = await watchedPage(chromium.browser);
  const { page } = w;
  const tz = 'Pacific/Auckland';
  await page.emulateTimezone(tz);
  await seed(w, 'dai');
  await open(page, '#/days', 'Days');
  await page.waitForSelector('rect[data-date]');
  const perDay = new Map();
  const logs = (await allPeriods(page)).flatMap((p) => p.logs);
  const day = dayIn(tz);
  for (const l of logs) {
    const d = perDay.get(day(l.date)) || { score: 0, logs: 0 };
    perDay.set(day(l.date), { score: d.score + total(l), logs: d.logs + 1 });
  }
  const cells = new Map(await page.$$eval('rect[data-date]', (r) => r.filter((e) => e.dataset.logs !== '0')
    .map((e) => [e.dataset.date, { score: Number(e.dataset.score), logs: Number(e.dataset.logs) }])));
  assert.deepEqual([...cells.entries()].sort(), [...perDay.entries()].sort());
  assert.match(await page.$eval('#days-total', (e) => e.textContent), new RegExp(`^${sum(logs)} points on ${perDay.size} days`));
  // The streaks as the server counts them, named by activity.
  const api = (await apiFromPage(page, 'GET', `/api/user/days?from=${[...perDay.keys()].sort()[0]}&to=${day(Date.now())}&tz=${tz}`)).body;
  for (const st of api.streaks) {
    assert.deepEqual(await page.$eval(`tr[data-activity="${st.activityId}"]`, (e) => [e.querySelector('.current').textContent, e.querySelector('.longest').textContent]),
      [String(st.current), String(st.longest)]);
  }
  // A day's logs across the periods: the busiest day.
  const [busiest, most] = [...perDay.entries()].sort((a, b) => b[1].logs - a[1].logs)[0];
  await page.click(`rect[data-date="${busiest}"]`);
  await waitForText(page, '#day-sum', `${most.score} points from ${most.logs} log`);
  await page.waitForFunction((n) => document.querySelectorAll('.day-logs li').length === n, {}, most.logs);
  await noAxeViolations(page, 'the Days page');
  if (shots) await page.screenshot({ path: join(shots, 'days-desktop.png'), fullPage: true });
  assert.deepEqual(w.problems, []);
  await page.close();
});

test('an entry typed while the session had expired is kept and sent once after the new login', async () => {
  const w = await watchedPage(chromium.browser);
  const { page } = w;
  const s = await seed(w, 'eve');
  await open(page, `#/period/${s.current}`, 'These weeks');
  const count = (await apiFromPage(page, 'GET', '/api/period/' + s.current)).body.period.logs.length;
  await page.deleteCookie(...(await page.cookies()));
  await typeInto(page, '#l-amount', '5');
  await page.click('details.more summary');
  await page.type('#l-desc', 'typed before the login');
  w.expectApiError(401);
  await page.click('button.big');
  await waitForText(page, '.notice', 'Your session has ended');
  await page.waitForFunction(() => document.activeElement?.id === 'username');  // the login starts in the name field
  await page.type('#username', 'eve');
  await page.type('#password', 'secret12');
  await page.keyboard.press('Enter');
  await waitForText(page, '.logform [role=status]', 'Logged 5 pages');
  const after = (await apiFromPage(page, 'GET', '/api/period/' + s.current)).body.period.logs;
  assert.equal(after.length, count + 1);
  assert.equal(after.filter((l) => l.description === 'typed before the login').length, 1);
  assert.equal(await page.$eval('h1', (e) => e.textContent), 'These weeks');
  assert.deepEqual(w.problems, []);
  await page.close();
});

test('no answer from the server reads plainly and clears once it is back; a held-back login says for how long', async () => {
  const w = await watchedPage(chromium.browser);
  const { page } = w;
  const s = await seed(w, 'net');
  await open(page, `#/period/${s.current}`, 'These weeks');
  await w.setOffline(true);
  await page.click('button.big');
  // The entry is kept in the outbox, and sent once the server answers again.
  await waitForText(page, '.logform .status', 'waiting to be sent');
  await waitForText(page, '.offline', 'does not answer');
  await w.setOffline(false);
  await page.waitForFunction(() => !document.querySelector('.pending') && !document.querySelector('.offline'), { timeout: 10000 });

  await clickText(page, 'button', 'Log out');
  await waitForText(page, 'h1', 'Log in');
  // Names are case-sensitive: nothing capitalises them; registering states the password's minimum.
  assert.deepEqual(await page.$eval('#username', (e) => [e.getAttribute('autocapitalize'), e.spellcheck]), ['none', false]);
  await clickText(page, 'button', 'New here? Create an account');
  await waitForText(page, '#pw-rule', 'At least 6 characters');
  await page.waitForFunction(() => document.title === 'Create an account · tidewren');
  await clickText(page, 'button', 'I have an account: log in');
  let text = '';
  for (let i = 0; i < 4 && !/Too many/.test(text); i++) {
    w.expectApiError(403);
    w.expectApiError(429);
    await typeInto(page, '#username', 'net');
    await typeInto(page, '#password', 'wrong-password');
    await page.click('button[type=submit]');
    await page.waitForSelector('.error');
    text = await page.$eval('.error', (e) => e.textContent);
  }
  assert.match(text, /^Too many failed logins\. Try again in \d+ seconds?\.$/);
  assert.deepEqual(w.problems, []);
  await page.close();
});

test('a phone: the Log button in the first screen, long and blank names, and axe on every page in the dark', async () => {
  const w = await watchedPage(chromium.browser, phone);
  const { page } = w;
  await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
  const s = await seed(w, 'pho');
  if (shots) {
    await open(page, '#/days', 'Days');
    await page.waitForSelector('rect[data-date]');
    await page.screenshot({ path: join(shots, 'days-phone.png'), fullPage: true });
  }
  const long = 'W'.repeat(300);
  await apiFromPage(page, 'PATCH', '/api/activity/' + s.running.id, [{ setName: long }]);
  await apiFromPage(page, 'PATCH', '/api/period/' + s.past, [{ setName: long }]);
  const pages = [
    ['periods', '#/periods', 'Periods'], ['period', `#/period/${s.current}`, 'These weeks'],
    ['period-edit', `#/period/${s.current}/edit`, 'Edit period'], ['days', '#/days', 'Days'],
    ['activities', '#/activities', 'Activities'], ['activity', `#/activity/${s.running.id}`, 'Edit activity'],
    ['account', '#/account', 'Your account'], ['long-period', `#/period/${s.past}`, 'WWW'],
  ];
  await open(page, '#/periods', 'Periods');
  for (const [name, hash, title] of pages) {
    // Moving within the client (as its links do) keeps axe loaded in the page.
    await page.evaluate((h) => { location.hash = h; }, hash);
    await waitForText(page, 'h1', title);
    await page.waitForNetworkIdle({ idleTime: 100 });
    const width = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 360, `${name} is ${width} px wide`);
    await noAxeViolations(page, name);
    if (name === 'period') {
      const box = await page.$eval('button.big', (b) => { const r = b.getBoundingClientRect(); return [r.top, r.bottom, window.scrollY]; });
      assert.ok(box[0] >= 0 && box[1] <= 740 && box[2] === 0, `the Log button at ${box} is not in the first screen`);
    }
  }
  // A name of spaces alone is refused, and nothing is made.
  await open(page, '#/activity/new', 'New activity');
  await page.type('#a-name', '   ');
  await page.type('#s-name-0', 'Laps');
  await clickText(page, 'button', 'Create');
  await waitForText(page, '.error', 'needs a name');
  assert.equal((await apiFromPage(page, 'GET', '/api/activity/')).body.activities.length, 2);
  assert.deepEqual(w.problems, []);
  await page.close();
});
