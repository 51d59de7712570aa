// The control page against the real application. Relay-side traffic goes through a stand-in for
// the page's WebSocket (the test plays the hub: it sees what the page sends and pushes what the
// relay would); clip playback is observed by wrapping HTMLMediaElement.play.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import {
  startApp, launchBrowser, waitFor, sleep, Child, programPath, hasProgram, tempDir, freePort, startLeagueSim,
  openControlPage, controlStarted, textOf, isHidden, storageOf, played, until,
} from './lib.mjs';

const LEAGUES = [
  { id: 'kov', name: 'KOV', fullName: 'KOV Sim Racing League', password: 'abc', addons: ['flag-indicator', 'telemetry'], signup: true },
  { id: 'club', name: 'Club', fullName: 'Club Endurance', password: 'xyz', addons: ['telemetry'], signup: false },
];
const LOGGED_IN = { kov_driver_creds: '{"name":"Racer One"}', kov_driver_league: 'kov' };

let app;
let browser;
before(async () => {
  app = await startApp({ settings: { leagues: LEAGUES } });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await app?.stop(); });

const openControl = ({ storage = LOGGED_IN, target = app, ...opts } = {}) => openControlPage(browser, target, { storage, ...opts });

// The flag chip's opacity over 3.3 s of the page's clock (after 0.1 s), looked at every 33 ms: the values it
// takes, how many times it changed, and its period in ms (the mean time between the middles of
// its lowest stretches; 0 when it does not pulse).
async function chipPulse(page) {
  await page.clock.runFor(100);  // a change of who sees the chip takes effect at the pulse's next step
  const seen = [];
  for (let t = 0; t < 3300; t += 33) {
    await page.clock.runFor(33);
    seen.push(await page.evaluate(() => document.getElementById('flag-chip').style.opacity));
  }
  const values = seen.map((v) => (v === '' ? 1 : Number(v)));
  const low = Math.min(...values);
  const middles = [];
  let stretch = [];
  values.forEach((v, i) => {
    if (v > low + 0.02) return;
    if (stretch.length > 0 && i - stretch.at(-1) > 6) { middles.push(stretch); stretch = []; }
    stretch.push(i);
  });
  if (stretch.length > 0) middles.push(stretch);
  const at = middles.map((m) => (m[0] + m.at(-1)) / 2 * 33);
  return {
    opacities: [...new Set(seen)].sort(),
    changes: seen.filter((v, i) => i > 0 && v !== seen[i - 1]).length,
    period: low < 1 && at.length > 1 ? Math.round((at.at(-1) - at[0]) / (at.length - 1)) : 0,
  };
}

async function setSlider(page, id, value) {
  await page.evaluate(([i, v]) => {
    const el = document.getElementById(i);
    el.value = String(v);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, [id, value]);
}

describe('animations no one sees', () => {
  test('the flag chip pulses only while the page is seen: not under the login screen, not in a hidden window', async () => {
    for (const [storage, shown] of [[{}, false], [undefined, true]]) {
      const { page, hub, close } = await openControl({ storage, clock: true });
      try {
        hub.push('flag', { flag: 'sc' });
        await until(page, () => document.getElementById('flag-chip').textContent === 'SAFETY CAR');
        assert.equal((await chipPulse(page)).changes > 0, shown, storage ? 'logged out' : 'logged in');
        if (shown) {
          // The window minimised, then shown again.
          const setHidden = (hidden) => page.evaluate((h) => {
            Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
            document.dispatchEvent(new Event('visibilitychange'));
          }, hidden);
          await setHidden(true);
          assert.deepEqual(await chipPulse(page), { opacities: [''], changes: 0, period: 0 }, 'hidden window');
          await setHidden(false);
          assert.ok((await chipPulse(page)).changes > 0, 'shown again');
        }
      } finally { await close(); }
    }
  });

  test('a page at rest animates nothing: the live dot\'s halo pulses as its card shows, then stops', async () => {
    const { page, close } = await openControl();
    const running = () => page.evaluate(() => document.getAnimations().filter((a) => a.playState === 'running')
      .map((a) => a.animationName).join());
    try {
      await page.click('.tab-btn[data-tab="tab-connect"]');
      await until(page, () => !document.getElementById('account-card').hidden);
      assert.equal(await running(), 'halo');
      await waitFor(async () => (await running()) === '', { timeout: 9000, what: 'the halo to rest' });
      await page.click('.tab-btn[data-tab="tab-overlay"]');
      await page.click('.tab-btn[data-tab="tab-connect"]');
      assert.equal(await running(), 'halo', 'pulses again as the tab is shown again');
    } finally { await close(); }
  });
});

describe('shell and connection', () => {
  test('the Relay chip through connect, server stop and return, a new attempt every 2 s', async () => {
    const cwd = tempDir();
    const logFile = path.join(cwd, 'kov_driver_control.log');
    // The league's relay is up: the chip shows the page's own socket to the application.
    const league = await startLeagueSim();
    const start = async (port) => {
      rmSync(logFile, { force: true });
      const child = new Child(programPath('kov_driver_control'),
        ['--headless', '--port', String(port), '--shm-name', `kov-ctl-${port}`, '--league-server', league.url('')], { cwd });
      await waitFor(() => existsSync(logFile) && readFileSync(logFile, 'utf8').includes('local server listening'),
        { what: `app start: ${child.output}` });
      return child;
    };
    const p = await freePort();
    let child = await start(p);
    const context = await browser.newContext();
    const page = await context.newPage();
    try {
      await page.addInitScript(() => {
        window.__attempts = 0;
        window.__closes = 0;
        const Native = window.WebSocket;
        window.WebSocket = class extends Native {
          constructor(...a) { super(...a); window.__attempts += 1; this.addEventListener('close', () => { window.__closes += 1; }); }
        };
      });
      await page.clock.install();
      await page.goto(`http://localhost:${p}/`);
      assert.match(await textOf(page, '#ws-status'), /Connecting…|Connected/);
      await until(page, () => document.getElementById('ws-status').textContent === 'Connected');
      assert.equal(await page.locator('#ws-status').evaluate((el) => getComputedStyle(el).color), 'rgb(76, 175, 80)');
      await page.clock.pauseAt(Date.now() + 60_000);

      await child.stop();
      await until(page, () => document.getElementById('ws-status').textContent === 'Disconnected');
      assert.equal(await page.locator('#ws-status').evaluate((el) => getComputedStyle(el).color), 'rgb(244, 67, 54)');
      assert.equal(await page.evaluate(() => window.__attempts), 1);
      await page.clock.runFor(1990);
      assert.equal(await page.evaluate(() => window.__attempts), 1, 'no attempt before 2 s');
      await page.clock.runFor(10);
      assert.equal(await page.evaluate(() => window.__attempts), 2);
      await until(page, () => window.__closes === 2); // the refused attempt closes in real time
      assert.equal(await textOf(page, '#ws-status'), 'Disconnected');
      await page.clock.runFor(2000);
      assert.equal(await page.evaluate(() => window.__attempts), 3);
      await until(page, () => window.__closes === 3);

      child = await start(p);
      await page.clock.runFor(2000);
      await until(page, () => document.getElementById('ws-status').textContent === 'Connected');
    } finally {
      await context.close();
      await child.stop();
      await league.stop();
      rmSync(cwd, { recursive: true, force: true });
    }
  });

  test('a reconnection replays the cached messages into the views', async () => {
    const { page, hub, close } = await openControl({ clock: true });
    try {
      let track = 'Imola';
      hub.onConnect = (ws) => {
        hub.push('state', { session: { trackName: track, sessionType: 10, maxLaps: 24, ambientTemp: 20 } }, ws);
        hub.push('player_info', { driverName: 'Game Name' }, ws);
      };
      hub.onConnect(hub.sockets[0]);
      await page.clock.runFor(300);
      await until(page, () => document.getElementById('sb-track').textContent === 'Imola');
      track = 'Spa';
      await hub.sockets[0].close();
      await until(page, () => document.getElementById('ws-status').textContent === 'Disconnected');
      await page.clock.runFor(2000);
      await waitFor(() => hub.sockets.length === 2, { what: 'second connection' });
      await until(page, () => document.getElementById('ws-status').textContent === 'Connected');
      await page.clock.runFor(300);
      await until(page, () => document.getElementById('sb-track').textContent === 'Spa');
      assert.equal(await textOf(page, '#session-name-pill'), 'Game Name');
    } finally { await close(); }
  });

  test('bad frames, unknown types and results without data change nothing', async () => {
    const { page, hub, close } = await openControl();
    try {
      hub.push('qual_session', { name: 'Hyperpole', durationSecs: 600 });
      await page.locator('.tab-btn[data-tab="tab-session"]').click();
      await page.fill('#lobby-code', 'K1');
      await page.click('#join-btn');
      await waitFor(() => hub.of('driver_auth').length === 1);
      hub.raw('not json');
      hub.raw('{"type":42}');
      hub.push('mystery', { flag: 'red' });
      hub.push('auth_result');
      hub.push('qual_session');
      hub.push('signup_result');
      hub.push('change_class_result');
      hub.push('flag', { flag: 'sc' });
      await until(page, () => document.getElementById('flag-chip').textContent === 'SAFETY CAR');
      assert.equal(await textOf(page, '#join-btn'), 'Joining…');
      await until(page, () => window.__played.length === 2);
      assert.deepEqual(await played(page), ['HYPERHOPEN.mp3', 'SCDEPLOYED.mp3'], 'qual_session without data is not a close');
    } finally { await close(); }
  });

  test('the modal dialog: Escape, backdrop and Cancel run nothing; Enter confirms a prompt', async () => {
    const storage = { ...LOGGED_IN, kov_driver_overlay_profiles: '[{"id":"a","name":"A"},{"id":"b","name":"B"}]', kov_driver_overlay_active: 'a' };
    const { page, close } = await openControl({ storage });
    try {
      const profiles = () => storageOf(page, 'kov_driver_overlay_profiles');
      const before = await profiles();
      await page.click('#profile-remove');
      assert.equal(await textOf(page, '#modal-title'), 'Remove Profile');
      await page.keyboard.press('Escape');
      assert.ok(await isHidden(page, '#modal-backdrop'));
      await page.click('#profile-remove');
      await page.mouse.click(5, 5);
      assert.ok(await isHidden(page, '#modal-backdrop'));
      await page.click('#profile-remove');
      await page.click('#modal-cancel');
      assert.equal(await profiles(), before);

      await page.click('#profile-add');
      await until(page, () => document.activeElement?.id === 'modal-input' &&
        document.activeElement.selectionEnd - document.activeElement.selectionStart === 'New Profile'.length);
      await page.click('#modal-input'); // a click inside the dialog is not a click on the backdrop
      await page.keyboard.press('End');
      await page.keyboard.press('Shift+Home');
      await page.keyboard.type('Wet');
      await page.keyboard.press('Enter');
      assert.ok(await isHidden(page, '#modal-backdrop'));
      assert.equal(await textOf(page, '#profile-name'), 'Wet');
    } finally { await close(); }
  });

  test('a confirmation without a field focuses the dialog, so Enter and Space confirm nothing', async () => {
    const storage = { ...LOGGED_IN, kov_driver_overlay_profiles: '[{"id":"a","name":"A"},{"id":"b","name":"B"}]', kov_driver_overlay_active: 'a' };
    const { page, hub, close } = await openControl({ storage });
    try {
      const cases = [
        ['Remove Profile', () => page.click('#profile-remove')],
        ['Change Class?', async () => { await page.click('#tab-btn-signup'); await page.click('#su-change-class'); }],
      ];
      for (const [title, open] of cases) {
        await open();
        assert.equal(await textOf(page, '#modal-title'), title);
        await until(page, () => document.activeElement?.id === 'modal', undefined, `${title}: the dialog focused`);
        await page.keyboard.press('Enter');
        await page.keyboard.press('Space');
        assert.equal(await isHidden(page, '#modal-backdrop'), false, `${title} still open`);
        await page.keyboard.press('Escape');
      }
      assert.equal(await storageOf(page, 'kov_driver_overlay_profiles'), storage.kov_driver_overlay_profiles);
      assert.equal(hub.of('change_class').length, 0);
    } finally { await close(); }
  });

  test('start-up does not wait for the league registry, and asks for a login when none comes in 5 s', async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.clock.install({ time: 0 });
      await page.clock.pauseAt(1000);  // the page's timers fire only when the test says
      await page.route('**/app-config', () => { /* never answered */ });
      await page.goto(app.url('/'));
      await until(page, () => document.getElementById('ws-status').dataset.socket === 'open');
      await page.locator('.tab-btn[data-tab="tab-session"]').click();
      assert.equal(await page.locator('#tab-session').evaluate((el) => el.classList.contains('active')), true);
      assert.equal(await isHidden(page, '#login-overlay'), true);
      await page.clock.runFor(4900);
      assert.equal(await isHidden(page, '#login-overlay'), true);
      await page.clock.runFor(100);
      await until(page, () => !document.getElementById('login-overlay').hidden);
    } finally { await context.close(); }
  });

  test('"✕ Quit" ends the application without asking', async () => {
    const own = await startApp({ settings: { leagues: LEAGUES } });
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.goto(own.url('/'));
      await page.evaluate(() => localStorage.setItem('kov_driver_creds', '{"name":"Q"}'));
      await page.evaluate(() => localStorage.setItem('kov_driver_league', 'kov'));
      await page.reload();
      await page.click('#quit-btn');
      const exit = await Promise.race([own.child.exited, sleep(5000).then(() => 'still running')]);
      assert.notEqual(exit, 'still running');
      assert.ok(await isHidden(page, '#modal-backdrop'));
    } finally { await context.close(); await own.stop(); }
  });
});

