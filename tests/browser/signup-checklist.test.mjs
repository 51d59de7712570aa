// The Sign Up tab's checklist, runs menu, run-data panel, submission results and test-driver
// mode against the real application, with the test in the game's and the relay's place: race
// states and results go through a stand-in for the page's WebSocket, and the session settings
// route answers what each case needs.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { startApp, launchBrowser, waitFor, openControlPage, textOf, isHidden, storageOf, played, until } from './lib.mjs';

const LEAGUES = [{ id: 'kov', name: 'KOV', fullName: 'KOV Sim Racing League', password: 'abc', addons: [], signup: true }];
const login = (name) => ({ kov_driver_creds: JSON.stringify({ name }), kov_driver_league: 'kov' });
const PARTNER = 'https://setups.example/lmu?ref=kov';

let app;
let browser;
before(async () => {
  app = await startApp({ settings: { leagues: LEAGUES, testDriverName: ' Test Pilot ', partnerSetupsUrl: PARTNER } });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await app?.stop(); });

// A race state whose every value passes the checklist; `session`, `car` and `player` replace members.
function raceState({ session = {}, car = {}, player = {} } = {}) {
  return {
    session: { trackName: 'Imola', sessionType: 5, timeOfDay: 14 * 3600, trackGripLevel: 4, cloudCoverage: 0, ambientTemp: 25, trackTemp: 34, avgPathWetness: 0, ...session },
    vehicles: [
      { id: 1, isPlayer: false, driverName: 'Someone Else', vehicleClass: 'Hypercar', totalLaps: 9, inPits: false },
      { id: 7, isPlayer: true, driverName: 'Racer One', vehicleName: 'Iron Lynx #61', vehicleModel: 'Lamborghini Huracan GT3 Evo2', vehicleClass: 'LMGT3', carNumber: '61', totalLaps: 3, inPits: false, lastLapTime: 0, lastSector1: 0, lastSector2: 0, ...car },
    ],
    ...(player === null ? {} : { player: { present: true, tireCompoundType: 1, tireCompound: 'Medium', minTireTread: 1, lapInvalidated: false, inGarageStall: false, numPenalties: 0, ...player } }),
  };
}

const RULES = {
  SESSSET_Damage_Multi: { currentValue: 100, stringValue: '100%' },
  SESSSET_Tire_Wear: { currentValue: 1, stringValue: 'Realistic' },
  SESSSET_tire_warmers: { currentValue: 0, stringValue: 'Off' },
  SESSSET_Fuel_Usage: { currentValue: 1, stringValue: 'Realistic' },
  SESSSET_qual1_realroad_wet: { currentValue: 0, stringValue: 'Dry' },
  SESSSET_realroad_timescale_qualify: { currentValue: 0, stringValue: 'Static' },
  SESSSET_race_timescale: { currentValue: 0, stringValue: 'None' },
  SESSSET_cut_rules: { currentValue: 2, stringValue: 'Strict' },
};
const settingsWith = (rules = {}) => ({ gameState: {}, options: { ...RULES, ...rules }, sessions: {}, weather: {} });

// The control page on the Sign Up tab, its settings route answering `ctl.settings` and, given
// `runs`, its runs route answering that list.
async function openSignup({ storage = login('Racer One'), clock = false, runs } = {}) {
  const ctl = { settings: settingsWith() };
  const setup = async (page) => {
    await page.route('**/lmu-session-settings', (route) => route.fulfill({ json: ctl.settings }));
    if (runs !== undefined) await page.route('**/runs', (route) => route.fulfill({ json: runs }));
  };
  Object.assign(ctl, await openControlPage(browser, app, { storage, clock, setup }));
  await ctl.page.locator('#tab-btn-signup').click();
  return ctl;
}

// Counts the page's settings fetches as they start (their times on the page's clock) and those
// not yet answered.
const COUNT_ASKS = () => {
  window.__asks = [];
  window.__open = 0;
  const native = window.fetch;
  window.fetch = (url, ...rest) => {
    if (!String(url).includes('lmu-session-settings')) return native(url, ...rest);
    window.__asks.push(performance.now());
    window.__open++;
    return native(url, ...rest).finally(() => { window.__open--; });
  };
};
const asks = (page) => page.evaluate(() => window.__asks);
// Once the page has its answer: a poll asks only while none is outstanding.
const answered = (page) => until(page, () => window.__open === 0, undefined, 'the answer');

const rowOf = (page, label) => page.evaluate((l) => {
  const row = document.querySelector(`.su-row[data-check="${l}"]`);
  const look = row.classList.contains('ok') ? 'ok' : (row.classList.contains('bad') ? 'bad' : 'unknown');
  return { icon: row.querySelector('.su-icon').textContent, value: row.querySelector('.su-value').textContent, look };
}, label);

