// What the pages cost the driver's machine: the demo stack (lmu-sim, league-sim) runs, and each
// page is shown for a set time (a) in the application's own windows and (b) in Chromium, both in
// windows on one Xvfb display with a compositing manager (software rendering), while the CPU time
// of every process involved is counted: the application, its web and network processes, or
// Chromium's processes, and the X server and the compositor that put the frames on the screen.
// Beside every case, in the same run, a blank page in the same engine and window size.
// Run through bench/page-cpu; see bench/README.md.
import { readdirSync, readFileSync, mkdtempSync, mkdirSync, rmSync, existsSync } from 'node:fs';
import { request } from 'node:http';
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
// (a) The application's own windows.

async function appCases(stack, build, label, places) {
  const { x } = stack;
  const app = await startApp(stack, build, { windows: true });
  try {
    const appPid = app.child.proc.pid;
    const windowId = await waitFor(() => x.findWindow('KOV Driver Control'), { timeout: 30000, what: 'the control window' });
    const geometry = await x.run('xdotool', ['getwindowgeometry', '--shell', windowId]);
    const origin = { x: Number(geometry.match(/X=(-?\d+)/)[1]), y: Number(geometry.match(/Y=(-?\d+)/)[1]) };
    const click = async (p) => {
      await x.run('xdotool', ['mousemove', String(origin.x + p.x), String(origin.y + p.y), 'click', '1']);
      await sleep(300);
    };
    const web = () => descendants(appPid).filter((pid) => describe(pid) === 'web');
    const groups = (webLabels) => {
      const g = { application: [appPid] };
      for (const [pid, name] of webLabels) g[name] = [pid];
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

    await sleep(2000);
    await run('control, logged out');
    await click(places.name);
    await x.run('xdotool', ['type', '--delay', '20', driver]);
    await click(places.password);
    await x.run('xdotool', ['type', '--delay', '20', password]);
    // The login button's pixel changes once the login screen has gone.
    const pixel = (p) => x.run('import', ['-window', 'root', '-crop', `1x1+${origin.x + p.x}+${origin.y + p.y}`, 'txt:-']);
    const button = await pixel(places.login);
    await click(places.login);
    await waitFor(async () => (await pixel(places.login)) !== button, { timeout: 10000, what: 'the login in the control window' });
    await sleep(2000);
    for (const [id, title] of tabs) {
      if (!places[id]) continue;
      await click(places[id]);
      await run(`control, logged in, ${title} tab`);
    }
    await click(places['tab-overlay']);
    await stack.underSafetyCar(() => run('control, logged in, Overlay tab, safety car'));

    // The overlay window over the whole screen, the control window behind it on its Overlay tab.
    const before = new Set(web());
    await post(app.url('/open-overlay-window'));
    await waitFor(() => web().some((pid) => !before.has(pid)), { timeout: 30000, what: 'the overlay window\'s web process' });
    const overlayWeb = new Map([...controlWeb, ...web().filter((pid) => !before.has(pid)).map((pid) => [pid, 'web (overlay)'])]);
    await waitFor(() => x.findWindow('KOV Driver Overlay'), { timeout: 30000, what: 'the overlay window' });
    await sleep(3000);  // its page loaded and drawn
    const runOverlay = (name) => run(name, overlayWeb);
    await runOverlay('overlay, session running');
    await stack.underSafetyCar(() => runOverlay('overlay, session running, safety car'));
    await post(app.url('/overlay-focus'));
    await sendOnSocket(app.port, { type: 'overlay_edit', data: { active: true } });
    await runOverlay('overlay, edit mode');
    await sendOnSocket(app.port, { type: 'overlay_edit', data: { active: false } });
    await stack.game('stop');
    try { await runOverlay('overlay, game paused'); } finally { await stack.game('start'); }
  } finally {
    await app.stop();
  }
}

async function webkitBlank(stack, name, size, transparent) {
  if (!wanted(`app ${name}`)) return;
  const blank = new Child('/usr/bin/python3', [new URL('webkit-blank.py', import.meta.url).pathname,
    String(size.width), String(size.height), ...(transparent ? ['transparent'] : [])], { env: { DISPLAY: stack.x.display } });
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
// (b) Chromium, in a window of the same size on the same display.

async function launchChromium(x, size) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium', headless: false, env: { ...process.env, DISPLAY: x.display },
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', `--window-size=${size.width},${size.height}`, '--window-position=0,0', '--autoplay-policy=no-user-gesture-required'],
  });
}