describe('status bar and flags', () => {
  test('value chips follow the race state', async () => {
    const { page, hub, close } = await openControl();
    try {
      const chips = () => page.evaluate(() => ['sb-track', 'sb-session', 'sb-remaining', 'sb-ambient', 'sb-track-temp']
        .map((id) => document.getElementById(id).textContent));
      assert.deepEqual(await chips(), ['—', '—', '—', '—', '—']);
      assert.equal(await textOf(page, '#flag-chip'), '');
      const base = { trackName: 'Imola', sessionType: 10, maxLaps: 0, sessionTimeRemaining: 100, endET: 0, currentET: 0, ambientTemp: 24.64, trackTemp: 31 };
      const cases = [
        [{ maxLaps: 24 }, {}, ['Imola', 'Race', '24 Laps', '24.6°C', '31.0°C']],
        [{ maxLaps: 100000, sessionTimeRemaining: 5400, sessionType: 3 }, {}, ['Imola', 'Practice', '1:30:00', '24.6°C', '31.0°C']],
        [{ sessionTimeRemaining: 65.9, sessionType: 0 }, {}, ['Imola', 'Test Day', '1:05', '24.6°C', '31.0°C']],
        [{ sessionTimeRemaining: 3725, sessionType: 9 }, {}, ['Imola', 'Warmup', '1:02:05', '24.6°C', '31.0°C']],
        [{ sessionTimeRemaining: -1, endET: 3600, currentET: 3700 }, {}, ['Imola', 'Race', '0:00', '24.6°C', '31.0°C']],
        [{ sessionTimeRemaining: -1, endET: 3600, currentET: 600 }, {}, ['Imola', 'Race', '50:00', '24.6°C', '31.0°C']],
        [{ sessionTimeRemaining: -1, endET: 0, currentET: 3700 }, {}, ['Imola', 'Race', '—', '24.6°C', '31.0°C']],
        [{ sessionTimeRemaining: null, endET: 0 }, {}, ['Imola', 'Race', '—', '24.6°C', '31.0°C']],
        [{ trackName: '', ambientTemp: 18, trackTemp: 0 }, {}, ['—', '—', '—', '18.0°C', '—']],
        [{ sessionType: 6 }, { qualSessionName: 'GT3 Qualifying', qualSessionRemaining: 125.4 }, ['Imola', 'GT3 Qualifying', '2:05', '24.6°C', '31.0°C']],
        [{ sessionType: 6 }, { qualSessionName: 'GT3 Qualifying', qualSessionRemaining: 0 }, ['Imola', 'Qualifying', '1:40', '24.6°C', '31.0°C']],
        [{ sessionType: 14 }, {}, ['Imola', 'Type 14', '1:40', '24.6°C', '31.0°C']],
        [{ trackName: '<b>Spa</b>' }, {}, ['<b>Spa</b>', 'Race', '1:40', '24.6°C', '31.0°C']],
      ];
      for (const [session, top, want] of cases) {
        hub.push('state', { session: { ...base, ...session }, ...top });
        try {
          await waitFor(async () => JSON.stringify(await chips()) === JSON.stringify(want), { timeout: 2000 });
        } catch { assert.deepEqual(await chips(), want, JSON.stringify(session)); }
      }
      hub.push('flag', { flag: 'red' });
      hub.push('state', { session: base });
      await sleep(400);
      assert.equal(await textOf(page, '#flag-chip'), 'RED FLAG', 'the race state never changes the flag chip');
    } finally { await close(); }
  });

  test('flag chip texts, colours, pulse and page band', async () => {
    const { page, hub, close } = await openControl({ clock: true });
    try {
      // The pulse as its period, told apart within 120 ms (a 15-step pulse moves in steps of
      // 67 ms), and whether its lowest opacity is about a half.
      const look = async () => {
        const pulse = await chipPulse(page);
        const shown = await page.evaluate(() => {
          const chip = document.getElementById('flag-chip');
          const band = getComputedStyle(document.getElementById('flag-band'));
          return [chip.textContent, getComputedStyle(chip).color,
            band.display === 'none' ? 'none' : `${band.height} ${band.backgroundColor}`];
        });
        const halves = pulse.opacities.map(Number).filter((v) => v > 0 && v < 0.56).length > 0;
        const period = [1500, 800].find((p) => Math.abs(pulse.period - p) < 120);
        const rate = pulse.changes === 0 ? 'none' : (period ? `${period / 1000}s` : `${pulse.period} ms`) + (halves ? '' : ' (not to 0.5)');
        return [shown[0], shown[1], rate, shown[2]];
      };
      const SC = 'rgb(255, 152, 0)'; const FCY = 'rgb(255, 193, 7)'; const RED = 'rgb(244, 67, 54)'; const OK = 'rgb(76, 175, 80)';
      const cases = [
        ['sc', 'SAFETY CAR', SC, '1.5s'], ['sc_inlap', 'SC IN THIS LAP', SC, '1.5s'],
        ['sc_pace', 'CLASS LEADERS PACE', SC, '1.5s'], ['sc_catch', 'CATCH SAFETY CAR', SC, '1.5s'],
        ['sc_ending', 'SC ENDING', SC, '1.5s'], ['fcy', 'FULL COURSE YELLOW', FCY, '1.5s'],
        ['fcy_ending', 'FCY ENDING', FCY, '1.5s'], ['ready_for_green', 'READY FOR GREEN', FCY, '1.5s'],
        ['red', 'RED FLAG', RED, '0.8s'], ['red_ending', 'RED FLAG ENDING', RED, '0.8s'],
        ['green', 'GREEN FLAG', OK, null], ['checkered', 'GREEN FLAG', OK, null], ['sc_overtake', 'GREEN FLAG', OK, null],
      ];
      for (const [flag, label, colour, pulse] of cases) {
        hub.push('flag', { flag });
        await until(page, (l) => document.getElementById('flag-chip').textContent === l, label);
        const want = [label, colour, pulse ?? 'none', pulse ? `4px ${colour}` : 'none'];
        assert.deepEqual(await look(), want, flag);
      }
      hub.push('flag', { flag: 'fcy' });
      for (const still of [{ flag: 'fastlane_gt3', open: true }, { flag: 'fastlane_hyper', open: false }, { flag: '' }, {}]) hub.push('flag', still);
      hub.push('penalty', { reason: 'x' });
      await sleep(300);
      assert.deepEqual(await look(), ['FULL COURSE YELLOW', FCY, '1.5s', `4px ${FCY}`]);

      await page.emulateMedia({ reducedMotion: 'reduce' });
      assert.equal((await look())[2], 'none', 'reduced motion stills the pulse');
    } finally { await close(); }
  });

  test('a vertical wheel over the status bar scrolls it sideways', async () => {
    const { page, close } = await openControl({ viewport: { width: 420, height: 700 } });
    try {
      const box = await page.locator('#status-bar').boundingBox();
      await page.mouse.move(box.x + 100, box.y + box.height / 2);
      await page.mouse.wheel(0, 120);
      await until(page, () => document.getElementById('status-bar').scrollLeft === 120);
      const bar = await page.locator('#status-bar').evaluate((el) => {
        const cs = getComputedStyle(el);
        const borders = parseFloat(cs.borderTopWidth) + parseFloat(cs.borderBottomWidth);
        return [el.scrollHeight === el.clientHeight, el.offsetHeight - el.clientHeight - borders];
      });
      assert.deepEqual(bar, [true, 0], 'no wrapping, no scroll bar');
    } finally { await close(); }
  });
});

