// Runs the built server on a loopback port of the kernel's choosing (read back from its
// server.port_file) with a temp store, and headless Chromium
// against it. A page fails its test on any console error, uncaught exception or CSP
// violation, except the failed API answers a test says it provokes (expectApiError).
import { spawn, execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

const here = dirname(fileURLToPath(import.meta.url));
export const root = join(here, '..', '..');

export function binaryPath() {
  return process.env.TIDEWREN_BIN || join(resolve(root, process.env.BUILD || 'build'), 'src', 'tidewren');
}

export function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
    try { return execFileSync('which', [name], { encoding: 'utf8' }).trim(); } catch { /* next */ }
  }
  throw new Error('no chromium on PATH: install Debian\'s chromium or set CHROMIUM');
}

// Starts the server (`users` more lines of its users section); resolves once it listens
// (it writes the port file, renamed into place whole, once it does). kill() ends it at once
// (SIGKILL); restart() starts it again on the same port with the same store.
export async function startServer({ ui = true, allowRegister = true, users = '' } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'tidewren-browser-'));
  const conf = join(dir, 'tidewren.yaml');
  const portFile = join(dir, 'ports');
  let proc = null;
  let port = 0;
  const launch = async () => {
    rmSync(portFile, { force: true });
    writeFileSync(conf, `database:\n  driver: bolt\n  path: ${join(dir, 'store.db')}\nusers:\n  allow_register: ${allowRegister}\n${users}` +
      `server:\n  listen: 127.0.0.1:${port}\n  port_file: ${portFile}\n  ui: ${ui}\n`);
    proc = spawn(binaryPath(), ['--conf', conf], { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    proc.stderr.on('data', (d) => { stderr += d; });
    const deadline = Date.now() + 15000;
    while (!existsSync(portFile)) {
      if (proc.exitCode !== null) throw new Error('server exited: ' + stderr);
      if (Date.now() > deadline) throw new Error('server did not start: ' + stderr);
      await new Promise((r) => setTimeout(r, 10));
    }
    port = Number(/^listen: (\d+)$/m.exec(readFileSync(portFile, 'utf8'))[1]);
  };
  await launch();
  return {
    base: `http://127.0.0.1:${port}`,
    async kill() {
      if (proc.exitCode !== null || proc.signalCode !== null) return;
      const gone = new Promise((r) => proc.once('exit', r));
      proc.kill('SIGKILL');
      await gone;
    },
    restart: launch,
    stop() { proc.kill('SIGTERM'); rmSync(dir, { recursive: true, force: true }); },
  };
}

export async function launchBrowser() {
  const dataDir = mkdtempSync(join(tmpdir(), 'tidewren-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${dataDir}`];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: false, args });
  return {
    browser,
    async close() { await browser.close(); rmSync(dataDir, { recursive: true, force: true }); },
  };
}

// A page of a fresh browser context (cookies of its own) that records every console error,
// page error and CSP violation in `problems`.
// `incognito` false: in the browser's own profile instead.
export async function watchedPage(browser, viewport = { width: 1280, height: 860 }, { incognito = true } = {}) {
  const context = incognito ? await browser.createBrowserContext() : browser.defaultBrowserContext();
  const page = await context.newPage();
  await page.setViewport(viewport);
  const problems = [];
  const expected = [];
  let offline = false;
  let refused = false;
  page.on('console', (m) => {
    if (m.type() !== 'error') return;
    const text = m.text();
    const url = m.location()?.url || '';
    if (offline && /ERR_INTERNET_DISCONNECTED/.test(text)) return;
    if (refused && /ERR_(CONNECTION_REFUSED|CONNECTION_RESET|EMPTY_RESPONSE)/.test(text)) return;
    const status = /status of (\d+)/.exec(text);
    if (status && url.includes('/api/')) {
      const i = expected.indexOf(Number(status[1]));
      if (i >= 0) { expected.splice(i, 1); return; }
    }
    problems.push(`console error: ${text} (${url})`);
  });
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  await page.evaluateOnNewDocument(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`CSP violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  return {
    page,
    problems,
    // The next failed API answer with this status is part of the test.
    expectApiError(status) { expected.push(status); },
    // Takes the page off the network (its failed requests are part of the test) or back on.
    async setOffline(on) { if (on) offline = true; await page.setOfflineMode(on); },
    // Requests refused while the server is down are part of the test.
    expectServerDown() { refused = true; },
  };
}

// Waits until the element matching `selector` has text containing `text`.
export async function waitForText(page, selector, text, timeout = 15000) {
  await page.waitForFunction((s, t) => [...document.querySelectorAll(s)].some((e) => e.textContent.includes(t)),
    { timeout }, selector, text);
}

// Sets an input's value as typing would, for inputs that take no plain typing (date, datetime-local).
// Clicks the first element of `selector` whose text is `text`, once there is one. A page that
// renders again between finding the element and the click detaches it: it is found anew.
export async function clickText(page, selector, text) {
  for (let attempt = 0; ; ++attempt) {
    const handle = await page.waitForFunction(
      (s, t) => [...document.querySelectorAll(s)].find((e) => e.textContent.trim() === t), {}, selector, text);
    try {
      await handle.asElement().click();
      return;
    } catch (e) {
      if (attempt >= 4 || !/detached|not clickable|no longer/i.test(String(e?.message))) throw e;
    }
  }
}

export async function setValue(page, selector, value) {
  await page.$eval(selector, (el, v) => {
    el.value = v;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
  }, value);
}

// Replaces the text of a text or number input by typing.
export async function typeInto(page, selector, text) {
  await page.click(selector, { clickCount: 3 });
  await page.$eval(selector, (el) => { el.select?.(); });
  await page.keyboard.press('Backspace');
  await page.type(selector, text);
}

// Registers `name` through the API from the client's page at `base` and logs in (the page's cookie).
export async function registerThroughPage(page, base, name, password = 'secret12') {
  await page.goto(base + '/');
  await page.waitForSelector('h1');
  await apiFromPage(page, 'POST', '/api/user/register', { username: name, password });
  await apiFromPage(page, 'POST', '/api/user/login', { username: name, password });
}

// Calls the API from the page, with its session cookie.
export function apiFromPage(page, method, path, body) {
  return page.evaluate(async (m, p, b) => {
    const r = await fetch(p, { method: m, body: b === undefined ? undefined : JSON.stringify(b) });
    return { status: r.status, body: await r.json() };
  }, method, path, body);
}

const axeSource = readFileSync(join(here, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

// The accessibility faults axe-core finds on the page as it is now (WCAG 2.x A and AA and its
// best practices), as "rule: the first node" lines. Run through the DevTools protocol, so the
// page's own Content-Security-Policy stays as it is.
export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] } });
    return r.violations.map((v) => `${v.id}: ${v.nodes.length} nodes, first ${v.nodes[0]?.html.slice(0, 160)}`);
  });
  return found;
}
