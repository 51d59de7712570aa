// Shared fixtures of the browser tests: free ports, temporary folders, the real programs of the
// build (the application headless, and the simulators when built) and Debian's chromium driven
// by playwright-core.
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { createServer, connect as netConnect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

export { chromium };

export const buildDir = process.env.KOV_BUILD_DIR
  ? path.resolve(process.env.KOV_BUILD_DIR)
  : path.resolve(new URL('../../build/asan', import.meta.url).pathname);

export function programPath(name) {
  for (const sub of ['src', `tools/${name}`, '.']) {
    const p = path.join(buildDir, sub, name);
    if (existsSync(p)) return p;
  }
  throw new Error(`no program ${name} in ${buildDir}`);
}

export function hasProgram(name) {
  try { programPath(name); return true; } catch { return false; }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export function tempDir() {
  return mkdtempSync(path.join(tmpdir(), 'kov-browser-'));
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(predicate, { timeout = 10000, interval = 50, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await predicate();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(interval);
  }
}

// A child process with its output collected; stop() kills it and waits.
export class Child {
  constructor(program, args, { cwd, env } = {}) {
    this.output = '';
    this.proc = spawn(program, args, { cwd, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc.stdout.on('data', (d) => { this.output += d; });
    this.proc.stderr.on('data', (d) => { this.output += d; });
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
  }
  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGKILL');
    await this.exited;
  }
}

// The application in its own folder on a free port: headless, or with its windows on `display`.
export async function startApp({ settings, args = [], dir, display, port: fixedPort, env = {} } = {}) {
  const cwd = dir ?? tempDir();
  const port = fixedPort ?? await freePort();
  if (settings) writeFileSync(path.join(cwd, 'kov_driver_settings.json'), JSON.stringify(settings));
  const child = new Child(programPath('kov_driver_control'),
    [...(display ? ['--data-dir', path.join(cwd, 'data')] : ['--headless']), '--port', String(port),
      '--shm-name', `kov-browser-${port}`, ...args],
    { cwd, env: { ...env, ...(display ? { DISPLAY: display } : {}) } });
  const logFile = path.join(cwd, 'kov_driver_control.log');
  const log = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '');
  await waitFor(() => log().includes('local server listening'), { what: `app start: ${child.output}` });
  return {
    port, cwd, child, log,
    url: (p = '/') => `http://localhost:${port}${p}`,
    async stop() { await child.stop(); if (!dir) rmSync(cwd, { recursive: true, force: true }); },
  };
}

export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'],
  });
}

// The test's side of a page's WebSocket: every connection the page opens lands here.
export class FakeHub {
  constructor({ voice = true } = {}) { this.sockets = []; this.received = []; this.onConnect = () => {}; this.voice = voice; }
  attach(ws) {
    this.sockets.push(ws);
    ws.onMessage((m) => this.received.push(JSON.parse(m)));
    // As the application does, the hub names the page the voice when it connects.
    if (this.voice) ws.send(JSON.stringify({ type: 'voice', data: { voice: true } }));
    this.onConnect(ws);
  }
  push(type, data, ws = this.sockets.at(-1)) { ws.send(JSON.stringify(data === undefined ? { type } : { type, data })); }
  raw(frame) { this.sockets.at(-1).send(frame); }
  of(type) { return this.received.filter((m) => m.type === type); }
}

// Clip playback is observed by wrapping HTMLMediaElement.play: each play is recorded with its
// clip, volume and start time (the page's clock). A clip lasts `window.__clipMs[file]` ms
// (default 0; Infinity: it never ends by itself, and its length is unknown), which is also the
// length it reports.
export const PLAY_SPY = () => {
  window.__played = [];
  window.__players = [];
  window.__clipMs = {};
  const fileOf = (media) => decodeURIComponent(new URL(media.src).pathname.split('/').pop());
  const lengthOf = (media) => window.__clipMs[fileOf(media)] ?? 0;
  Object.defineProperty(HTMLMediaElement.prototype, 'duration', {
    configurable: true, get() { const ms = lengthOf(this); return ms === Infinity ? NaN : ms / 1000; },
  });
  HTMLMediaElement.prototype.play = function play() {
    if (!window.__players.includes(this)) window.__players.push(this);
    window.__played.push({ file: fileOf(this), volume: this.volume, at: performance.now() });
    const ms = lengthOf(this);
    if (ms !== Infinity) setTimeout(() => this.dispatchEvent(new Event('ended')), ms);
    return Promise.resolve();
  };
};

// A fresh browser context (own storage) on the control page of `target`. `storage` is written
// before the page first loads; `hub: false` leaves the page on the application's real WebSocket;
// `setup(page)` runs just before the page loads (routes, init scripts).
export async function openControlPage(browser, target, { storage = {}, hub = true, clock = false, viewport, setup } = {}) {
  const context = await browser.newContext({ viewport: viewport ?? { width: 1100, height: 760 } });
  const page = await context.newPage();
  // A sign-up move the page's table does not allow is a fault of the page, whatever the test.
  const refused = [];
  page.on('console', (m) => { if (m.type() === 'error' && m.text().startsWith('sign-up: refused')) refused.push(m.text()); });
  const fake = new FakeHub();
  if (hub) await page.routeWebSocket(/\/ws(\?.*)?$/, (ws) => fake.attach(ws));
  await page.addInitScript(PLAY_SPY);
  await page.goto(target.url('/app-config'));
  await page.evaluate((s) => { for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v); }, storage);
  if (clock) await page.clock.install();
  if (setup) await setup(page);
  await page.goto(target.url('/'));
  if (hub) await waitFor(() => fake.sockets.length > 0, { what: 'page socket' });
  await controlStarted(page);
  return {
    page, hub: fake,
    async close() {
      await context.close();
      if (refused.length > 0) throw new Error(`the page refused sign-up moves: ${refused.join('; ')}`);
    },
  };
}

