// What the pages cost the driver's machine: the demo stack (lmu-sim, league-sim) runs, and each
// page is shown for a set time (a) in the application's own windows and (b) in Chromium, both in
// windows on one Xvfb display with a compositing manager (software rendering), while the CPU time
// of every process involved is counted: the application, its web and network processes, or
// Chromium's processes, and the X server and the compositor that put the frames on the screen.
// Beside every case, in the same run, a blank page in the same engine and window size.
// Run through bench/page-cpu; see bench/README.md.
import { readdirSync, readFileSync, mkdtempSync, mkdirSync, rmSync, existsSync } from 'node:fs';
import { createServer, request } from 'node:http';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { Child, chromium, freePort, sleep, startXServer, waitFor } from '../tests/browser/lib.mjs';

const env = (name, fallback) => process.env[name] ?? fallback;
const seconds = Number(env('DURATION', 20));
const warmup = Number(env('WARMUP', 3));
const rounds = Number(env('ROUNDS', 1));
const engines = env('ENGINES', 'app,chromium').split(',');
const only = process.env.CASES ? new RegExp(process.env.CASES) : null;
const screenSize = env('SIZE', '1920x1080');
const [screenW, screenH] = screenSize.split('x').map(Number);
const control = { width: 1200, height: 800 };  // the control window's size
const driver = 'Sam Racer';                     // lmu-sim's driver; the league's example password
const password = env('LEAGUE_PASSWORD', 'kov');
const builds = (process.argv.slice(2).length ? process.argv.slice(2) : [env('KOV_BUILD_DIR', 'build/release')])
  .map((b) => path.resolve(b));
const labels = 'ABCDEFGH';
const tabs = [['tab-overlay', 'Overlay'], ['tab-session', 'Session'], ['tab-signup', 'Sign Up'],
  ['tab-connect', 'Account'], ['tab-diag', 'Diagnostics']];
const wanted = (name) => !only || only.test(name);
const controlCaseNames = ['control, logged out', ...tabs.map(([, name]) => `control, logged in, ${name} tab`),
  'control, logged in, Overlay tab, safety car'];
const overlayCaseNames = ['overlay, session running', 'overlay, session running, safety car', 'overlay, edit mode',
  'overlay, game paused'];

function program(build, name) {
  for (const sub of ['src', `tools/${name}`]) {
    const p = path.join(build, sub, name);
    if (existsSync(p)) return p;
  }
  throw new Error(`page-cpu: ${name} is not built in ${build}`);
}

// ---------------------------------------------------------------------------------------------
// Processes and their CPU time.

function processTable() {
  const table = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      table.set(Number(entry), { comm, ppid });
    } catch { /* gone */ }
  }
  return table;
}

function descendants(root) {
  const table = processTable();
  const found = [root];
  for (let i = 0; i < found.length; i++) {
    for (const [pid, p] of table) if (p.ppid === found[i]) found.push(pid);
  }
  return found.filter((pid) => table.has(pid));
}

// CPU time in nanoseconds, user and system, of the whole process: its threads that have ended
// included, which a sum over the live threads would lose (the web processes start and end
// threads as they work). Clock ticks of 10 ms: a hundredth of a percent over 20 s.
const tick = 1e9 / 100;
function cpuNs(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return (Number(fields[11]) + Number(fields[12])) * tick;
  } catch { return null; }
}

function describe(pid) {
  let comm = '', cmdline = '';
  try {
    comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');  // Chromium's children rewrite theirs as one string
  } catch { /* gone */ }
  const type = cmdline.match(/--type=([\w-]+)/)?.[1];
  if (type) return `chromium ${type === 'gpu-process' ? 'gpu' : type}`;
  if (comm.startsWith('WebKitWebProces')) return 'web';
  if (comm.startsWith('WebKitNetworkPr')) return 'network';
  if (comm.startsWith('WebKitGPUProces')) return 'gpu';
  if (comm === 'chromium' || comm === 'chrome') return 'chromium';
  return comm;
}