// Shows a page with `show`, waits, measures; with `safetyCar` race control shows a safety car
// once the page is up (a page learns of flags as they come), and green again after.
async function chromiumCase(stack, label, name, size, show, { safetyCar = false } = {}) {
  if (!wanted(`chromium ${name}`)) return;
  const browser = await launchChromium(stack.x, size);
  try {
    const context = await browser.newContext({ viewport: null });
    const page = await context.newPage();
    await show(page);
    if (safetyCar) await stack.flag('sc');
    await sleep(warmup * 1000);
    await screenshot(stack.x, 'chromium', name, label);
    // Chromium's processes are this script's only ones that name themselves so.
    const byType = {};
    for (const pid of descendants(process.pid)) {
      const kind = describe(pid);
      if (kind.startsWith('chromium')) (byType[kind] ??= []).push(pid);
    }
    report('chromium', name, label, await measure({ ...byType, ...displayGroups(stack.x) }));
  } finally {
    if (safetyCar) await stack.flag('green');
    await browser.close();
  }
}

async function chromiumCases(stack, build, label) {
  const app = await startApp(stack, build, { windows: false });
  const screen = { width: screenW, height: screenH };
  try {
    const openControl = async (page) => {
      await page.goto(app.url('/'));
      await page.waitForSelector('#login-name', { state: 'visible' });
    };
    const logIn = async (page) => {
      await openControl(page);
      await page.fill('#login-name', driver);
      await page.fill('#login-password', password);
      await page.click('#login-btn');
      await waitFor(() => page.evaluate(() => document.getElementById('login-overlay').hidden), { what: 'logged in' });
      await sleep(2000);
    };
    await chromiumCase(stack, label, 'control, logged out', control, openControl);
    for (const [id, title] of tabs) {
      await chromiumCase(stack, label, `control, logged in, ${title} tab`, control, async (page) => {
        await logIn(page);
        const btn = page.locator(`.tab-btn[data-tab="${id}"]`);
        if (await btn.isVisible()) await btn.click();
      });
    }
    await chromiumCase(stack, label, 'control, logged in, Overlay tab, safety car', control, logIn, { safetyCar: true });
    const overlay = (page) => page.goto(app.url('/overlay/'));
    await chromiumCase(stack, label, 'overlay, session running', screen, overlay);
    await chromiumCase(stack, label, 'overlay, session running, safety car', screen, overlay, { safetyCar: true });
    await chromiumCase(stack, label, 'overlay, edit mode', screen, async (page) => {
      await overlay(page);
      await sleep(1000);
      await sendOnSocket(app.port, { type: 'overlay_edit', data: { active: true } });
    });
    await stack.game('stop');
    try { await chromiumCase(stack, label, 'overlay, game paused', screen, overlay); } finally { await stack.game('start'); }
  } finally {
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
  let places = null;
  if (engines.includes('app')) {
    const app = await startApp(stack, builds[0], { windows: false });
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
    try { places = await controlPlaces(browser, app); } finally { await browser.close(); await app.stop(); }
  }
  for (let r = 1; r <= rounds; r++) {
    console.log(`page-cpu: round ${r} of ${rounds}, ${seconds} s a case`);
    for (const engine of engines) {
      if (engine === 'app') {
        await webkitBlank(stack, 'blank, control window size', control, false);
        await webkitBlank(stack, 'blank, overlay window (whole screen, see-through)', { width: screenW, height: screenH }, true);
      } else {
        await chromiumCase(stack, 'blank', 'blank, control window size', control, (page) => page.goto('about:blank'));
        await chromiumCase(stack, 'blank', 'blank, whole screen', { width: screenW, height: screenH }, (page) => page.goto('about:blank'));
      }
      for (const [i, build] of builds.entries()) {
        if (engine === 'app') await appCases(stack, build, labels[i], places);
        else await chromiumCases(stack, build, labels[i]);
      }
    }
  }
  summary();
} finally {
  await stack?.stop();
  await x.stop();
}