describe('league login', () => {
  test('login accepts capitals and spaces, refuses wrong passwords and empty names', async () => {
    const { page, close } = await openControl({ storage: {} });
    try {
      assert.equal(await isHidden(page, '#login-overlay'), false);
      const cases = [
        ['Racer', 'wrong', 'Unknown league password'],
        ['Racer', '', 'Unknown league password'],
        ['   ', 'abc', 'Enter your LMU name'],
      ];
      for (const [name, password, error] of cases) {
        await page.fill('#login-name', name);
        await page.fill('#login-password', password);
        await page.click('#login-btn');
        await until(page, (e) => document.getElementById('login-error').textContent === e && !document.getElementById('login-error').hidden, error);
        assert.equal(await isHidden(page, '#login-overlay'), false);
      }
      await page.fill('#login-name', '  Racer Two ');
      await page.fill('#login-password', '  ABC ');
      await page.press('#login-password', 'Enter');
      await until(page, () => document.getElementById('login-overlay').hidden);
      assert.equal(await textOf(page, '#account-name'), 'Racer Two');
      assert.equal(await textOf(page, '#account-league'), 'KOV Sim Racing League (KOV)');
      assert.equal(await page.locator('#login-password').inputValue(), '');
      assert.equal(await storageOf(page, 'kov_driver_creds'), '{"name":"Racer Two"}');
      assert.equal(await storageOf(page, 'kov_driver_league'), 'kov');
      assert.equal(await textOf(page, '#addons-header'), 'KOV Add-ons');
      assert.equal(await isHidden(page, '#tab-btn-signup'), false);
      assert.equal(await isHidden(page, '#overlay-locked'), true);
      const html = await page.content();
      assert.ok(!/"password"\s*:\s*"abc"/.test(html) && !html.includes("'abc'"), 'no password in the page');
    } finally { await close(); }
  });

  test('the league decides the add-on cards and the Sign Up tab', async () => {
    const { page, close } = await openControl({ storage: {} });
    try {
      await page.locator('.tab-btn[data-tab="tab-connect"]').evaluate((b) => b.click());
      await page.fill('#login-name', 'Club Driver');
      await page.fill('#login-password', 'XYZ');
      await page.click('#login-btn');
      await until(page, () => document.getElementById('login-overlay').hidden);
      assert.equal(await textOf(page, '#addons-header'), 'Club Add-ons');
      assert.equal(await isHidden(page, '[data-addon="flag-indicator"]'), true);
      assert.equal(await isHidden(page, '[data-addon="telemetry"]'), false);
      assert.equal(await isHidden(page, '#tab-btn-signup'), true);
      assert.equal(await page.locator('#tab-connect').evaluate((el) => el.classList.contains('active')), true,
        'hiding a tab button leaves the active content');
    } finally { await close(); }
  });

  test('restore after a reload, log out, and the saved names offered again', async () => {
    const { page, close } = await openControl({ storage: {} });
    try {
      await page.fill('#login-name', 'Racer');
      await page.fill('#login-password', 'abc');
      await page.click('#login-btn');
      await until(page, () => document.getElementById('login-overlay').hidden);
      await page.reload();
      await controlStarted(page);
      assert.equal(await isHidden(page, '#login-overlay'), true);
      assert.equal(await textOf(page, '#account-name'), 'Racer');

      await page.locator('.tab-btn[data-tab="tab-connect"]').click();
      await page.click('#logout-btn');
      assert.equal(await isHidden(page, '#login-overlay'), false);
      assert.equal(await isHidden(page, '#overlay-content'), true);
      assert.equal(await isHidden(page, '#tab-btn-signup'), true);
      assert.equal(await storageOf(page, 'kov_driver_creds'), null);
      assert.equal(await storageOf(page, 'kov_driver_league'), null);
      assert.equal(await page.locator('#login-name').inputValue(), 'Racer', 'the name field keeps its text');

      await page.reload();
      await controlStarted(page);
      assert.equal(await isHidden(page, '#login-overlay'), false);
      assert.equal(await page.locator('#login-name').inputValue(), '');
      await page.focus('#login-name');
      assert.deepEqual(await page.locator('#login-suggest .suggest-row > span').allTextContents(), ['Racer']);
    } finally { await close(); }
  });

  test('saved-login suggestions: six at most, one spelling per name, filtering and removal', async () => {
    const six = ['f', 'e', 'd', 'c', 'b', 'max'];
    const { page, close } = await openControl({ storage: { 'kov_logins_login-name': JSON.stringify(six) } });
    try {
      const saved = async () => JSON.parse(await storageOf(page, 'kov_logins_login-name'));
      const rows = () => page.locator('#login-suggest .suggest-row > span').allTextContents();
      const logInAs = async (name) => {
        await page.fill('#login-name', name);
        await page.fill('#login-password', 'abc');
        await page.click('#login-btn');
        await until(page, () => document.getElementById('login-overlay').hidden);
        await page.evaluate(() => document.getElementById('logout-btn').click());
      };
      await logInAs('g');
      assert.deepEqual(await saved(), ['g', 'f', 'e', 'd', 'c', 'b'], 'the seventh name drops the oldest');
      await logInAs('max');
      await logInAs('Max');
      assert.deepEqual(await saved(), ['Max', 'g', 'f', 'e', 'd', 'c']);

      await page.fill('#login-name', '');
      await page.locator('#login-name').pressSequentially('ax');
      assert.deepEqual(await rows(), ['Max']);
      await page.locator('#login-name').pressSequentially('q');
      assert.equal(await isHidden(page, '#login-suggest'), true, 'no match closes the box');

      await page.fill('#login-name', '');
      await page.focus('#login-name');
      await page.locator('#login-suggest .suggest-row').filter({ hasText: 'g' }).hover();
      await page.locator('#login-suggest .suggest-row').filter({ hasText: 'g' }).locator('[title="Remove"]').click();
      assert.deepEqual(await saved(), ['Max', 'f', 'e', 'd', 'c']);
      assert.deepEqual(await rows(), ['Max', 'f', 'e', 'd', 'c'], 'the box stays open after a removal');
      await page.locator('#login-suggest .suggest-row').filter({ hasText: 'Max' }).locator('span').click();
      assert.equal(await page.locator('#login-name').inputValue(), 'Max');
      assert.equal(await isHidden(page, '#login-suggest'), true);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'login-password');
      await page.focus('#login-name');
      await page.click('[title="Hide"]');
      assert.equal(await isHidden(page, '#login-suggest'), true);
      await page.focus('#login-name');
      await page.mouse.click(5, 5);
      assert.equal(await isHidden(page, '#login-suggest'), true, 'a click outside closes the box');
    } finally { await close(); }
  });
});