// Measures `seconds` of the named processes: `groups` maps a label to a list of pids, or to a
// function answering it (read at the start; a process that ends meanwhile counts what it did).
async function measure(groups) {
  const start = new Map();
  const sets = {};
  for (const [label, pids] of Object.entries(groups)) {
    sets[label] = typeof pids === 'function' ? pids() : pids;
    for (const pid of sets[label]) start.set(pid, cpuNs(pid));
  }
  const t0 = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const elapsed = Number(process.hrtime.bigint() - t0);
  const shares = {};
  for (const [label, pids] of Object.entries(sets)) {
    shares[label] = 0;
    for (const pid of pids) {
      const end = cpuNs(pid);
      if (end !== null && start.get(pid) !== null) shares[label] += (end - start.get(pid)) / elapsed * 100;
    }
  }
  return shares;
}

// ---------------------------------------------------------------------------------------------
// The stack and the helpers the cases use.

async function waitPort(port, child) {
  await waitFor(() => new Promise((resolve) => {
    const req = request({ host: '127.0.0.1', port, path: '/', method: 'HEAD' }, (res) => { res.resume(); resolve(true); });
    req.on('error', () => resolve(false));
    req.end();
  }), { timeout: 60000, what: `a server on port ${port}: ${child.output}` });
}

async function post(url) {
  const res = await fetch(url, { method: 'POST' });
  if (!res.ok) throw new Error(`POST ${url}: ${res.status} ${await res.text()}`);
}

// Sends one message on a page socket of the application, as a page does.
function sendOnSocket(port, message) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path: '/ws', headers: {
      Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': Buffer.from('kov-page-cpu-0000').toString('base64') } });
    req.on('upgrade', (_res, socket) => {
      const payload = Buffer.from(JSON.stringify(message));
      const mask = Buffer.from([1, 2, 3, 4]);
      const head = payload.length < 126 ? Buffer.from([0x81, 0x80 | payload.length])
        : Buffer.from([0x81, 0x80 | 126, payload.length >> 8, payload.length & 0xff]);
      const body = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
      socket.write(Buffer.concat([head, mask, body]), () => setTimeout(() => { socket.destroy(); resolve(); }, 300));
      socket.on('data', () => {});
    });
    req.on('error', reject);
    req.end();
  });
}

async function startStack(x) {
  const simPort = await freePort();
  const leaguePort = await freePort();
  const shm = `kov-page-cpu-${simPort}`;
  const tools = builds[0];
  const sim = new Child(program(tools, 'lmu-sim'), ['--shm-name', shm, '--rest-port', String(simPort)]);
  await waitFor(() => sim.output.includes('REST and control on'), { timeout: 30000, what: `lmu-sim: ${sim.output}` });
  // No race-director timeline: race control stays green, so that every case of every build
  // shows the same; the cases with a pulsing flag set it themselves.
  const league = new Child(program(tools, 'league-sim'), ['--port', String(leaguePort)]);
  await waitFor(() => league.output.includes('listening'), { timeout: 30000, what: `league-sim: ${league.output}` });
  const game = (command) => post(`http://127.0.0.1:${simPort}/control/${command}`);
  const flag = async (value) => {
    const res = await fetch(`http://127.0.0.1:${leaguePort}/control/send`, {
      method: 'POST', body: JSON.stringify({ type: 'flag', data: { flag: value } }) });
    if (!(await res.json()).drivers) throw new Error('page-cpu: the application is not on the relay');
  };
  return {
    x, game, flag,
    // Runs `fn` under a safety car (a pulsing flag), then back to green.
    async underSafetyCar(fn) { await flag('sc'); try { await fn(); } finally { await flag('green'); } },
    appArgs: ['--shm-name', shm, '--game-rest', `http://127.0.0.1:${simPort}`,
      '--league-server', `http://127.0.0.1:${leaguePort}`],
    async stop() { await sim.stop(); await league.stop(); },
  };
}