async function expectRow(page, label, icon, value) {
  const look = { '✓': 'ok', '✕': 'bad', '?': 'unknown' }[icon];
  const want = { icon, value, look };
  try {
    await waitFor(async () => JSON.stringify(await rowOf(page, label)) === JSON.stringify(want), { timeout: 3000, what: label });
  } catch { /* the comparison below names the difference */ }
  assert.deepEqual(await rowOf(page, label), want, label);
}

const mainButton = (page) => page.evaluate(() => {
  const b = document.getElementById('su-main');
  return { label: b.textContent, disabled: b.disabled, green: b.classList.contains('go'), red: b.classList.contains('stop') };
});

describe('checklist', () => {
  test('rows, values and the main button for each case', async () => {
    const ctl = await openSignup();
    const { page, hub, close } = ctl;
    try {
      const cases = [
        // [what, change, row, icon, value]
        ['everything as prescribed', {}, 'Track', '✓', 'Imola'],
        ['setting object: empty stringValue falls back to currentValue 0', { rules: { SESSSET_Damage_Multi: { stringValue: '', currentValue: 0 } } }, 'Damage Simulation', '✕', '0'],
        ['setting object: value when there is no other label', { rules: { SESSSET_Fuel_Usage: { value: 'Realistic' } } }, 'Fuel Usage', '✓', 'Realistic'],
        ['setting object without a label member: its JSON', { rules: { SESSSET_cut_rules: { min: 0 } } }, 'Track Limit Rules', '✕', '{"min":0}'],
        ['setting as plain text', { rules: { SESSSET_tire_warmers: 'OFF' } }, 'Tyre Warmers', '✓', 'OFF'],
        ['a label that contains the token', { rules: { SESSSET_Tire_Wear: { stringValue: 'Realistic (x1)' } } }, 'Tire Wear', '✓', 'Realistic (x1)'],
        ['sessions is looked at before options', { settings: { sessions: { SESSSET_race_timescale: { stringValue: 'Normal' } }, options: RULES } }, 'Time Scale', '✕', 'Normal'],
        ['a top-level member when no holder has it', { settings: { options: { ...RULES, SESSSET_cut_rules: undefined }, SESSSET_cut_rules: 'Strict' } }, 'Track Limit Rules', '✓', 'Strict'],
        ['a missing setting', { settings: { options: {} } }, 'Real Road Time Scale', '?', '—'],
        ['a failed settings answer', { settings: 'not an object' }, 'RealRoad Wet', '?', '—'],
        ['Enzo e Dino Ferrari is Imola', { session: { trackName: 'Autodromo Internazionale Enzo e Dino Ferrari' } }, 'Track', '✓', 'Autodromo Internazionale Enzo e Dino Ferrari'],
        ['another track', { session: { trackName: 'Spa' } }, 'Track', '✕', 'Spa'],
        ['14:29', { session: { timeOfDay: 14 * 3600 + 29 * 60 } }, 'Start Time', '✓', '14:29'],
        ['14:30 exactly', { session: { timeOfDay: 14 * 3600 + 30 * 60 } }, 'Start Time', '✕', '14:30'],
        ['13:31', { session: { timeOfDay: 13 * 3600 + 31 * 60 } }, 'Start Time', '✓', '13:31'],
        ['25.4 °C', { session: { ambientTemp: 25.4 } }, 'Temperature', '✓', '25 °C'],
        ['25.5 °C rounds to 26', { session: { ambientTemp: 25.5 } }, 'Temperature', '✕', '26 °C'],
        ['grip Medium', { session: { trackGripLevel: 2 } }, 'Qualifying Starting Grip', '✕', 'Medium'],
        ['grip outside the table', { session: { trackGripLevel: 7 } }, 'Qualifying Starting Grip', '✕', 'level 7'],
        ['partly cloudy sky', { session: { cloudCoverage: 2 } }, 'Sky', '✕', 'Partially Cloudy'],
        ['a race session', { session: { sessionType: 10 } }, 'Qualifying Session', '✕', 'Race'],
        ['qualifying 4', { session: { sessionType: 8 } }, 'Qualifying Session', '✓', 'Qualifying'],
        ['tread 0.9998 shows rounded', { player: { minTireTread: 0.9998 } }, 'New Tires No Wear', '✕', '100.0% tread'],
        ['tread that is not a number counts as new', { player: { minTireTread: 'x' } }, 'New Tires No Wear', '✓', '100.0% tread'],
        ['soft tyres', { player: { tireCompoundType: 0, tireCompound: 'Soft' } }, 'Medium Tyres', '✕', 'Soft'],
        ['no player record', { player: null }, 'Medium Tyres', '?', '—'],
        ['a player record that is not present', { player: { present: false } }, 'New Tires No Wear', '?', '—'],
        ['LMP2', { car: { vehicleClass: 'LMP2' } }, 'Car Class', '✕', 'LMP2'],
        ['a Hypercar by its game class', { car: { vehicleClass: 'LMDh' } }, 'Car Class', '✓', 'Hypercar'],
        ['no class', { car: { vehicleClass: '' } }, 'Car Class', '?', '—'],
        ['names that differ only in case', { car: { driverName: '  RACER one' } }, 'Driver Name', '✓', 'RACER one'],
        ['another driver', { car: { driverName: 'Racer Two' } }, 'Driver Name', '✕', 'Racer Two'],
        ['no race state', { noState: true }, 'Sky', '?', '—'],
      ];
      for (const [what, change, label, icon, value] of cases) {
        ctl.settings = 'settings' in change ? change.settings : settingsWith(change.rules);
        if (change.noState) {
          // The page holds the last state until it loads again.
          const sockets = hub.sockets.length;
          await page.reload();
          await waitFor(() => hub.sockets.length > sockets, { what: 'socket after reload' });
          await page.locator('#tab-btn-signup').click();
        } else {
          hub.push('state', raceState(change));
        }
        await page.click('#su-check');
        await expectRow(page, label, icon, value);
        // The row may already show its value from the case before while the check's settings
        // answer, which the button also waits for, is still on its way.
        const want = ['Start Sign Up', icon !== '✓', icon === '✓'];
        const button = async () => { const b = await mainButton(page); return [b.label, b.disabled, b.green]; };
        await waitFor(async () => JSON.stringify(await button()) === JSON.stringify(want), { timeout: 3000 }).catch(() => {});
        assert.deepEqual(await button(), want, `${what}: main button`);
      }
    } finally { await close(); }
  });

  test('a missing session type, grip or sky fails with an em dash', async () => {
    const { page, hub, close } = await openSignup();
    try {
      for (const [member, label] of [['sessionType', 'Qualifying Session'], ['trackGripLevel', 'Qualifying Starting Grip'], ['cloudCoverage', 'Sky']]) {
        const state = raceState();
        delete state.session[member];
        hub.push('state', state);
        await page.click('#su-check');
        await expectRow(page, label, '✕', '—');
      }
    } finally { await close(); }
  });

  test('saved runs lock the class; the game name comes from player_info without a car', async () => {
    const runs = [{ carClass: '', laps: [] }, { carClass: 'GT3 Pro', laps: [] }];
    const { page, hub, close } = await openSignup({ runs });
    try {
      hub.push('state', raceState({ car: { vehicleClass: 'Hypercar' } }));
      await expectRow(page, 'Car Class', '✕', 'Hypercar — locked to LMGT3');
      hub.push('state', raceState({ car: { vehicleClass: 'LMGT3' } }));
      await expectRow(page, 'Car Class', '✓', 'LMGT3');
      const state = raceState();
      state.vehicles = state.vehicles.filter((v) => !v.isPlayer);
      hub.push('player_info', { driverName: 'racer one' });
      hub.push('state', state);
      await expectRow(page, 'Driver Name', '✓', 'racer one');
      await expectRow(page, 'Car Class', '?', '—');
    } finally { await close(); }
  });

  test('a relay\'s race state: the driver\'s car by the game\'s name, not race control\'s car marked as the player', async () => {
    const { page, hub, close } = await openSignup();
    try {
      const state = raceState({ player: { tireCompoundType: 0, tireCompound: 'Soft' } });  // race control's record
      state.vehicles = [
        { id: 99, isPlayer: true, driverName: 'Race Control', vehicleModel: 'Safety Car', vehicleClass: 'LMP2' },
        { ...state.vehicles[1], isPlayer: false },
      ];
      hub.push('player_info', { driverName: 'Racer One' });
      hub.push('state', state);
      await expectRow(page, 'Car Class', '✓', 'LMGT3');
      await expectRow(page, 'Driver Name', '✓', 'Racer One');
      await expectRow(page, 'Medium Tyres', '?', '—');
      assert.deepEqual(await page.locator('#su-panel-meta .su-meta').allTextContents(),
        ['DriverRacer One', 'CarLamborghini Huracan GT3 Evo2', 'ClassLMGT3']);
    } finally { await close(); }
  });

  test('layout texts and the partner buttons', async () => {
    const { page, close } = await openSignup();
    try {
      await page.evaluate(() => { window.__opened = []; window.open = (url, target) => { window.__opened.push([url, target]); return null; }; });
      const intro = await textOf(page, '.su-intro');
      assert.ok(intro.includes('KOV Qualifying Sign-Up'));
      assert.ok(intro.includes('then the button turns green, plays the start tone, and you drive your out lap.'));
      assert.ok(intro.includes('press “Start Driving” in LMU first — the values only update once you’re in the car.'));
      const sections = await page.locator('.su-section').allTextContents();
      assert.deepEqual(sections, ['General', 'Difficulty', 'Session', 'Weather', 'Advanced', 'In-Game']);
      assert.equal(await page.locator('.su-row').count(), 18);
      assert.deepEqual(await page.locator('.su-row[data-check="Start Time"] .su-target').textContent(), 'Target: 14:00 (2 PM)');
      assert.ok(await isHidden(page, '#su-status'), 'no status before the first text');
      await page.click('#su-partner button:text-is("Hypercar")');
      await page.click('#su-partner button:text-is("LMGT3")');
      const opened = await page.evaluate(() => window.__opened);
      assert.deepEqual(opened.map(([u]) => [...new URL(u).searchParams]), [
        [['ref', 'kov'], ['class', 'Hypercar'], ['track', 'Imola']],
        [['ref', 'kov'], ['class', 'LMGT3'], ['track', 'Imola']],
      ]);
      assert.ok(opened.every(([u, t]) => u.startsWith('https://setups.example/lmu?') && t === '_blank'));
    } finally { await close(); }
  });

  test('the settings poll: every 3000 ms, never two at once; "↻ Check setup"', async () => {
    const pending = [];
    const setup = async (page) => {
      await page.route('**/lmu-session-settings', (route) => { pending.push(route); });
      await page.addInitScript(COUNT_ASKS);
    };
    const ctl = await openControlPage(browser, app, { storage: login('Racer One'), clock: true, setup });
    const { page, hub } = ctl;
    try {
      await page.locator('#tab-btn-signup').click();
      await waitFor(() => pending.length === 1, { what: 'the first fetch' });
      await page.clock.runFor(9000);
      await page.click('#su-check');
      assert.equal(await textOf(page, '#su-check'), '↻ Checking…');
      assert.equal((await asks(page)).length, 1, 'no poll and no press asks while an answer is outstanding');

      hub.push('state', raceState());
      await pending[0].fulfill({ json: settingsWith() });
      await expectRow(page, 'Tire Wear', '✓', 'Realistic');
      await page.clock.runFor(3000);
      await waitFor(() => pending.length === 2, { what: 'the poll after the answer' });
      await pending[1].abort();
      await expectRow(page, 'Tire Wear', '?', '—');

      await page.click('#su-check');
      await waitFor(() => pending.length === 3, { what: 'a fetch from the button' });
      await page.clock.runFor(400);
      await page.click('#su-check');
      await page.clock.runFor(400);
      assert.equal(await textOf(page, '#su-check'), '↻ Checking…', 'the second press counts from itself');
      await page.clock.runFor(300);
      assert.equal(await textOf(page, '#su-check'), '↻ Check setup');
    } finally {
      for (const r of pending.slice(2)) await r.abort().catch(() => {});
      await ctl.close();
    }
  });

  test('a game service that never answers: one poll outstanding, and the application answers the page meanwhile', async () => {
    // Accepts and never answers, as the game's service does while it loads a session.
    const held = [];
    const stalled = createServer((socket) => { held.push(socket); socket.on('error', () => {}); });
    await new Promise((resolve) => stalled.listen(0, '127.0.0.1', resolve));
    const stalledApp = await startApp({ settings: { leagues: LEAGUES }, args: ['--game-rest', `http://127.0.0.1:${stalled.address().port}`] });
    const ctl = await openControlPage(browser, stalledApp, { storage: login('Racer One'), clock: true, setup: (page) => page.addInitScript(COUNT_ASKS) });
    const { page } = ctl;
    let answered = 0;
    page.on('response', (r) => { if (r.url().includes('/lmu-session-settings')) answered++; });
    try {
      await page.locator('#tab-btn-signup').click();
      for (let i = 0; i < 8; i++) await page.clock.runFor(3000);
      assert.equal((await asks(page)).length, 1, 'eight polls 3 s apart, one request');
      await waitFor(() => held.length >= 1, { what: 'the query at the game' });
      assert.equal(await page.evaluate(() => fetch('/app-config').then((r) => r.status)), 200);
      assert.equal(answered, 0, 'the page was answered while the game still held the settings query');
    } finally {
      await ctl.close();
      await stalledApp.stop();
      for (const socket of held) socket.destroy();
      stalled.close();
    }
  });

  test('the game is asked only while the car is in the garage or the pits or stands still', async () => {
    const ctl = { settings: settingsWith() };
    const setup = async (page) => {
      await page.route('**/lmu-session-settings', (route) => route.fulfill({ json: ctl.settings }));
      await page.addInitScript(COUNT_ASKS);
    };
    Object.assign(ctl, await openControlPage(browser, app, { storage: login('Racer One'), clock: true, setup }));
    const { page, hub } = ctl;
    let lap = 0;
    // Whether the next poll asks the game with the player's car as given.
    const polls = async (car, player = {}) => {
      const trackName = `Imola ${++lap}`;
      hub.push('state', raceState({ session: { trackName }, car, player }));
      await expectRow(page, 'Track', '✓', trackName);
      const before = (await asks(page)).length;
      await page.clock.runFor(3000);
      await answered(page);
      return (await asks(page)).length > before;
    };
    try {
      await page.locator('#tab-btn-signup').click();
      await expectRow(page, 'Tire Wear', '✓', 'Realistic');
      ctl.settings = settingsWith({ SESSSET_Tire_Wear: 'Fast' });
      assert.equal(await polls({ speedKmh: 212.5 }), false, 'driving');
      await expectRow(page, 'Tire Wear', '✓', 'Realistic');  // the last answer stands
      const cases = [
        ['in the pits', { speedKmh: 80, inPits: true }, {}, true],
        ['standing on track', { speedKmh: 0 }, {}, true],
        ['in the garage', { speedKmh: 3 }, { inGarageStall: true }, true],
        ['pulling away', { speedKmh: 15 }, {}, false],
      ];
      for (const [what, car, player, asked] of cases) assert.equal(await polls(car, player), asked, what);
      await expectRow(page, 'Tire Wear', '✕', 'Fast');
    } finally { await ctl.close(); }
  });

  test('no poll while the tab is not seen: another tab shown or the window hidden; seen again, it asks at once', async () => {
    let fetches = 0;
    const setup = async (page) => {
      await page.route('**/lmu-session-settings', (route) => { fetches++; route.fulfill({ json: settingsWith() }); });
      await page.addInitScript(COUNT_ASKS);
    };
    const ctl = await openControlPage(browser, app, { storage: login('Racer One'), clock: true, setup });
    const { page } = ctl;
    const setHidden = (hidden) => page.evaluate((h) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    try {
      await page.clock.runFor(7000);
      assert.equal(fetches, 0, 'logged in on the Overlay tab');
      await page.locator('#tab-btn-signup').click();
      await waitFor(() => fetches === 1, { what: 'a fetch as the tab shows' });
      await answered(page);
      await page.clock.runFor(3100);
      await waitFor(() => fetches === 2, { what: 'the poll' });
      await answered(page);
      await page.locator('.tab-btn[data-tab="tab-session"]').click();
      await page.clock.runFor(9000);
      assert.equal(fetches, 2, 'another tab shown');
      await page.locator('#tab-btn-signup').click();
      await waitFor(() => fetches === 3, { what: 'a fetch as the tab shows again' });
      await answered(page);
      await setHidden(true);
      await page.clock.runFor(9000);
      assert.equal(fetches, 3, 'the window hidden');
      await setHidden(false);
      await waitFor(() => fetches === 4, { what: 'a fetch as the window shows again' });
      await answered(page);
    } finally { await ctl.close(); }
  });
});

// A run driven by race states: `laps` are [lap time, sector 1 end, sector 2 end] per crossing.
let lapsDriven = 3;
async function driveRun(page, hub, laps, { championship = 'WEC', car = {}, player = {} } = {}) {
  const base = { car: { totalLaps: lapsDriven, ...car }, player };
  hub.push('state', raceState(base));
  await until(page, () => !document.getElementById('su-main').disabled, undefined, 'ready to start');
  await page.click('#su-main');
  if (!(await isHidden(page, '#champ-backdrop'))) await page.click(`[data-champ="${championship}"]`);
  await until(page, () => document.getElementById('su-main').textContent === 'Stop Sign Up');
  for (const [i, [lapTime, s1, s2]] of laps.entries()) {
    const before = await textOf(page, '#su-status');
    lapsDriven += 1;
    hub.push('state', raceState({ ...base, car: { ...base.car, totalLaps: lapsDriven, lastLapTime: lapTime, lastSector1: s1, lastSector2: s2 } }));
    await until(page, (b) => {
      const now = document.getElementById('su-status').textContent;
      return now !== b && !now.startsWith('Sign-up started');
    }, before, `lap ${i + 1}`);
  }
}

const lap = (t) => [t, 30, 65];
const panelRows = (page) => page.evaluate(() => [...document.querySelectorAll('#su-panel-laps tr')].map((tr) => ({
  cells: [...tr.cells].map((c) => c.textContent), best: [...tr.cells].map((c) => c.classList.contains('best')), pending: tr.classList.contains('pending'),
})));
const menuEntries = async (page) => {
  if (await isHidden(page, '#su-runs-menu')) await page.click('#su-runs-btn');
  const entries = await page.evaluate(() => [...document.getElementById('su-runs-menu').children].map((e) => ({
    text: [...e.children].map((c) => c.textContent).join(' | ') || e.textContent,
    active: e.classList.contains('active'), fastest: e.classList.contains('fastest'),
  })));
  return entries;
};

describe('runs menu and run-data panel', () => {
  test('first use: "Current run", "No saved runs yet", five dimmed rows; the menu closes on an outside click', async () => {
    const { page, hub, close } = await openSignup({ runs: [] });
    try {
      hub.push('state', raceState());
      await until(page, () => document.querySelector('#su-panel-meta').textContent.includes('Lamborghini'));
      assert.deepEqual(await menuEntries(page), [
        { text: 'Current run', active: true, fastest: false },
        { text: 'No saved runs yet', active: false, fastest: false },
      ]);
      await page.click('.su-menu-empty');
      assert.equal(await isHidden(page, '#su-runs-menu'), false, 'the empty line does nothing');
      await page.click('.su-intro');
      assert.ok(await isHidden(page, '#su-runs-menu'));
      const rows = await panelRows(page);
      assert.deepEqual(rows.map((r) => r.pending), [true, true, true, true, true]);
      assert.deepEqual(rows[0].cells, ['Lap 1', '—', '—', '—', '—']);
      assert.deepEqual(await page.locator('#su-panel-meta .su-meta').allTextContents(),
        ['DriverRacer One', 'CarLamborghini Huracan GT3 Evo2', 'ClassLMGT3']);
      assert.equal(await textOf(page, '#su-panel-avg'), '—');
    } finally { await close(); }
  });

  test('saved runs: fastest in purple, viewing one, purple bests, lap time format, footer', async () => {
    const timed = (times, sectors) => times.map((t, i) => ({ lap: i + 2, type: `lap ${i + 1}`, outlap: false, lapTime: t, sector1: sectors[i][0], sector2: sectors[i][1], sector3: sectors[i][2], invalidated: false }));
    const outlap = { lap: 1, type: 'outlap', outlap: true, lapTime: 80, sector1: 20, sector2: 30, sector3: 30, invalidated: false };
    const runs = [
      { driver: 'Racer One', carModel: 'Ferrari 296', carClass: 'GT3', championship: 'eSport', completed: true, laps: [outlap, ...timed([100.5], [[30, 35, 35.5]])] },
      { driver: 'Racer One', carClass: 'GT3', completed: true, laps: [outlap, ...timed([99.9], [[30, 35, 34.9]])] },
      { driver: 'Racer One', carClass: 'GT3', completed: true, laps: [outlap, ...timed([99.8, 100], [[30, 35, 34.8], [30, 35, 35]])] },
      { driver: 'Racer One', carClass: 'GT3', completed: true, laps: [outlap, ...timed([69.9996, 65.1234, 65.1234000001, 100, 199.3766], [[20, 25, 24.9994], [20.1, 22, 23.0234], [20, 22.1, 23.0234], [30, 30, 40], [0, 0, 0]])] },
      { driver: 'Racer One', carClass: 'GT3', completed: true, laps: [outlap] },
    ];
    const { page, hub, close } = await openSignup({ runs });
    try {
      hub.push('state', raceState());
      assert.deepEqual(await menuEntries(page), [
        { text: 'Current run', active: true, fastest: false },
        { text: 'Run 1 | 1:40.500', active: false, fastest: false },
        { text: 'Run 2 | 1:39.900', active: false, fastest: true },
        { text: 'Run 3 | 1:39.900', active: false, fastest: false },
        { text: 'Run 4 | 1:39.925', active: false, fastest: false },
        { text: 'Run 5 | —', active: false, fastest: false },
      ]);
      await page.click('.su-menu-item:has-text("Run 4")');
      assert.ok(await isHidden(page, '#su-runs-menu'));
      assert.equal(await textOf(page, '#su-panel-which'), 'Run 4');
      const rows = await panelRows(page);
      assert.deepEqual(rows.map((r) => r.cells), [
        ['Lap 1', '0:20.000', '0:25.000', '0:24.999', '1:10.000'],
        ['Lap 2', '0:20.100', '0:22.000', '0:23.023', '1:05.123'],
        ['Lap 3', '0:20.000', '0:22.100', '0:23.023', '1:05.123'],
        ['Lap 4', '0:30.000', '0:30.000', '0:40.000', '1:40.000'],
        ['Lap 5', '—', '—', '—', '3:19.377'],
      ]);
      assert.deepEqual(rows.map((r) => r.best), [
        [false, true, false, false, false],
        [false, false, true, true, true],
        [false, true, false, true, true],
        [false, false, false, false, false],
        [false, false, false, false, false],
      ]);
      assert.deepEqual(rows.map((r) => r.pending), [false, false, false, false, false]);
      assert.equal(await textOf(page, '#su-panel-total'), '8:19.623');
      assert.equal(await textOf(page, '#su-panel-avg'), '1:39.925');
      assert.deepEqual(await page.locator('#su-panel-meta .su-meta').allTextContents(),
        ['DriverRacer One', 'CarLamborghini Huracan GT3 Evo2', 'ClassLMGT3']);
      assert.equal(await page.locator('.su-laps td.best').first().evaluate((el) => getComputedStyle(el).color), 'rgb(198, 79, 255)');
      await page.click('#su-runs-btn');
      await page.click('.su-menu-item:has-text("Run 1")');
      assert.deepEqual(await page.locator('#su-panel-meta .su-meta').allTextContents(),
        ['DriverRacer One', 'CarFerrari 296', 'ClassLMGT3', 'Sign-upeSport']);
      assert.deepEqual((await panelRows(page)).map((r) => r.pending), [false, true, true, true, true]);
      const entries = await menuEntries(page);
      assert.deepEqual(entries.map((e) => e.active), [false, true, false, false, false, false]);
      await page.click('.su-menu-item:has-text("Current run")');
      assert.equal(await textOf(page, '#su-panel-which'), 'Current run');
    } finally { await close(); }
  });
});

describe('run and submission against a stand-in relay', () => {
  test('the picker: Cancel, backdrop and Escape start nothing; a remembered choice skips it', async () => {
    const { page, hub, close } = await openSignup({ runs: [] });
    try {
      hub.push('state', raceState({ car: { vehicleClass: 'Hypercar' } }));
      await until(page, () => !document.getElementById('su-main').disabled);
      for (const dismiss of [() => page.click('#champ-cancel'), () => page.mouse.click(5, 5), () => page.keyboard.press('Escape')]) {
        await page.click('#su-main');
        assert.equal(await textOf(page, '#champ-title'), 'What are you signing up for?');
        assert.equal(await page.locator('#champ-remember').isChecked(), false);
        await dismiss();
        assert.ok(await isHidden(page, '#champ-backdrop'));
        assert.equal(await textOf(page, '#su-main'), 'Start Sign Up');
      }
      await page.click('#su-main');
      await page.check('#champ-remember');
      await page.click('[data-champ="Both"]');
      assert.deepEqual(await played(page), ['SIGNUPSTARTHY.mp3']);
      assert.equal(await textOf(page, '#su-status'), 'Sign-up started — drive your out lap in maximum 2 minutes and 40 seconds. Time left: 2:40');
      assert.deepEqual(await mainButton(page), { label: 'Stop Sign Up', disabled: false, green: false, red: true });

      await page.click('#su-main');
      assert.equal(await textOf(page, '#modal-title'), 'Stop Sign Up?');
      assert.equal(await textOf(page, '#modal-message'), 'If you stop your sign up now you need to reset back to pit and choose new tyres.');
      await page.click('#modal-cancel');
      assert.equal(await textOf(page, '#su-main'), 'Stop Sign Up');
      await page.click('#su-main');
      await page.click('#modal-confirm');
      assert.equal(await textOf(page, '#su-status'), 'Sign-up stopped. Reset to the pits and take new tyres to start again.');

      await page.click('#su-main'); // remembered: no picker
      assert.ok(await isHidden(page, '#champ-backdrop'));
      assert.equal(await textOf(page, '#su-main'), 'Stop Sign Up');
    } finally { await close(); }
  });

  test('submission: rejected with and without a reason, failed, no answer in 18 s, a late result, accepted', async () => {
    const { page, hub, close } = await openSignup({ runs: [], clock: true });
    try {
      await driveRun(page, hub, [lap(120), lap(99.6), lap(99.4), lap(99.5), lap(99.5), lap(99.5)]);
      assert.equal(await textOf(page, '#su-status'), 'Run complete! Submit your run below.');
      assert.deepEqual(await mainButton(page), { label: 'Submit Run', disabled: false, green: true, red: false });
      const submitAnd = async (result) => {
        const n = hub.of('signup_submission').length;
        await page.click('#su-main');
        await waitFor(() => hub.of('signup_submission').length === n + 1, { what: 'signup_submission' });
        assert.equal(await textOf(page, '#su-status'), 'Submitting your run…');
        assert.deepEqual(await mainButton(page), { label: 'Submitting…', disabled: true, green: false, red: false });
        if (result) hub.push('signup_result', result);
      };
      const cases = [
        [{ ok: false, rejected: true, reason: '' }, 'Sign-up rejected.'],
        [{ ok: false, rejected: true, reason: 'Car not allowed in this championship' }, 'Car not allowed in this championship'],
        [{ ok: false, rejected: false, reason: '' }, 'Could not submit (unknown). Please try again.'],
        [{ ok: false, rejected: false, reason: 'Upload failed — check your connection' }, 'Could not submit (Upload failed — check your connection). Please try again.'],
      ];
      for (const [result, status] of cases) {
        await submitAnd(result);
        await until(page, (s) => document.getElementById('su-status').textContent === s, status);
        assert.equal(await textOf(page, '#su-main'), 'Submit Run', status);
      }
      // The page's clock stands while the test waits for the submission, so the 18 s count from the press.
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100);
      await submitAnd(null);
      await page.clock.runFor(17900);
      assert.equal(await textOf(page, '#su-status'), 'Submitting your run…');
      await page.clock.runFor(200);
      assert.equal(await textOf(page, '#su-status'), 'Could not submit (No response from the app). Please try again.');
      hub.push('signup_result', { ok: true, rejected: false, reason: '' });
      await page.clock.runFor(500);
      assert.equal(await textOf(page, '#su-main'), 'Submit Run', 'a late result is ignored');
      assert.equal(await storageOf(page, 'kov_signup_submitted'), null);

      const sent = hub.of('signup_submission').at(-1).data;
      assert.equal(sent.avgLap, 99.5);
      assert.equal(sent.laps.length, 6);
      await submitAnd({ ok: true, rejected: false, reason: '' });
      await until(page, () => document.getElementById('su-status').textContent === "Submission saved ✓ — you're entered. Take new tyres to start another run.");
      assert.equal(await storageOf(page, 'kov_signup_submitted'), '1');
      assert.equal(await storageOf(page, 'kov_signup_submitted_avg'), '99.5');
      assert.deepEqual(await mainButton(page), { label: 'Start Sign Up', disabled: false, green: true, red: false });
    } finally { await close(); }
  });

  test('faster-only: an equal average completes in idle, 99.4 after 99.5 may be submitted', async () => {
    const storage = { ...login('Racer One'), kov_signup_submitted: '1', kov_signup_submitted_avg: '99.5' };
    const { page, hub, close } = await openSignup({ storage, runs: [] });
    try {
      await driveRun(page, hub, [lap(130), lap(99.5), lap(99.5), lap(99.5), lap(99.5), lap(99.5)]);
      assert.equal(await textOf(page, '#su-status'), 'Run saved — but not faster than your current submission, so your existing submission stays. Take new tyres to try again.');
      assert.deepEqual(await mainButton(page), { label: 'Start Sign Up', disabled: false, green: true, red: false });
      await driveRun(page, hub, [lap(130), lap(99.4), lap(99.4), lap(99.4), lap(99.4), lap(99.4)]);
      assert.equal(await textOf(page, '#su-status'), 'New personal best! Update your submission below.');
      assert.deepEqual(await mainButton(page), { label: 'Update Submission', disabled: false, green: true, red: false });
      // /runs answers a fixed list here, so the runs held are that list.
    } finally { await close(); }
  });

  test('test-driver mode: "Update Submission" from the start, a viewed saved run owns the button', async () => {
    const saved = (avg) => ({ driver: 'Test Pilot', carClass: 'LMGT3', completed: true, laps: [{ outlap: true, lapTime: 90 }, { outlap: false, lapTime: avg }] });
    const storage = { ...login('test pilot'), kov_signup_submitted: '1', kov_signup_submitted_avg: '99.5' };
    const { page, hub, close } = await openSignup({ storage, runs: [saved(99.6), saved(99.2)] });
    try {
      hub.push('state', raceState({ car: { driverName: 'Test Pilot' } }));
      await page.click('#su-runs-btn');
      await page.click('.su-menu-item:has-text("Run 1")');
      assert.deepEqual(await mainButton(page), { label: 'Not faster than submission', disabled: true, green: false, red: false });
      await page.click('#su-runs-btn');
      await page.click('.su-menu-item:has-text("Run 2")');
      assert.deepEqual(await mainButton(page), { label: 'Update Submission (Run 2)', disabled: false, green: true, red: false });
      await page.click('#su-main');
      await waitFor(() => hub.of('signup_submission').length === 1);
      assert.deepEqual(hub.of('signup_submission')[0].data, saved(99.2));
      assert.equal(await textOf(page, '#su-main'), 'Submitting…');
      hub.push('signup_result', { ok: true, rejected: false, reason: '' });
      await until(page, () => document.getElementById('su-main').textContent === 'Not faster than submission');
      assert.equal(await storageOf(page, 'kov_signup_submitted_avg'), '99.2');

      await page.evaluate(() => { localStorage.removeItem('kov_signup_submitted'); localStorage.removeItem('kov_signup_submitted_avg'); });
      await page.click('#su-runs-btn');
      await page.click('.su-menu-item:has-text("Current run")');
      await driveRun(page, hub, [lap(130), lap(99), lap(99), lap(99), lap(99), lap(99)], { car: { driverName: 'Test Pilot' } });
      assert.equal(await textOf(page, '#su-status'), 'Run complete! Submit your run below.');
      assert.equal(await textOf(page, '#su-main'), 'Update Submission', 'even before any submission');
    } finally { await close(); }
  });
});