describe('race session', () => {
  const openSession = async (opts) => {
    const o = await openControl(opts);
    await o.page.locator('.tab-btn[data-tab="tab-session"]').evaluate((b) => b.click());
    return o;
  };
  const joinError = (page) => page.locator('#join-error').evaluate((el) => (el.hidden ? '' : el.textContent));

  test('join errors', async () => {
    const { page, hub, close } = await openSession({ storage: {} });
    try {
      await page.fill('#lobby-code', 'K1');
      await page.evaluate(() => document.getElementById('join-btn').click());
      assert.equal(await joinError(page), 'No driver detected — start LMU (or log in with your LMU name) first.');
      hub.push('player_info', { driverName: 'From Game' });
      await until(page, () => document.getElementById('session-name-pill').textContent === 'From Game');
      await page.evaluate(() => { document.getElementById('lobby-code').value = '   '; document.getElementById('join-btn').click(); });
      assert.equal(await joinError(page), 'Enter the lobby code from your head steward.');
      hub.sockets[0].close();
      await until(page, () => document.getElementById('ws-status').textContent === 'Disconnected');
      await page.evaluate(() => { document.getElementById('lobby-code').value = 'K1'; document.getElementById('join-btn').click(); });
      assert.equal(await joinError(page), 'Not connected to the relay — try again in a moment.');
      assert.equal(await textOf(page, '#join-btn'), 'Join Session');
      assert.equal(hub.of('driver_auth').length, 0);
      assert.equal(await storageOf(page, 'kov_driver_session_code'), null, 'page-found errors store nothing');
    } finally { await close(); }
  });

  test('join sends the session driver name and code; success, refusal and session end', async () => {
    const { page, hub, close } = await openSession();
    try {
      assert.equal(await textOf(page, '#session-name-pill'), 'Racer One', 'the login name until the game reports one');
      hub.push('player_info', { driverName: 'R. One' });
      await until(page, () => document.getElementById('session-name-pill').textContent === 'R. One');
      await page.fill('#lobby-code', '  LOBBY42 ');
      await page.press('#lobby-code', 'Enter');
      await waitFor(() => hub.of('driver_auth').length === 1);
      assert.deepEqual(hub.of('driver_auth')[0], { type: 'driver_auth', data: { inGameName: 'R. One', password: 'LOBBY42' } });
      assert.equal(await textOf(page, '#join-btn'), 'Joining…');
      assert.equal(await storageOf(page, 'kov_driver_session_code'), 'LOBBY42');

      hub.push('auth_result', { success: false, reason: 'Lobby is full' });
      await until(page, () => !document.getElementById('join-error').hidden);
      assert.equal(await joinError(page), 'Lobby is full');
      assert.equal(await textOf(page, '#join-btn'), 'Join Session');
      assert.equal(await storageOf(page, 'kov_driver_session_code'), null, 'a refused join removes the stored code');
      assert.equal(await page.locator('#lobby-code').inputValue(), '  LOBBY42 ');
      hub.push('auth_result', { success: false });
      await until(page, () => document.getElementById('join-error').textContent === 'Could not join — check the lobby code.');

      await page.click('#join-btn');
      hub.push('auth_result', { success: true, session: 'Sunday Race' });
      await until(page, () => !document.getElementById('joined-card').hidden);
      assert.equal(await isHidden(page, '#join-card'), true);
      assert.equal(await textOf(page, '#joined-meta'), 'Sunday Race · Code LOBBY42');
      assert.equal(await textOf(page, '#joined-name'), 'R. One');
      hub.push('session_info', { name: 'Sunday Race (Part 2)' });
      await until(page, () => document.getElementById('joined-meta').textContent === 'Sunday Race (Part 2) · Code LOBBY42');

      hub.push('flag', { flag: 'sc' });
      await until(page, () => document.getElementById('flag-chip').textContent === 'SAFETY CAR');
      hub.push('session_info', { name: '' });
      await until(page, () => !document.getElementById('join-card').hidden);
      assert.equal(await textOf(page, '#flag-chip'), '');
      assert.equal(await page.locator('#flag-band').evaluate((el) => getComputedStyle(el).display), 'none');

      hub.push('flag', { flag: 'fcy' });
      hub.push('session_info', {});
      await sleep(200);
      assert.equal(await textOf(page, '#flag-chip'), 'FULL COURSE YELLOW', 'session end while not joined changes nothing');
    } finally { await close(); }
  });

  test('the Relay chip and the joined card follow the league relay\'s link', async () => {
    const { page, hub, close } = await openSession();
    try {
      const chip = () => page.evaluate(() => {
        const el = document.getElementById('ws-status');
        return [el.textContent, getComputedStyle(el).color];
      });
      assert.deepEqual(await chip(), ['Connected', 'rgb(76, 175, 80)'], 'no word of the relay yet: the page socket');
      hub.push('relay_link', { connected: false, links: 0 });
      await until(page, () => document.getElementById('ws-status').textContent === 'Connecting…');
      assert.equal((await chip())[1], 'rgb(255, 193, 7)');
      hub.push('relay_link', { connected: true, links: 1 });
      await until(page, () => document.getElementById('ws-status').textContent === 'Connected');
      hub.push('auth_result', { success: true, session: 'Sunday Race' });
      await until(page, () => !document.getElementById('joined-card').hidden);
      assert.equal(await textOf(page, '#joined-status'), 'In session — receiving race control');

      hub.push('relay_link', { connected: false, links: 1 });
      await until(page, () => document.getElementById('ws-status').textContent === 'Reconnecting…');
      assert.equal(await textOf(page, '#joined-status'), 'In session — link to race control lost, reconnecting…');
      hub.push('relay_link', { connected: true, links: 2 });
      await until(page, () => document.getElementById('joined-status').textContent === 'In session — receiving race control');
      // The page's own socket down comes first.
      hub.push('relay_link', { connected: false, links: 2 });
      hub.sockets[0].close();
      await until(page, () => document.getElementById('ws-status').textContent === 'Disconnected');
      assert.equal(await textOf(page, '#joined-status'), 'In session — link to race control lost, reconnecting…');
    } finally { await close(); }
  });

  test('auto-rejoin on every reconnection and on the first detected name', async () => {
    const { page, hub, close } = await openSession({ storage: { kov_driver_session_code: 'CODE7' }, clock: true });
    try {
      assert.equal(await page.locator('#lobby-code').inputValue(), 'CODE7');
      assert.equal(hub.of('driver_auth').length, 0, 'no name yet: nothing sent');
      hub.push('player_info', { driverName: 'Detected' });
      await waitFor(() => hub.of('driver_auth').length === 1);
      assert.deepEqual(hub.of('driver_auth')[0].data, { inGameName: 'Detected', password: 'CODE7' });
      hub.push('auth_result', { success: true, session: 'Race' });
      await until(page, () => !document.getElementById('joined-card').hidden);

      for (let n = 2; n <= 3; n += 1) {
        hub.sockets.at(-1).close();
        await until(page, () => document.getElementById('ws-status').textContent === 'Disconnected');
        await page.clock.runFor(2000);
        await waitFor(() => hub.of('driver_auth').length === n, { what: `rejoin ${n}` });
      }
      assert.equal(await textOf(page, '#join-btn'), 'Join Session', 'the auto-rejoin leaves the button alone');

      hub.sockets.at(-1).close();
      await until(page, () => document.getElementById('ws-status').textContent === 'Disconnected');
      await page.evaluate(() => document.getElementById('leave-btn').click()); // under the login overlay
      assert.equal(hub.of('leave_session').length, 0, 'nothing sent while disconnected');
      assert.equal(await isHidden(page, '#join-card'), false);
      assert.equal(await storageOf(page, 'kov_driver_session_code'), null);
      await page.clock.runFor(2000);
      await waitFor(() => hub.of('driver_auth').length === 4, { what: 'rejoin with the code in memory' });
      assert.equal(hub.of('driver_auth')[3].data.password, 'CODE7');

      hub.push('auth_result', { success: true, session: 'Race' });
      await until(page, () => !document.getElementById('joined-card').hidden);
      await page.evaluate(() => document.getElementById('leave-btn').click());
      await waitFor(() => hub.of('leave_session').length === 1);
      assert.deepEqual(hub.of('leave_session')[0], { type: 'leave_session' });
    } finally { await close(); }
  });
});

