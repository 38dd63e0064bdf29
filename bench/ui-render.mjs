// The web client's figures: the time a 1,000-log period page takes to render in headless
// Chromium once its data has arrived, and the compressed size of the whole first load.
//   node bench/ui-render.mjs            (after the build; needs tests/browser's npm ci)
// Runs the built binary on a free loopback port with a temp store, as the browser tests do.
import { startServer, launchBrowser, watchedPage, apiFromPage } from '../tests/browser/harness.js';

const RUNS = Number(process.env.RUNS || 10);
const server = await startServer();
const chromium = await launchBrowser();
try {
  const { page, problems } = await watchedPage(chromium.browser);
  // The first load, as a new visitor gets it: every same-origin answer, compressed as sent.
  let bytes = 0;
  let files = 0;
  const client = await page.createCDPSession();
  await client.send('Network.enable');
  client.on('Network.loadingFinished', (e) => { bytes += e.encodedDataLength; files += 1; });
  await page.goto(server.base + '/', { waitUntil: 'networkidle0' });
  const firstLoad = { bytes, files };

  await apiFromPage(page, 'POST', '/api/user/register', { username: 'bench', password: 'secret12' });
  await apiFromPage(page, 'POST', '/api/user/login', { username: 'bench', password: 'secret12' });
  const a = (await apiFromPage(page, 'POST', '/api/activity/', {
    name: 'Walking', dailyBonus: 3, subActivities: [{ name: 'Walk', unitName: 'km', value: 4 }, { name: 'Hike', unitName: 'km', value: 7 }],
  })).body.activity;
  const now = new Date();
  const from = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 99);
  const p = (await apiFromPage(page, 'POST', '/api/period/', {
    name: 'Hundred days', from: from.toISOString(), to: new Date(now.getTime() + 86400000).toISOString(),
    goals: [{ activityId: a.id, pointCount: 1000, subGoals: [{ name: 'Uphill', multiplier: 1.5 }] }],
  })).body.period;
  const logs = [];
  for (let i = 0; i < 1000; i++) {
    logs.push({ addLog: { goalId: p.goals[0].id, subActivityId: a.subActivities[i % 2].id, amount: 1 + (i % 7),
      date: new Date(from.getTime() + (i % 100) * 86400000 + i * 1000).toISOString(), description: `entry ${i}`,
      subGoalId: i % 5 ? '' : p.goals[0].subGoals[0].id } });
  }
  const patched = await apiFromPage(page, 'PATCH', '/api/period/' + p.id, logs);
  if (patched.status !== 200) throw new Error('seeding failed: ' + JSON.stringify(patched.body));

  const times = [];
  for (let i = 0; i < RUNS; i++) {
    await page.goto(`${server.base}/?run=${i}#/period/${p.id}`);
    await page.waitForFunction(() => performance.getEntriesByName('period-render').length > 0, { timeout: 10000 });
    times.push(await page.evaluate(() => performance.getEntriesByName('period-render')[0].duration));
  }
  times.sort((x, y) => x - y);
  const median = times[Math.floor(times.length / 2)];
  console.log(`first load: ${firstLoad.files} files, ${(firstLoad.bytes / 1024).toFixed(1)} KiB as sent (compressed, headers included)`);
  console.log(`1,000-log period page, data to painted: median ${median.toFixed(1)} ms, min ${times[0].toFixed(1)} ms, max ${times[times.length - 1].toFixed(1)} ms over ${RUNS} loads`);
  if (problems.length) { console.error(problems); process.exitCode = 1; }
} finally {
  await chromium.close();
  server.stop();
}
