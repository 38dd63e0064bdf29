// Lighthouse (its default mobile run: a mid-range phone on a slow 4G line, simulated) on the
// web client with one period of 2,000 logs: the performance score and LCP of the period page
// and of the Periods page, and the bytes the Periods page transfers, with server.compress on
// and off. Usage (after `npm ci` here and a build):
//   node bench/lighthouse/run.mjs [runs=3]
// TIDEWREN_BIN names the binary (default build/src/tidewren), CHROMIUM the browser.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import lighthouse from 'lighthouse';
import * as chromeLauncher from 'chrome-launcher';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const bin = process.env.TIDEWREN_BIN || join(root, 'build', 'src', 'tidewren');
const runs = Number(process.argv[2] || 3);
const LOGS = 2000;

async function startServer(compress) {
  const dir = mkdtempSync(join(tmpdir(), 'tidewren-lh-'));
  const conf = join(dir, 'tidewren.yaml');
  writeFileSync(conf, `database:\n  driver: bolt\n  path: ${join(dir, 'store.db')}\nusers:\n  allow_register: true\n` +
    `server:\n  listen: 127.0.0.1:0\n  port_file: ${join(dir, 'ports')}\n  ui: true\n  compress: ${compress}\n`);
  const proc = spawn(bin, ['--conf', conf], { stdio: 'ignore' });
  for (let i = 0; !existsSync(join(dir, 'ports')); i++) {
    if (i > 1500) throw new Error('the server did not start');
    await new Promise((r) => setTimeout(r, 10));
  }
  const port = /^listen: (\d+)$/m.exec(readFileSync(join(dir, 'ports'), 'utf8'))[1];
  return { base: `http://127.0.0.1:${port}`, stop() { proc.kill('SIGTERM'); rmSync(dir, { recursive: true, force: true }); } };
}

// A user with two activities and a 60-day period of two goals and LOGS logs; answers the cookie.
async function seed(base) {
  const call = async (method, path, body, cookie) => {
    const r = await fetch(base + path, { method, headers: cookie ? { Cookie: cookie } : {}, body: body && JSON.stringify(body) });
    if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${await r.text()}`);
    return { cookie: r.headers.get('set-cookie'), body: await r.json() };
  };
  await call('POST', '/api/user/register', { username: 'bench', password: 'secret12' });
  const cookie = (await call('POST', '/api/user/login', { username: 'bench', password: 'secret12' })).cookie.split(';')[0];
  const acts = [];
  for (const [name, bonus] of [['Reading', 2], ['Running', 5]]) {
    acts.push((await call('POST', '/api/activity/', { name, icon: '', dailyBonus: bonus,
      subActivities: [{ name: 'Short', unitName: 'units', value: 1 }, { name: 'Long', unitName: 'units', value: 3 }] }, cookie)).body.activity);
  }
  const now = Date.now(), DAY = 86400000;
  const p = (await call('POST', '/api/period/', { name: 'Two months', from: new Date(now - 50 * DAY).toISOString(),
    to: new Date(now + 10 * DAY).toISOString(), tags: ['bench'],
    goals: acts.map((a) => ({ activityId: a.id, pointCount: 20000, subGoals: [{ name: 'Hard', multiplier: 1.5 }] })) }, cookie)).body.period;
  for (let i = 0; i < LOGS; i += 200) {
    const batch = [];
    for (let j = i; j < i + 200; j++) {
      const g = p.goals[j % 2], a = acts[j % 2];
      batch.push({ addLog: { goalId: g.id, subActivityId: a.subActivities[j % 3 === 0 ? 1 : 0].id, subGoalId: j % 5 === 0 ? g.subGoals[0].id : '',
        amount: 1 + (j % 17), date: new Date(now - ((j * 37) % (50 * 24)) * 3600000).toISOString(), description: j % 4 ? '' : `entry ${j}` } });
    }
    await call('PATCH', '/api/period/' + p.id, batch, cookie);
  }
  return { cookie, periodId: p.id };
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function measure(chrome, url, cookie) {
  const r = await lighthouse(url, { port: chrome.port, output: 'json', logLevel: 'error', onlyCategories: ['performance'],
    extraHeaders: { Cookie: cookie } });
  const a = r.lhr.audits;
  const requests = a['network-requests'].details.items;
  const api = requests.filter((x) => x.url.includes('/api/')).reduce((s, x) => s + x.transferSize, 0);
  if (process.env.VERBOSE) {
    console.log(['first-contentful-paint', 'largest-contentful-paint', 'total-blocking-time', 'speed-index', 'cumulative-layout-shift', 'bootup-time']
      .map((k) => `${k} ${a[k].displayValue}`).join(' · '));
  }
  return { score: Math.round(r.lhr.categories.performance.score * 100), lcp: a['largest-contentful-paint'].numericValue,
    bytes: a['total-byte-weight'].numericValue, api };
}

const chrome = await chromeLauncher.launch({ chromePath: process.env.CHROMIUM || '/usr/bin/chromium',
  chromeFlags: ['--headless=new', '--disable-gpu', '--no-sandbox', '--no-first-run'] });
try {
  for (const compress of process.env.ONLY_ON ? [true] : [true, false]) {
    const server = await startServer(compress);
    try {
      const { cookie, periodId } = await seed(server.base);
      for (const [page, hash] of [['period page', `#/period/${periodId}`], ['Periods page', '#/periods']]) {
        const got = [];
        for (let i = 0; i < runs; i++) got.push(await measure(chrome, `${server.base}/${hash}`, cookie));
        const kb = (n) => (n / 1024).toFixed(1) + ' KiB';
        console.log(`compress ${compress ? 'on ' : 'off'} · ${page} (${LOGS} logs): performance ${median(got.map((g) => g.score))}` +
          ` (${got.map((g) => g.score).join(', ')}), LCP ${(median(got.map((g) => g.lcp)) / 1000).toFixed(2)} s,` +
          ` transferred ${kb(median(got.map((g) => g.bytes)))} (API answers ${kb(median(got.map((g) => g.api)))})`);
      }
    } finally {
      server.stop();
    }
  }
} finally {
  await chrome.kill();
}