describe('race session after a reload', () => {
  test('a stored code joins as soon as the page has its socket and its login, once per opening', async () => {
    const cases = [
      { what: 'stored code', storage: { ...LOGGED_IN, kov_driver_session_code: 'CODE9' }, sends: 1 },
      { what: 'no stored code', storage: LOGGED_IN, sends: 0 },
    ];
    for (const c of cases) {
      const { page, hub, close } = await openControl({ storage: c.storage });
      try {
        await sleep(300);
        assert.equal(hub.of('driver_auth').length, c.sends, c.what);
        if (c.sends === 0) continue;
        assert.deepEqual(hub.of('driver_auth')[0].data, { inGameName: 'Racer One', password: 'CODE9' });
        hub.push('player_info', { driverName: 'Racer One (game)' });
        await sleep(200);
        assert.equal(hub.of('driver_auth').length, 1, 'the detected name after the join sends nothing more');

        await page.reload();
        await controlStarted(page);
        await waitFor(() => hub.of('driver_auth').length === 2, { what: 'the join after a reload' });
        assert.equal(hub.sockets.length, 2);

        hub.sockets.at(-1).close();
        await waitFor(() => hub.of('driver_auth').length === 3, { what: 'the join after a reconnection' });
        await sleep(300);
        assert.equal(hub.of('driver_auth').length, 3, 'one join per opening');
      } finally { await close(); }
    }
  });

  test('after an application restart the relay gets the join again', async (t) => {
    if (!hasProgram('league-sim')) { t.skip('league-sim not built'); return; }
    const simPort = await freePort();
    const sim = new Child(programPath('league-sim'), ['--port', String(simPort), '--lobby', 'RACE7=Sunday Sprint']);
    const simUrl = (p) => `http://127.0.0.1:${simPort}${p}`;
    const relayJoins = async () => (await (await fetch(simUrl('/control/received'))).json())
      .map((m) => JSON.parse(m)).filter((m) => m.type === 'driver_auth');
    const dir = tempDir();
    const port = await freePort();
    const settings = { leagues: LEAGUES, leagueServer: `http://127.0.0.1:${simPort}` };
    const start = async () => {
      const own = await startApp({ settings, dir, port });
      await waitFor(async () => (await (await fetch(simUrl('/control/drivers'))).json()).drivers === 1, { what: 'relay link' });
      return own;
    };
    let own;
    const context = await browser.newContext();
    try {
      await waitFor(() => sim.output.includes('listening'), { what: `league-sim start: ${sim.output}` });
      own = await start();
      const page = await context.newPage();
      await page.goto(own.url('/app-config'));
      await page.evaluate((s) => { for (const [k, v] of Object.entries(s)) localStorage.setItem(k, v); },
        { ...LOGGED_IN, kov_driver_session_code: 'RACE7' });
      await page.goto(own.url('/'));
      await controlStarted(page);
      await waitFor(async () => (await relayJoins()).length === 1, { what: 'the join at the first start' });
      await page.close();

      await own.stop();
      await waitFor(async () => (await (await fetch(simUrl('/control/drivers'))).json()).drivers === 0, { what: 'relay link gone' });
      own = await start();
      const again = await context.newPage();
      await again.goto(own.url('/'));
      await controlStarted(again);
      await waitFor(async () => (await relayJoins()).length === 2, { what: 'the join after the restart' });
      assert.deepEqual((await relayJoins())[1].data, { inGameName: 'Racer One', password: 'RACE7' });
      await until(again, () => document.getElementById('joined-meta').textContent === 'Sunday Sprint · Code RACE7');
    } finally {
      await context.close();
      await own?.stop();
      await sim.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('overlay configuration', () => {
  const profilesOf = async (page) => JSON.parse(await storageOf(page, 'kov_driver_overlay_profiles'));

  test('first use, and removing the last profile', async () => {
    const { page, close } = await openControl();
    try {
      assert.deepEqual(await page.locator('#profile-select option').allTextContents(), ['Default']);
      assert.equal(await textOf(page, '#profile-name'), 'Default');
      assert.equal(await textOf(page, '#overlay-url'), app.url('/overlay/?profile=default'));
      await page.click('#profile-remove');
      assert.equal(await textOf(page, '#modal-title'), 'Cannot Remove Profile');
      assert.equal(await textOf(page, '#modal-message'), 'This is the last profile — at least one profile must remain.');
      assert.equal(await isHidden(page, '#modal-cancel'), true);
      await page.click('#modal-confirm');
      assert.equal(await storageOf(page, 'kov_driver_overlay_profiles'), null);
    } finally { await close(); }
  });

  test('removing the active of three, and copying a profile', async () => {
    const storage = {
      ...LOGGED_IN,
      kov_driver_overlay_profiles: JSON.stringify([{ id: 'a', name: 'Alpha' }, { id: 'b', name: 'Race' }, { id: 'c', name: 'Gamma' }]),
      kov_driver_overlay_active: 'b',
      kov_overlay_layout_v1_b: '{"tel-graph":{"top":1,"left":2,"width":3,"height":4}}',
      kov_overlay_opacity_v1_b: '{"tel-bars":0.4}',
      kov_overlay_gap_v1_b: '30',
      kov_tel_scale_v1_b: '1.5',
    };
    const { page, close } = await openControl({ storage });
    try {
      await page.click('#profile-copy');
      assert.equal(await textOf(page, '#modal-title'), 'Copy Profile');
      assert.equal(await page.locator('#modal-input').inputValue(), 'Race Copy');
      assert.equal(await page.locator('#modal-input').getAttribute('placeholder'), 'Profile name');
      await page.fill('#modal-input', '   ');
      await page.click('#modal-confirm');
      assert.equal((await profilesOf(page)).length, 3, 'a blank name creates nothing');

      await page.click('#profile-copy');
      await page.fill('#modal-input', ' Race Wet ');
      await page.click('#modal-confirm');
      const list = await profilesOf(page);
      const copy = list.at(-1);
      assert.equal(copy.name, 'Race Wet');
      assert.match(copy.id, /^p_\d{13}$/);
      const keys = await page.evaluate((id) => ['layout_v1', 'opacity_v1', 'size_v3', 'gap_v1', 'tel_scale_v1']
        .map((k) => localStorage.getItem((k.startsWith('tel') ? 'kov_' : 'kov_overlay_') + k + '_' + id)), copy.id);
      assert.deepEqual(keys, [storage.kov_overlay_layout_v1_b, storage.kov_overlay_opacity_v1_b, null, '30', null]);
      assert.equal(await textOf(page, '#overlay-url'), app.url(`/overlay/?profile=${copy.id}`));

      await page.selectOption('#profile-select', 'b');
      await page.click('#profile-remove');
      assert.equal(await textOf(page, '#modal-title'), 'Remove Profile');
      assert.equal(await textOf(page, '#modal-value'), 'Race');
      await page.click('#modal-confirm');
      assert.deepEqual((await profilesOf(page)).map((p) => p.id), ['a', 'c', copy.id]);
      assert.equal(await storageOf(page, 'kov_driver_overlay_active'), 'a');
      assert.equal(await textOf(page, '#profile-name'), 'Alpha');
      assert.equal(await textOf(page, '#overlay-url'), app.url('/overlay/?profile=a'));
      assert.equal(await storageOf(page, 'kov_overlay_layout_v1_b'), null);
      assert.equal(await storageOf(page, 'kov_overlay_gap_v1_b'), null);
      assert.equal(await storageOf(page, 'kov_tel_scale_v1_b'), '1.5', 'keys of other prefixes stay');
    } finally { await close(); }
  });

  test('a stored active id that names no profile', async () => {
    const storage = { ...LOGGED_IN, kov_driver_overlay_profiles: '[{"id":"a","name":"A"},{"id":"b","name":"B"}]', kov_driver_overlay_active: 'gone' };
    const { page, close } = await openControl({ storage });
    try {
      assert.equal(await textOf(page, '#profile-name'), 'A');
      await page.click('#profile-remove');
      await page.click('#profile-copy');
      assert.equal(await isHidden(page, '#modal-backdrop'), true);
    } finally { await close(); }
  });

  test('sliders and switches send, store and label', async () => {
    const { page, hub, close } = await openControl();
    try {
      await page.click('[data-dropdown="dd-tel"]');
      assert.equal(await isHidden(page, '#dd-tel'), false);
      await setSlider(page, 'tel-scale', 150);
      await waitFor(() => hub.of('tel_part_scale').length === 3);
      assert.deepEqual(hub.of('tel_part_scale').map((m) => m.data),
        [{ id: 'tel-graph', scale: 1.5 }, { id: 'tel-bars', scale: 1.5 }, { id: 'tel-gauge', scale: 1.5 }]);
      assert.equal(await textOf(page, '#tel-scale-val'), '150%');
      await setSlider(page, 'tel-window', 12);
      await setSlider(page, 'tel-bars-opacity', 40);
      await page.click('label:has(#tel-gauge-visible)');
      await waitFor(() => hub.of('tel_part_visible').length === 1);
      assert.deepEqual(hub.of('tel_graph_window')[0].data, { seconds: 12 });
      assert.deepEqual(hub.of('tel_part_opacity')[0].data, { id: 'tel-bars', opacity: 0.4 });
      assert.deepEqual(hub.of('tel_part_visible')[0].data, { id: 'tel-gauge', visible: false });
      assert.deepEqual(JSON.parse(await storageOf(page, 'kov_driver_tel_cfg')), {
        'tel-graph': { scale: 1.5 }, 'tel-bars': { scale: 1.5, opacity: 0.4 }, 'tel-gauge': { scale: 1.5, visible: false }, window: 12,
      });

      await page.click('[data-dropdown="dd-flag"]');
      assert.equal(await isHidden(page, '#dd-tel'), true, 'one dropdown at a time');
      await page.focus('#flag-size');
      const sizes = [];
      for (const key of ['ArrowRight', 'End', 'Home', 'ArrowRight']) {
        await page.keyboard.press(key);
        sizes.push(await textOf(page, '#flag-size-val'));
      }
      assert.deepEqual(sizes, ['145', '300', '80', '85']);
      await waitFor(() => hub.of('overlay_size').length === 4);
      assert.ok(hub.of('overlay_size').every((m) => m.data.id === 'flag-indicator' && m.data.width === m.data.height));
      assert.deepEqual(hub.of('overlay_size').map((m) => m.data.width), [145, 300, 80, 85]);
      assert.equal(await storageOf(page, 'kov_driver_widget_size_v3'), '{"flag-indicator":85}');

      hub.sockets[0].close();
      await until(page, () => document.getElementById('ws-status').textContent === 'Disconnected');
      await setSlider(page, 'flag-opacity', 55);
      assert.equal(await textOf(page, '#flag-opacity-val'), '55%');
      assert.equal(await storageOf(page, 'kov_driver_widget_opacity'), '{"flag-indicator":0.55}');
      assert.equal(hub.of('overlay_opacity').length, 0, 'nothing sent while disconnected');
      await page.mouse.click(5, 700);
      assert.equal(await isHidden(page, '#dd-flag'), true, 'a click outside closes the dropdown');
    } finally { await close(); }
  });

  test('restore at load: a size without an opacity, the telemetry settings', async () => {
    const storage = {
      ...LOGGED_IN,
      kov_driver_widget_size_v3: '{"flag-indicator":200,"flag-gap":30}',
      kov_driver_widget_opacity: 'not json',
      kov_driver_tel_cfg: '{"tel-graph":{"visible":false},"tel-bars":{"opacity":0.35,"scale":1.25},"tel-gauge":{"scale":2},"window":9}',
    };
    const { page, hub, close } = await openControl({ storage });
    try {
      const state = await page.evaluate(() => Object.fromEntries(['flag-size', 'flag-opacity', 'tel-scale', 'tel-window', 'tel-bars-opacity']
        .map((id) => [id, [document.getElementById(id).value, document.getElementById(id + '-val').textContent]])));
      assert.deepEqual(state, {
        'flag-size': ['200', '200'], 'flag-opacity': ['100', '100%'], 'tel-scale': ['125', '125%'],
        'tel-window': ['9', '9s'], 'tel-bars-opacity': ['35', '35%'],
      });
      assert.equal(await page.locator('#tel-graph-visible').isChecked(), false);
      assert.equal(hub.received.length, 0, 'restoring sends nothing');
    } finally { await close(); }
  });

  test('edit-layout toggle, overlay_edit_done, and opening the overlay window', async () => {
    const { page, hub, close } = await openControl();
    try {
      const focusCalls = [];
      await page.route('**/overlay-focus', (r) => { focusCalls.push(r.request().method()); r.fulfill({ status: 200, body: '{}' }); });
      await page.evaluate(() => {
        window.__calls = [];
        const send = WebSocket.prototype.send;
        WebSocket.prototype.send = function (d) { window.__calls.push(`edit ${JSON.parse(d).data.active}`); return send.call(this, d); };
        const nativeFetch = window.fetch;
        window.fetch = (u, o) => { if (String(u).endsWith('/overlay-focus')) window.__calls.push('focus'); return nativeFetch(u, o); };
      });
      const lit = () => page.locator('#edit-toggle').evaluate((el) => el.classList.contains('on'));
      await page.click('#edit-toggle');
      await waitFor(() => hub.of('overlay_edit').length === 1);
      assert.equal(await lit(), true);
      hub.push('overlay_edit_done', {});
      await waitFor(async () => !(await lit()));
      await page.click('#edit-toggle');
      await page.click('#edit-toggle');
      await waitFor(() => hub.of('overlay_edit').length === 3 && focusCalls.length === 2);
      assert.deepEqual(await page.evaluate(() => window.__calls), ['focus', 'edit true', 'focus', 'edit true', 'edit false']);
      assert.deepEqual(focusCalls, ['POST', 'POST']);

      const posted = [];
      let answer = 'abort';
      await page.route('**/open-overlay-window*', (r) => {
        posted.push([r.request().method(), new URL(r.request().url()).searchParams.get('url')]);
        return answer === 'abort' ? r.abort() : r.fulfill({ status: 404, body: 'no' });
      });
      const popup = page.waitForEvent('popup');
      await page.click('#url-window');
      const win = await popup;
      assert.equal(win.url(), app.url('/overlay/?profile=default'));
      assert.deepEqual(await win.evaluate(() => [innerWidth, innerHeight]), [400, 200]);
      await win.close();
      answer = 'error';
      let popups = 0;
      page.on('popup', () => { popups += 1; });
      await page.click('#url-window');
      await waitFor(() => posted.length === 2);
      await sleep(300);
      assert.equal(popups, 0, 'an HTTP error answer opens nothing');
      assert.deepEqual(posted[1], ['POST', app.url('/overlay/?profile=default')]);
    } finally { await close(); }
  });

  test('edit layout while disconnected takes no focus and stays off', async () => {
    const { page, hub, close } = await openControl({ clock: true });
    try {
      const focus = [];
      page.on('request', (r) => { if (r.url().endsWith('/overlay-focus')) focus.push(r.method()); });
      await hub.sockets[0].close();
      await until(page, () => document.getElementById('ws-status').textContent === 'Disconnected');
      await page.click('#edit-toggle');
      await sleep(300);
      assert.deepEqual(focus, []);
      assert.equal(await page.locator('#edit-toggle').evaluate((el) => el.classList.contains('on')), false);
    } finally { await close(); }
  });

  test('"Check overlay" shows the test page through the check route, guides, and sends it back', async () => {
    const { page, close } = await openControl();
    try {
      const overlay = app.url('/overlay/?profile=default');
      const check = app.url('/overlay-check/?back=' + encodeURIComponent(overlay));
      const posted = [];
      page.on('request', (r) => { if (r.url().includes('/open-overlay-check')) posted.push([r.method(), new URL(r.url()).searchParams.get('url')]); });
      assert.equal(await isHidden(page, '#check-guide'), true);
      const answered = page.waitForResponse((r) => r.url().includes('/open-overlay-check'));
      await page.click('#overlay-check');
      assert.equal((await answered).status(), 204, 'the headless application answers the route');
      assert.deepEqual(posted, [['POST', check]]);
      assert.equal(await isHidden(page, '#check-body'), false);
      assert.equal(await isHidden(page, '#check-error'), true);
      const guide = await textOf(page, '#check-guide');
      for (const words of ['The game, visible through the middle', 'pink frame along all four edges', 'TOP LEFT, TOP RIGHT, BOTTOM LEFT, BOTTOM RIGHT',
        'width × height and its scale', 'no compositing manager', 'Allow applications to block compositing', 'picom',
        'the colour key did not hide black', 'GPU, its driver version, the Windows build and the WebView2 version',
        'did not open', '“web view:” line', 'Back to the overlay']) assert.ok(guide.includes(words), `guide lacks "${words}": ${guide}`);
      await until(page, () => document.getElementById('check-desktop').textContent.includes('runs without windows'), null, 'the headless desktop named');

      // The test page in the same storage goes back to the driver's overlay when asked.
      const testPage = await page.context().newPage();
      await testPage.goto(check);
      await page.click('#check-return');
      await testPage.waitForURL(overlay);
      assert.equal(await isHidden(page, '#check-guide'), true);

      await page.route('**/open-overlay-check*', (r) => r.fulfill({ status: 400, body: 'the overlay window opens only pages of this application' }));
      await page.click('#overlay-check');
      await until(page, () => !document.getElementById('check-error').hidden, null, 'the refusal shown');
      assert.equal(await textOf(page, '#check-error'), 'The overlay window could not be opened: the overlay window opens only pages of this application');
      assert.equal(await isHidden(page, '#check-body'), true);
      await page.click('#check-diag');
      assert.equal(await page.evaluate(() => document.getElementById('tab-diag').classList.contains('active')), true);
    } finally { await close(); }
  });

  test('the check page draws its frame, labels, strips and size, and goes back to an overlay of its own origin only', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 }, deviceScaleFactor: 1.5 });
    try {
      const page = await context.newPage();
      await page.clock.install();
      await page.goto(app.url('/overlay-check/?back=' + encodeURIComponent('http://elsewhere.example/overlay/')));
      const drawn = await page.evaluate(() => {
        const box = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom].map(Math.round); };
        const bg = (id) => getComputedStyle(document.getElementById(id)).backgroundColor;
        return {
          page: [bg('check-middle') !== 'rgba(0, 0, 0, 0)', getComputedStyle(document.body).backgroundColor, getComputedStyle(document.documentElement).backgroundColor],
          frame: [box('check-frame'), getComputedStyle(document.getElementById('check-frame')).borderTopWidth],
          corners: ['corner-tl', 'corner-tr', 'corner-bl', 'corner-br'].map((id) => [document.getElementById(id).textContent, box(id)]),
          strips: [bg('strip-black'), bg('strip-near-black')],
          stripLabels: [...document.querySelectorAll('.strip span')].map((s) => s.textContent),
          size: document.getElementById('check-size').textContent,
        };
      });
      assert.deepEqual(drawn.page, [true, 'rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)'], 'see-through but for its boxes');
      assert.deepEqual(drawn.frame, [[0, 0, 1280, 720], '8px']);
      const [tl, tr, bl, br] = drawn.corners;
      assert.deepEqual([tl[0], tr[0], bl[0], br[0]], ['TOP LEFT', 'TOP RIGHT', 'BOTTOM LEFT', 'BOTTOM RIGHT']);
      assert.deepEqual([tl[1][0], tl[1][1], tr[1][2], tr[1][1], bl[1][0], bl[1][3], br[1][2], br[1][3]], [8, 8, 1272, 8, 8, 712, 1272, 712]);
      assert.deepEqual(drawn.strips, ['rgb(0, 0, 0)', 'rgb(1, 1, 1)']);
      assert.deepEqual(drawn.stripLabels, ['Pure black #000000', 'Near-black #010101']);
      assert.equal(drawn.size, '1280 × 720 at 1.5× (1920 × 1080 pixels)');

      await page.setViewportSize({ width: 1000, height: 600 });
      await until(page, () => document.getElementById('check-size').textContent.startsWith('1000 × 600 at 1.5×'), null, 'the size after a resize');
      assert.equal(await textOf(page, '#check-back'), 'Back to your overlay in 90 s');
      await page.clock.runFor(89000);
      assert.equal(new URL(page.url()).pathname, '/overlay-check/');
      await page.clock.runFor(2000);
      await page.waitForURL(app.url('/overlay/'));  // another origin's page is never opened
    } finally { await context.close(); }
  });

  test('copy URL falls back when the clipboard refuses, with feedback either way', async () => {
    const { page, close } = await openControl({ clock: true });
    try {
      await page.evaluate(() => {
        window.__copied = [];
        navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
        document.execCommand = (cmd) => { window.__copied.push([cmd, document.activeElement.value]); return true; };
      });
      await page.click('#url-copy');
      await until(page, () => document.getElementById('overlay-url').classList.contains('copied'));
      assert.deepEqual(await page.evaluate(() => window.__copied), [['copy', app.url('/overlay/?profile=default')]]);
      // The colour eases in: wait for it to settle rather than sampling mid-transition.
      await until(page, () => getComputedStyle(document.getElementById('overlay-url')).color === 'rgb(76, 175, 80)');
      await page.clock.runFor(1200);
      assert.equal(await page.locator('#overlay-url').evaluate((el) => el.classList.contains('copied')), false);
    } finally { await close(); }
  });

  test('the overlay page follows the control page through the application', async (t) => {
    const { page, close } = await openControl({ hub: false });
    const overlay = await page.context().newPage();
    try {
      await overlay.goto(app.url('/overlay/?profile=default'));
      if (await overlay.locator('#flag-indicator').count() === 0) { t.skip('overlay page without widgets'); return; }
      await page.click('[data-dropdown="dd-flag"]');
      // Sent again on every poll: the overlay page hears the hub only once its socket is open.
      await waitFor(async () => {
        await setSlider(page, 'flag-size', 200);
        return overlay.evaluate(() => ['flag-indicator', 'flag-indicator-left']
          .every((id) => document.getElementById(id).getBoundingClientRect().width === 200));
      }, { what: 'panels resized', interval: 200 });
      assert.equal(await overlay.evaluate(() => JSON.parse(localStorage.getItem('kov_overlay_size_v3_default'))['flag-indicator']), 200);
      await setSlider(page, 'flag-opacity', 40);
      await waitFor(() => overlay.evaluate(() => getComputedStyle(document.getElementById('flag-indicator-left')).opacity === '0.4'),
        { what: 'opacity applied' });
    } finally { await close(); }
  });
});