async function startApp(stack, build, { windows }) {
  const dir = mkdtempSync(path.join(tmpdir(), 'kov-page-cpu-'));
  const port = await freePort();
  const child = new Child(program(build, 'kov_driver_control'),
    [windows ? '--data-dir' : '--headless', ...(windows ? [path.join(dir, 'data')] : []), '--port', String(port),
      ...stack.appArgs], { cwd: dir, env: { DISPLAY: stack.x.display } });
  await waitPort(port, child);
  return {
    port, child, url: (p = '/') => `http://localhost:${port}${p}`,
    async stop() {
      for (const pid of descendants(child.proc.pid).slice(1)) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
      await child.stop();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The display's own processes: what draws the frames the pages produce.
const displayGroups = (x) => ({ 'X server': [x.server.proc.pid], compositor: [x.compositor.proc.pid] });

const shots = process.env.SHOTS ? path.resolve(process.env.SHOTS) : '';
if (shots) mkdirSync(shots, { recursive: true });
// With SHOTS=DIR, the screen as each case is measured, to see what was measured.
async function screenshot(x, engine, name, build) {
  if (!shots) return;
  const file = path.join(shots, `${engine}-${build}-${name.replace(/[^a-z0-9]+/gi, '-')}.png`);
  await x.run('import', ['-window', 'root', file]);
}

const results = [];  // { engine, name, build, shares }
function report(engine, name, build, shares) {
  const parts = Object.entries(shares).map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', ');
  const total = Object.values(shares).reduce((a, b) => a + b, 0);
  console.log(`page-cpu: ${engine} ${build} ${name}: ${total.toFixed(2)} % of one core (${parts})`);
  results.push({ engine, name, build, shares });
}

// ---------------------------------------------------------------------------------------------
// Where the control page's controls are: asked of Chromium at the control window's size, then
// clicked by xdotool in the application's window, which lays the page out alike.

async function controlPlaces(browser, app) {
  const context = await browser.newContext({ viewport: control });
  const page = await context.newPage();
  await page.goto(app.url('/'));
  const centre = async (sel) => {
    const box = await page.locator(sel).boundingBox();
    return box && { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
  };
  await page.waitForSelector('#login-name', { state: 'visible' });
  const places = { name: await centre('#login-name'), password: await centre('#login-password'), login: await centre('#login-btn') };
  await page.fill('#login-name', driver);
  await page.fill('#login-password', password);
  await page.click('#login-btn');
  await page.waitForSelector('#account-card', { state: 'attached' });
  await waitFor(() => page.evaluate(() => document.getElementById('login-overlay').hidden), { what: 'logged in (Chromium)' });
  await sleep(2000);  // the sign-up tab shows once the league's sign-up is known
  for (const [id] of tabs) places[id] = await page.locator(`.tab-btn[data-tab="${id}"]`).isVisible() ? await centre(`.tab-btn[data-tab="${id}"]`) : null;
  await context.close();
  return places;
}

// ---------------------------------------------------------------------------------------------
// Driving a window as a driver does: xdotool clicks at the places Chromium reported, on the
// window titled `title` (the application's control window, or a Chromium window of the page).

async function windowDriver(x, title) {
  const windowId = await waitFor(() => x.findWindow(title), { timeout: 30000, what: `the window "${title}"` });
  const geometry = await x.run('xdotool', ['getwindowgeometry', '--shell', windowId]);
  const origin = { x: Number(geometry.match(/X=(-?\d+)/)[1]), y: Number(geometry.match(/Y=(-?\d+)/)[1]) };
  const click = async (p) => {
    await x.run('xdotool', ['mousemove', String(origin.x + p.x), String(origin.y + p.y), 'click', '1']);
    await sleep(300);
  };
  // The pixel at a place of the page, to see that a click has changed the page.
  const pixel = (p) => x.run('import', ['-window', 'root', '-crop', `1x1+${origin.x + p.x}+${origin.y + p.y}`, 'txt:-']);
  return { click, pixel };
}

// The control page's cases in a window: logged out, logged in on each tab, the Overlay tab under
// a safety car. `run(name)` measures one case.
async function controlCases(stack, title, places, run) {
  const { x } = stack;
  const { click, pixel } = await windowDriver(x, title);
  await sleep(2000);
  await run('control, logged out');
  await click(places.name);
  await x.run('xdotool', ['type', '--delay', '20', driver]);
  await click(places.password);
  await x.run('xdotool', ['type', '--delay', '20', password]);
  // The login button's pixel changes once the login screen has gone.
  const button = await pixel(places.login);
  await click(places.login);
  await waitFor(async () => (await pixel(places.login)) !== button, { timeout: 10000, what: `the login in "${title}"` });
  await sleep(2000);
  for (const [id, name] of tabs) {
    if (!places[id]) continue;
    await click(places[id]);
    await run(`control, logged in, ${name} tab`);
  }
  await click(places['tab-overlay']);
  await stack.underSafetyCar(() => run('control, logged in, Overlay tab, safety car'));
}

// The overlay page's cases, its window already over the screen: the session running, under a
// safety car, in edit mode, and with the game paused.
async function overlayCases(stack, app, run, beforeEdit = async () => {}) {
  await run('overlay, session running');
  await stack.underSafetyCar(() => run('overlay, session running, safety car'));
  await beforeEdit();
  await sendOnSocket(app.port, { type: 'overlay_edit', data: { active: true } });
  await run('overlay, edit mode');
  await sendOnSocket(app.port, { type: 'overlay_edit', data: { active: false } });
  await stack.game('stop');
  try { await run('overlay, game paused'); } finally { await stack.game('start'); }
}

// ---------------------------------------------------------------------------------------------
// (a) The application's own windows.

async function appCases(stack, build, label, places) {
  const { x } = stack;
  const app = await startApp(stack, build, { windows: true });
  try {
    const appPid = app.child.proc.pid;
    const web = () => descendants(appPid).filter((pid) => describe(pid) === 'web');
    const groups = (webLabels) => {
      const g = { application: [appPid] };
      for (const [pid, name] of webLabels) (g[name] ??= []).push(pid);
      g.other = () => descendants(appPid).filter((pid) => pid !== appPid && !webLabels.has(pid));
      return { ...g, ...displayGroups(x) };
    };
    await waitFor(() => web().length > 0, { timeout: 30000, what: 'the control window\'s web process' });
    const controlWeb = new Map(web().map((pid) => [pid, 'web (control)']));
    const run = async (name, webs = controlWeb) => {
      if (!wanted(`app ${name}`)) return;
      await sleep(warmup * 1000);
      await screenshot(x, 'app', name, label);
      report('app', name, label, await measure(groups(webs)));
    };
    await controlCases(stack, 'KOV Driver Control', places, run);

    // The overlay window over the whole screen, the control window behind it on its Overlay tab.
    const before = new Set(web());
    await post(app.url('/open-overlay-window'));
    await waitFor(() => web().some((pid) => !before.has(pid)), { timeout: 30000, what: 'the overlay window\'s web process' });
    await waitFor(() => x.findWindow('KOV Driver Overlay'), { timeout: 30000, what: 'the overlay window' });
    await sleep(3000);  // its page loaded and drawn
    // Every web process started since: WebKit may start more than one for a new view.
    const overlayWeb = new Map([...controlWeb, ...web().filter((pid) => !before.has(pid)).map((pid) => [pid, 'web (overlay)'])]);
    await overlayCases(stack, app, (name) => run(name, overlayWeb), () => post(app.url('/overlay-focus')));
  } finally {
    await app.stop();
  }
}

// A page in a WebKitGTK window of its own (bench/webkit-blank.py): see-through at the overlay's
// size. Measures its web process and WebKit's others as `name`.
async function webkitPage(stack, name, url, size, transparent) {
  if (!wanted(`app ${name}`)) return;
  const blank = new Child('/usr/bin/python3', [new URL('webkit-blank.py', import.meta.url).pathname,
    String(size.width), String(size.height), transparent ? 'transparent' : 'opaque', url], { env: { DISPLAY: stack.x.display } });
  try {
    await waitFor(() => blank.output.includes('shown'), { timeout: 30000, what: `the blank window: ${blank.output}` });
    await waitFor(() => descendants(blank.proc.pid).some((pid) => describe(pid) === 'web'), { timeout: 30000, what: 'its web process' });
    await sleep(warmup * 1000);
    await screenshot(stack.x, 'app', name, 'blank');
    const pid = blank.proc.pid;
    const web = descendants(pid).filter((p) => describe(p) === 'web');
    report('app', name, 'blank', await measure({
      'window (python)': [pid], web, other: descendants(pid).filter((p) => p !== pid && !web.includes(p)), ...displayGroups(stack.x),
    }));
  } finally {
    for (const p of descendants(blank.proc.pid).slice(1)) { try { process.kill(p, 'SIGKILL'); } catch { /* gone */ } }
    await blank.stop();
  }
}

// ---------------------------------------------------------------------------------------------
// (b) Chromium, in a window of the same size on the same display: a plain Chromium in an app
// window, with no automation attached, as a driver or a streaming program runs it. (Driven
// through its debugging protocol, Chromium reports every WebSocket message to the driver: a
// cost of its own, as large as the idle page's.)

function plainChromium(x, url, size) {
  const profile = mkdtempSync(path.join(tmpdir(), 'kov-page-cpu-chromium-'));
  const child = new Child('/usr/bin/chromium', ['--no-sandbox', '--test-type', '--disable-gpu', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', '--password-store=basic',
    '--autoplay-policy=no-user-gesture-required', `--window-size=${size.width},${size.height}`, '--window-position=0,0',
    `--user-data-dir=${profile}`, `--app=${url}`], { env: { DISPLAY: x.display } });
  const groups = () => {
    const byType = {};
    for (const pid of descendants(child.proc.pid)) (byType[describe(pid)] ??= []).push(pid);
    return byType;
  };
  return {
    groups,
    async stop() {
      for (const pid of descendants(child.proc.pid).slice(1)) { try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ } }
      await child.stop();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

async function chromiumMeasure(stack, label, name, window) {
  await sleep(warmup * 1000);
  await screenshot(stack.x, 'chromium', name, label);
  report('chromium', name, label, await measure({ ...window.groups(), ...displayGroups(stack.x) }));
}

async function chromiumPage(stack, label, name, url, size) {
  if (!wanted(`chromium ${name}`)) return;
  const window = plainChromium(stack.x, url, size);
  try {
    await sleep(3000);  // started and loaded
    await chromiumMeasure(stack, label, name, window);
  } finally { await window.stop(); }
}

async function chromiumCases(stack, build, label, places) {
  const app = await startApp(stack, build, { windows: false });
  const screen = { width: screenW, height: screenH };
  const run = (window) => async (name) => {
    if (wanted(`chromium ${name}`)) await chromiumMeasure(stack, label, name, window);
  };
  try {
    if (controlCaseNames.some((n) => wanted(`chromium ${n}`))) {
      const window = plainChromium(stack.x, app.url('/'), control);
      try { await controlCases(stack, 'KOV Driver Control', places, run(window)); } finally { await window.stop(); }
    }
    if (overlayCaseNames.some((n) => wanted(`chromium ${n}`))) {
      const window = plainChromium(stack.x, app.url('/overlay/'), screen);
      try {
        await waitFor(() => stack.x.findWindow('KOV Driver Overlay'), { timeout: 30000, what: 'the overlay page in Chromium' });
        await sleep(3000);
        await overlayCases(stack, app, run(window));
      } finally { await window.stop(); }
    }
  } finally {
    await app.stop();
  }
}

// ---------------------------------------------------------------------------------------------
// The floor under every page: a page that only opens the application's socket, as the page does
// (the control page leaves out `hud_telemetry`), and reads each message. Served from a port of
// its own that passes `/ws` on to the application, which takes a socket only from its own origin.
const FLOOR_PAGE = `<!doctype html><meta charset="utf-8"><title>page-cpu floor</title>
<style>html, body { background: transparent; }</style><script>
const skip = new URLSearchParams(location.search).get('skip');
function open() {
  const ws = new WebSocket('ws://' + location.host + '/ws' + (skip ? '?skip=' + skip : ''));
  ws.onmessage = (e) => { try { JSON.parse(e.data); } catch { /* ignored */ } };
  ws.onclose = () => setTimeout(open, 2000);
}
open();
</script>`;

function floorServer(appPort) {
  const server = createServer((_req, res) => { res.writeHead(200, { 'Content-Type': 'text/html' }); res.end(FLOOR_PAGE); });
  server.on('upgrade', (req, socket, head) => {
    const upstream = connect(appPort, '127.0.0.1', () => {
      const headers = { ...req.headers, host: `127.0.0.1:${appPort}`, origin: `http://127.0.0.1:${appPort}` };
      upstream.write(`GET ${req.url} HTTP/1.1\r\n${Object.entries(headers).map(([k, v]) => `${k}: ${v}`).join('\r\n')}\r\n\r\n`);
      upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    upstream.on('error', () => socket.destroy());
    socket.on('error', () => upstream.destroy());
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    url: (p) => `http://127.0.0.1:${server.address().port}${p}`,
    stop: () => new Promise((r) => { server.closeAllConnections(); server.close(r); }),
  })));
}

// The blank pages and the floors of one engine at both window sizes.
async function baselines(stack, engine) {
  const screen = { width: screenW, height: screenH };
  const app = await startApp(stack, builds[0], { windows: false });
  const floor = await floorServer(app.port);
  try {
    const cases = [
      ['blank, control window size', 'about:blank', control, false],
      ['blank, whole screen', 'about:blank', screen, true],
      ['socket floor, control window size (no hud_telemetry)', floor.url('/?skip=hud_telemetry'), control, false],
      ['socket floor, whole screen (every message)', floor.url('/'), screen, true],
    ];
    for (const [name, url, size, transparent] of cases) {
      if (engine === 'app') await webkitPage(stack, name, url, size, transparent);
      else await chromiumPage(stack, 'blank', name, url, size);
    }
  } finally {
    await floor.stop();
    await app.stop();
  }
}

// ---------------------------------------------------------------------------------------------

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}

function summary() {
  const sum = (shares, keys) => keys.reduce((a, k) => a + (shares[k] ?? 0), 0);
  const display = ['X server', 'compositor'];
  console.log('\npage-cpu: medians over the rounds, % of one core (page: the engine\'s processes; display: X server and compositor)');
  for (const engine of engines) {
    const rows = results.filter((r) => r.engine === engine);
    const names = [...new Set(rows.map((r) => r.name))];
    const sides = [...new Set(rows.map((r) => r.build))];
    for (const name of names) {
      const cells = sides.flatMap((side) => {
        const runs = rows.filter((r) => r.name === name && r.build === side);
        if (runs.length === 0) return [];
        const page = median(runs.map((r) => sum(r.shares, Object.keys(r.shares).filter((k) => !display.includes(k)))));
        const shown = median(runs.map((r) => sum(r.shares, display)));
        const web = runs[0].shares['web (overlay)'] !== undefined ? median(runs.map((r) => r.shares['web (overlay)']))
          : runs[0].shares['web (control)'] !== undefined ? median(runs.map((r) => r.shares['web (control)'])) : null;
        return [`${side}: page ${page.toFixed(2)}${web === null ? '' : ` (its web process ${web.toFixed(2)})`}, display ${shown.toFixed(2)}`];
      });
      console.log(`page-cpu: ${engine.padEnd(8)} ${name.padEnd(36)} ${cells.join(' | ')}`);
    }
  }
  builds.forEach((b, i) => console.log(`page-cpu: ${labels[i]} = ${b}`));
}

const x = await startXServer({ size: screenSize });
let stack;
try {
  stack = await startStack(x);
  let places;
  {
    const app = await startApp(stack, builds[0], { windows: false });
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
    try { places = await controlPlaces(browser, app); } finally { await browser.close(); await app.stop(); }
  }
  for (let r = 1; r <= rounds; r++) {
    console.log(`page-cpu: round ${r} of ${rounds}, ${seconds} s a case`);
    for (const engine of engines) {
      await baselines(stack, engine);
      for (const [i, build] of builds.entries()) {
        if (engine === 'app') await appCases(stack, build, labels[i], places);
        else await chromiumCases(stack, build, labels[i], places);
      }
    }
  }
  summary();
} finally {
  await stack?.stop();
  await x.stop();
}