// The control page has started once it is connected and, after the league registry has come,
// has restored the saved login or asks for one.
export async function controlStarted(page) {
  await waitFor(() => page.evaluate(() => document.getElementById('ws-status').dataset.socket === 'open'), { what: 'the page socket open' });
  await waitFor(() => page.evaluate(() => !document.getElementById('login-overlay').hidden || !document.getElementById('account-card').hidden),
    { what: 'the saved login restored or asked for' });
}

// The page's window hidden (minimised, or the overlay hidden by its key) or shown again, as the
// web view tells the page.
export const setHidden = (page, hidden) => page.evaluate((h) => {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
  document.dispatchEvent(new Event('visibilitychange'));
}, hidden);

export const textOf = (page, sel) => page.locator(sel).textContent();
export const isHidden = (page, sel) => page.locator(sel).evaluate((el) => el.hidden || el.closest('[hidden]') !== null);
export const storageOf = (page, key) => page.evaluate((k) => localStorage.getItem(k), key);
export const played = (page) => page.evaluate(() => window.__played.map((p) => p.file));
export const until = (page, fn, arg, what) => waitFor(() => page.evaluate(fn, arg), { what: what ?? String(fn) });

// The league server stand-in on a free port.
export async function startLeagueSim(args = [], fixedPort = 0) {
  const port = fixedPort || await freePort();
  const child = new Child(programPath('league-sim'), ['--port', String(port), ...args]);
  await waitFor(() => child.output.includes('listening'), { what: `league-sim start: ${child.output}` });
  const url = (p) => `http://127.0.0.1:${port}${p}`;
  return {
    port, child, url,
    async get(p) { return (await fetch(url(p))).json(); },
    async post(p, body) { return fetch(url(p), { method: 'POST', body: body === undefined ? undefined : JSON.stringify(body) }); },
    stop: () => child.stop(),
  };
}

// A TCP relay between the application and a server on `targetPort` that a test can cut off:
// `blackhole()` keeps every connection open and passes nothing more either way (a router gone to
// sleep), new connections still pass.
export async function startProxy(targetPort) {
  const pipes = new Set();
  const server = createServer((down) => {
    const up = netConnect(targetPort, '127.0.0.1');
    const pipe = { down, up, dead: false };
    pipes.add(pipe);
    // The server checks the Host header against its own address: the request's first bytes
    // name the server, not the relay in between.
    let first = true;
    down.on('data', (d) => {
      if (pipe.dead) return;
      if (first) {
        first = false;
        d = Buffer.from(d.toString('latin1').replace(`Host: 127.0.0.1:${server.address().port}`, `Host: 127.0.0.1:${targetPort}`), 'latin1');
      }
      up.write(d);
    });
    up.on('data', (d) => { if (!pipe.dead) down.write(d); });
    const end = () => { pipes.delete(pipe); if (!pipe.dead) { down.destroy(); up.destroy(); } };
    for (const s of [down, up]) { s.on('error', end); s.on('close', end); }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    url: () => `http://127.0.0.1:${server.address().port}`,
    blackhole() { for (const p of pipes) p.dead = true; },
    async close() {
      for (const p of pipes) { p.down.destroy(); p.up.destroy(); }
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// The game stand-in: its own shared-memory block and REST port. `command` posts a control command.
export async function startLmuSim(args = []) {
  const port = await freePort();
  const shmName = `kov-lmusim-${port}`;
  const child = new Child(programPath('lmu-sim'), ['--shm-name', shmName, '--rest-port', String(port), ...args]);
  await waitFor(() => child.output.includes('REST and control on'), { what: `lmu-sim start: ${child.output}` });
  const url = (p) => `http://127.0.0.1:${port}${p}`;
  return {
    port, shmName, child, url,
    appArgs: ['--shm-name', shmName, '--game-rest', `http://127.0.0.1:${port}`],
    async command(name, params = {}) {
      const q = new URLSearchParams(params).toString();
      const res = await fetch(url(`/control/${name}${q ? '?' + q : ''}`), { method: 'POST' });
      if (!res.ok) throw new Error(`lmu-sim ${name}: ${await res.text()}`);
      return res.json();
    },
    async status() { return (await fetch(url('/control/status'))).json(); },
    async stop() {
      if (child.proc.exitCode === null && child.proc.signalCode === null) child.proc.kill('SIGTERM');
      await child.exited;
    },
  };
}

// A private X server (with a compositor, so transparent windows are drawn as such) for the
// application's windows. `run` runs an X client command on it and answers its output.
export async function startXServer({ size = '1280x720' } = {}) {
  const server = new Child('/usr/bin/Xvfb', ['-displayfd', '1', '-screen', '0', `${size}x24`, '-nolisten', 'tcp',
    '+extension', 'Composite']);
  // -displayfd prints the display number it picked on a line of its own (stdout and stderr share `output`).
  const number = () => server.output.match(/^(\d+)$/m)?.[1];
  await waitFor(number, { what: `Xvfb start: ${server.output}` });
  const display = ':' + number();
  const compositor = new Child('/usr/bin/xcompmgr', [], { env: { DISPLAY: display } });
  const run = (program, args) => new Promise((resolve) => {
    execFile(program, args, { env: { ...process.env, DISPLAY: display } }, (_err, stdout) => resolve(String(stdout).trim()));
  });
  return {
    display, run, server, compositor,
    // The id of the visible window titled exactly `title`, or '' when there is none.
    findWindow: async (title) => (await run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`])).split('\n')[0],
    async stop() { await compositor.stop(); await server.stop(); },
  };
}