describe('audio', () => {
  test('qualifying open and close cues by class and kind', async () => {
    const { page, hub, close } = await openControl();
    try {
      const steps = [
        [{ name: 'Hyperpole', durationSecs: 600 }, ['HYPERHOPEN.mp3']],
        [{ name: '', durationSecs: 0 }, ['HYPERQCLOSED.mp3']],
        [{ name: '' }, []],
        [{ name: 'LMGT3 Qualifying', durationSecs: 900 }, ['GT3QOPEN.mp3']],
        [{ name: 'Hyper Qualifying', durationSecs: 900 }, ['HYPERQOPEN.mp3']],
        [{ name: 'Hyper Qualifying', durationSecs: 0 }, ['HYPERQCLOSED.mp3']],
        [{ name: 'GT3 Hyperpole', durationSecs: 300 }, ['GT3HOPEN.mp3']],
        [{}, ['GT3QCLOSED.mp3']],
        [{ name: 'Session A', durationSecs: 600 }, []],
        [{ name: '' }, []],
        [{ name: 'LMH Qualifying', durationSecs: 600 }, ['HYPERQOPEN.mp3']],
      ];
      for (const [data, want] of steps) {
        await page.evaluate(() => { window.__played.length = 0; });
        hub.push('qual_session', data);
        hub.push('mystery'); // a marker: once the page got this far the cue had its chance
        await sleep(150);
        assert.deepEqual(await played(page), want, JSON.stringify(data));
      }
    } finally { await close(); }
  });

  test('race control\'s call-outs: one per new flag, none for a repeat, an unknown flag or a session end', async () => {
    const { page, hub, close } = await openControl();
    const qualState = (name) => ({
      session: { sessionType: 5 }, qualSessionName: name, qualSessionRemaining: 600,
      vehicles: [{ driverName: 'Me', vehicleClass: 'GT3', position: 3 }, { driverName: 'Race Control', vehicleClass: 'Hypercar', isPlayer: true }],
    });
    try {
      const steps = [
        [['flag', { flag: 'green' }], ['GREENFLAG.mp3']],
        [['flag', { flag: 'fcy' }], ['FCYSTART.mp3']],
        [['flag', { flag: 'fcy_ending' }], ['FCYENDING.mp3']],
        [['flag', { flag: 'fcy_ending' }], []],
        [['flag', { flag: 'fcy' }], ['FCYSTART.mp3']],
        [['flag', { flag: 'toString' }], []],
        [['flag', { flag: 'ready_for_green' }], ['MAKEREADYFORGOINGGREEN.mp3']],
        [['flag', { flag: 'sc_catch' }], ['CATCHSC.mp3']],
        [['flag', { flag: 'sc_inlap' }], ['SCINLAP.mp3']],
        [['flag', { flag: 'sc_pace' }], ['SCPACE.mp3']],
        [['flag', { flag: 'sc' }], ['SCDEPLOYED.mp3']],
        [['flag', { flag: 'sc_ending' }], []],
        [['flag', { flag: 'red' }], []],
        [['session_info', { name: '' }], []],
        [['flag', { flag: 'green' }], [], 'the session\'s end showed green already'],
        [['flag', { flag: 'fastlane_gt3', open: false }], []],
        [['flag', { flag: 'fastlane_hyper', open: true }], ['HYPERFLOPEN.mp3']],
        // During qualifying race control's green is always called: it ends a caution.
        [['player_info', { driverName: 'Me' }], []],
        [['state', qualState('GT3 Qualifying')], []],
        [['flag', { flag: 'green' }], ['GREENFLAG.mp3']],
        [['flag', { flag: 'green' }], ['GREENFLAG.mp3']],
      ];
      for (const [[type, data], want, why] of steps) {
        await page.evaluate(() => { window.__played.length = 0; });
        hub.push(type, data);
        hub.push('mystery'); // a marker: once the page got this far the call had its chance
        await sleep(150);
        assert.deepEqual(await played(page), want, why ?? `${type} ${JSON.stringify(data)}`);
      }
    } finally { await close(); }
  });

  test('call-outs in turn: each starts as the one before ends, race control first, a call made wrong or 10 s old is dropped', async () => {
    const { page, hub, close } = await openControl({ clock: true });
    try {
      const t0 = await page.evaluate(() => performance.now());
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 100));
      await page.evaluate(() => Object.assign(window.__clipMs, {
        'HYPERQOPEN.mp3': 4000, 'GT3FLOPEN.mp3': 2500, 'FCYSTART.mp3': 3000, 'GT3QOPEN.mp3': 2000,
        'GT3QCLOSED.mp3': 6000, 'SCDEPLOYED.mp3': 4500, 'HYPERHOPEN.mp3': 1000,
      }));
      const plays = async () => page.evaluate((t) => window.__played.map((p) => [p.file, Math.round(p.at - t)]), t0);
      const chipIs = (t) => until(page, (v) => document.getElementById('flag-chip').textContent === v, t);

      // All at one moment: one qualifying call sounds, the rest wait.
      hub.push('qual_session', { name: 'Hyper Qualifying', durationSecs: 900 });
      hub.push('qual_session', { name: 'GT3 Qualifying', durationSecs: 900 });
      hub.push('flag', { flag: 'green' });
      hub.push('flag', { flag: 'fastlane_gt3', open: true });
      hub.push('flag', { flag: 'fcy' });  // the green still waiting is wrong now
      await chipIs('FULL COURSE YELLOW');
      const start = (await plays())[0][1];
      await page.clock.runFor(15_000);
      assert.deepEqual((await plays()).map(([f, at]) => [f, at - start]), [
        ['HYPERQOPEN.mp3', 0], ['GT3FLOPEN.mp3', 4000], ['FCYSTART.mp3', 6500], ['GT3QOPEN.mp3', 9500]]);
      assert.ok((await page.evaluate(() => window.__played)).every((p) => p.volume === 0.8), 'at the master volume');

      // A call still waiting after 10 s is dropped, never heard late.
      await page.evaluate(() => { window.__played.length = 0; });
      hub.push('qual_session', { name: '', durationSecs: 0 });
      hub.push('qual_session', { name: 'Hyperpole', durationSecs: 600 });
      hub.push('flag', { flag: 'sc' });
      await chipIs('SAFETY CAR');
      await page.clock.runFor(30_000);
      const round2 = await plays();
      assert.deepEqual(round2.map(([f, at]) => [f, at - round2[0][1]]), [['GT3QCLOSED.mp3', 0], ['SCDEPLOYED.mp3', 6000]]);

      // A clip that never ends holds the queue no longer than a call may wait: a call made a
      // second after it still sounds.
      await page.evaluate(() => { window.__played.length = 0; window.__clipMs['GREENFLAG.mp3'] = Infinity; });
      hub.push('flag', { flag: 'green' });
      await until(page, () => window.__played.length === 1);
      await page.clock.runFor(1000);
      hub.push('flag', { flag: 'fastlane_hyper', open: true });
      await sleep(150);
      await page.clock.runFor(15_000);
      const round3 = await plays();
      assert.deepEqual(round3.map(([f, at]) => [f, at - round3[0][1]]), [['GREENFLAG.mp3', 0], ['HYPERFLOPEN.mp3', 10_000]]);
    } finally { await close(); }
  });

  test('one class\'s closing call is not lost to another class\'s opening call waiting behind it', async () => {
    const { page, hub, close } = await openControl({ clock: true });
    try {
      await page.evaluate(() => Object.assign(window.__clipMs, { 'HYPERQOPEN.mp3': 2000, 'GREENFLAG.mp3': 2000 }));
      hub.push('qual_session', { name: 'Hyper Qualifying', durationSecs: 900 });
      hub.push('flag', { flag: 'green' });
      hub.push('qual_session', { name: '', durationSecs: 0 });
      hub.push('qual_session', { name: 'GT3 Qualifying', durationSecs: 900 });
      await until(page, () => window.__played.length === 1);
      await page.clock.runFor(6000);
      assert.deepEqual(await played(page), ['HYPERQOPEN.mp3', 'GREENFLAG.mp3', 'HYPERQCLOSED.mp3', 'GT3QOPEN.mp3']);
    } finally { await close(); }
  });

  test('only the page the application names the voice speaks; a replayed flag is shown and never spoken', async () => {
    const { page, hub, close } = await openControl();
    try {
      hub.push('voice', { voice: false });
      hub.push('flag', { flag: 'sc' });
      await until(page, () => document.getElementById('flag-chip').textContent === 'SAFETY CAR');
      hub.push('voice', { voice: true });
      hub.raw(JSON.stringify({ type: 'flag', data: { flag: 'red' }, replay: true }));
      hub.raw(JSON.stringify({ type: 'qual_session', data: { name: 'GT3 Qualifying', durationSecs: 300 }, replay: true }));
      await until(page, () => document.getElementById('flag-chip').textContent === 'RED FLAG');
      hub.push('flag', { flag: 'green' });
      hub.push('qual_session', { name: '' });
      await until(page, () => window.__played.length === 2);
      await sleep(150);
      assert.deepEqual(await played(page), ['GREENFLAG.mp3', 'GT3QCLOSED.mp3'], 'the live calls alone, the replayed session closed by its own call');
    } finally { await close(); }
  });

  test('fast lane cues play only on opening and leave the flag chip', async () => {
    const { page, hub, close } = await openControl();
    try {
      hub.push('flag', { flag: 'red' });
      hub.push('flag', { flag: 'fastlane_hyper', open: false });
      hub.push('flag', { flag: 'fastlane_hyper', open: true });
      hub.push('flag', { flag: 'fastlane_gt3', open: true });
      await until(page, () => window.__played.length === 2);
      assert.deepEqual(await page.evaluate(() => window.__played.map(({ file, volume }) => ({ file, volume }))), [
        { file: 'HYPERFLOPEN.mp3', volume: 0.8 }, { file: 'GT3FLOPEN.mp3', volume: 0.8 }]);
      assert.equal(await textOf(page, '#flag-chip'), 'RED FLAG');
    } finally { await close(); }
  });

  // Each scene once (however often its distance changes), after race control's call, none for a
  // scene already old when the page hears of it, none while the card's call-out switch is off;
  // the card's controls reach the overlay as the other widgets' do.
  test('track alerts: each scene called once, after race control, and the Track Alerts card', async () => {
    const { page, hub, close } = await openControl();
    try {
      const stopped = { kind: 'stopped', scene: 1, distance: 420, carNumber: '5', vehicleClass: 'Hypercar', gap: -1, age: 0.1 };
      await page.evaluate(() => { window.__clipMs['SCDEPLOYED.mp3'] = 300; });
      hub.push('flag', { flag: 'sc' });
      hub.push('track_alerts', { alerts: [stopped] });
      hub.push('track_alerts', { alerts: [{ ...stopped, distance: 410, age: 0.3 }] });
      hub.push('track_alerts', { alerts: [{ ...stopped, distance: 400 }, { kind: 'blue', scene: 2, age: 9 }] });
      hub.push('track_alerts', { alerts: [{ ...stopped, kind: 'contact', scene: 3 }, { kind: 'mystery', scene: 4 }] });
      await until(page, () => window.__played.length === 3);
      await sleep(200);
      assert.deepEqual(await played(page), ['SCDEPLOYED.mp3', 'STOPPEDAHEAD.mp3', 'CONTACTAHEAD.mp3']);

      await page.locator('.tab-btn[data-tab="tab-overlay"]').click();
      await page.click('[data-dropdown="dd-track-alert"]');
      await page.click('label:has(#track-alert-calls)');
      hub.push('track_alerts', { alerts: [{ ...stopped, kind: 'slow', scene: 5 }] });
      hub.push('mystery');
      await sleep(200);
      assert.deepEqual((await played(page)).length, 3, 'silenced');
      await page.click('label:has(#track-alert-visible)');
      await setSlider(page, 'track-alert-opacity', 40);
      await setSlider(page, 'track-alert-size', 200);
      await waitFor(() => hub.of('overlay_size').length > 0, { what: 'the size sent' });
      assert.deepEqual(hub.of('tel_part_visible').map((m) => m.data), [{ id: 'track-alert', visible: false }]);
      assert.deepEqual(hub.of('overlay_opacity').map((m) => m.data), [{ id: 'track-alert', opacity: 0.4 }]);
      assert.deepEqual(hub.of('overlay_size').map((m) => m.data), [{ id: 'track-alert', width: 200 }]);
      assert.deepEqual(JSON.parse(await storageOf(page, 'kov_driver_track_alert')), { calls: false, visible: false, opacity: 0.4, size: 200 });
    } finally { await close(); }
  });

  test('master volume: stored values, slider and Test', async () => {
    for (const [stored, label] of [['1.7', '100%'], ['abc', '80%'], ['-2', '0%'], ['0.25', '25%']]) {
      const { page, close } = await openControl({ storage: { ...LOGGED_IN, kov_driver_audio_volume: stored } });
      try { assert.equal(await textOf(page, '#volume-val'), label, stored); } finally { await close(); }
    }
    const { page, hub, close } = await openControl();
    try {
      await page.locator('.tab-btn[data-tab="tab-connect"]').click();
      await page.click('#volume-test');
      await page.click('#volume-test');
      await setSlider(page, 'volume-slider', 30);
      assert.equal(await textOf(page, '#volume-val'), '30%');
      assert.equal(await storageOf(page, 'kov_driver_audio_volume'), '0.3');
      hub.push('flag', { flag: 'fastlane_gt3', open: true });
      await until(page, () => window.__played.length === 3);
      assert.deepEqual(await page.evaluate(() => window.__played.map(({ file, volume }) => ({ file, volume }))), [
        { file: 'TESTAUDIO.mp3', volume: 0.8 }, { file: 'TESTAUDIO.mp3', volume: 0.8 }, { file: 'GT3FLOPEN.mp3', volume: 0.3 }]);
      assert.deepEqual(await page.evaluate(() => window.__players.map((a) => a.volume)), [0.3, 0.3],
        'one reusable test player, following the slider');
    } finally { await close(); }
  });
});

