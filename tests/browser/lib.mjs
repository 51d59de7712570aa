// Shared fixtures of the browser tests: free ports, temporary folders, the real programs of the
// build (the application headless, and the simulators when built) and Debian's chromium driven
// by playwright-core.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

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

// The application, headless, in its own folder on a free port.
export async function startApp({ settings, args = [], dir } = {}) {
  const cwd = dir ?? tempDir();
  const port = await freePort();
  if (settings) writeFileSync(path.join(cwd, 'kov_driver_settings.json'), JSON.stringify(settings));
  const child = new Child(programPath('kov_driver_control'),
    ['--headless', '--port', String(port), '--shm-name', `kov-browser-${port}`, ...args], { cwd });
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