describe('through the league simulator', () => {
  test('join reaches the relay with the session driver name and code; race control comes back', async (t) => {
    if (!hasProgram('league-sim')) { t.skip('league-sim not built'); return; }
    const simPort = await freePort();
    const sim = new Child(programPath('league-sim'), ['--port', String(simPort), '--lobby', 'RACE7=Sunday Sprint']);
    const simUrl = (p) => `http://127.0.0.1:${simPort}${p}`;
    let own;
    let control;
    try {
      await waitFor(() => sim.output.includes('listening'), { what: `league-sim start: ${sim.output}` });
      own = await startApp({ settings: { leagues: LEAGUES, leagueServer: `http://127.0.0.1:${simPort}` } });
      await waitFor(async () => (await (await fetch(simUrl('/control/drivers'))).json()).drivers === 1, { what: 'relay link' });
      control = await openControl({ hub: false, target: own });
      const { page } = control;
      const relayGot = async (type) => (await (await fetch(simUrl('/control/received'))).json())
        .map((m) => JSON.parse(m)).filter((m) => m.type === type);
      await page.locator('.tab-btn[data-tab="tab-session"]').click();

      await page.fill('#lobby-code', 'NOPE');
      await page.click('#join-btn');
      await until(page, () => !document.getElementById('join-error').hidden);
      assert.equal(await textOf(page, '#join-error'), 'Unknown lobby code — check the code with your head steward.');

      await page.fill('#lobby-code', 'RACE7');
      await page.click('#join-btn');
      await until(page, () => document.getElementById('joined-meta').textContent === 'Sunday Sprint · Code RACE7');
      assert.deepEqual((await relayGot('driver_auth')).map((m) => m.data),
        [{ inGameName: 'Racer One', password: 'NOPE' }, { inGameName: 'Racer One', password: 'RACE7' }]);

      await fetch(simUrl('/control/send'), { method: 'POST', body: '{"type":"flag","data":{"flag":"sc"}}' });
      await until(page, () => document.getElementById('flag-chip').textContent === 'SAFETY CAR');

      await page.click('#leave-btn');
      await waitFor(async () => (await relayGot('leave_session')).length === 1, { what: 'leave_session at the relay' });
      assert.equal(await isHidden(page, '#join-card'), false);
      assert.equal(await textOf(page, '#flag-chip'), '');
    } finally {
      await control?.close();
      await own?.stop();
      await sim.stop();
    }
  });
});
