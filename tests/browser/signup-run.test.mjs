// Sign-up runs end to end: the application reads the game stand-in's shared memory and REST
// service, the control page drives a run against it, and submissions and class changes reach the
// league stand-in. Laps are two seconds long; the page's clock is Playwright's, so the out-lap
// countdown can be stalled and run out without waiting for it.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startApp, launchBrowser, waitFor, sleep, hasProgram, openControlPage, textOf, storageOf, played, until,
  startLeagueSim, startLmuSim,
} from './lib.mjs';

const LEAGUES = [{ id: 'kov', name: 'KOV', fullName: 'KOV Sim Racing League', password: 'abc', addons: [], signup: true }];
const LOGGED_IN = { kov_driver_creds: '{"name":"Racer One"}', kov_driver_league: 'kov' };
const simsBuilt = hasProgram('lmu-sim') && hasProgram('league-sim');

let app;
let browser;
let game;
let league;
before(async () => {
  if (!simsBuilt) return;
  game = await startLmuSim(['--lap-time', '2', '--player-class', 'LMGT3', '--player-name', 'Racer One', '--start', 'garage', '--cars', '8']);
  league = await startLeagueSim(['--signup-key', 'test-key']);
  app = await startApp({
    settings: { leagues: LEAGUES, leagueServer: league.url(''), signupKey: 'test-key' },
    args: game.appArgs,
  });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await app?.stop(); await game?.stop(); await league?.stop(); });

async function openSignup(storage = LOGGED_IN) {
  const ctl = await openControlPage(browser, app, { storage, hub: false, clock: true });
  await ctl.page.locator('#tab-btn-signup').click();
  return ctl;
}

const savedRuns = async () => (await fetch(app.url('/runs'))).json();
const status = (page) => textOf(page, '#su-status');
const statusIs = (page, s) => until(page, (t) => document.getElementById('su-status').textContent === t, s, `status "${s}"`);
const ready = (page) => until(page, () => {
  const b = document.getElementById('su-main');
  return !b.disabled && b.textContent === 'Start Sign Up';
}, undefined, 'checklist ready');
const where = async () => (await game.status()).player.where;

async function toGarage() {
  if ((await where()) === 'track') await game.command('pit');
  await waitFor(async () => (await where()) === 'garage', { what: 'car in the garage' });
}

// Out of the garage and on track long enough for the page to have seen it.
async function toTrack() {
  await game.command('leave-pits');
  await waitFor(async () => (await where()) === 'track', { what: 'car on track' });
  await sleep(800);
}

async function start(page, championship) {
  await ready(page);
  await page.click('#su-main');
  if (championship) await page.click(`[data-champ="${championship}"]`);
  await until(page, () => document.getElementById('su-main').textContent === 'Stop Sign Up');
}

// Drives the timed laps at the given paces, each set as its lap begins.
async function driveTimedLaps(page, paces) {
  const steps = ['Out lap complete — 5 laps to go.', '4 laps to go.', '3 laps to go.', '2 laps to go.', 'Last lap!'];
  for (const [i, pace] of paces.entries()) {
    await waitFor(async () => (await status(page)) === steps[i], { timeout: 15000, interval: 20, what: steps[i] });
    await game.command('pace', { 'lap-time': String(pace) });
  }
}

const near = (a, b, what) => assert.ok(Math.abs(a - b) < 0.02, `${what}: ${a} is not ${b}`);

describe('sign-up with the game and league simulators', { skip: !simsBuilt && 'simulators not built' }, () => {
  test('a complete run: picker, countdown cues with a stall, laps, the saved record, submission; then a slower run', async () => {
    const runsBefore = (await savedRuns()).length;
    const signups = async () => (await league.get('/control/requests')).filter((r) => r.path === '/signup');
    const signupsBefore = (await signups()).length;
    const { page, close } = await openSignup();
    try {
      await toGarage();
      await ready(page);
      const t0 = await page.evaluate(() => Date.now());
      await page.clock.pauseAt(t0 + 100);
      await page.click('#su-main');
      await page.click('[data-champ="WEC"]');
      assert.equal(await status(page), 'Sign-up started — drive your out lap in maximum 2 minutes and 50 seconds. Time left: 2:50');
      assert.deepEqual(await played(page), ['SIGNUPSTARTGT3.mp3']);

      await page.clock.runFor(49_000);
      assert.deepEqual(await played(page), ['SIGNUPSTARTGT3.mp3']);
      await page.clock.runFor(1_000);
      assert.deepEqual(await played(page), ['SIGNUPSTARTGT3.mp3', '2MINLEFT.mp3']);
      await page.clock.runFor(55_000);
      assert.equal(await status(page), 'Sign-up started — drive your out lap in maximum 2 minutes and 50 seconds. Time left: 1:05');
      await page.clock.fastForward(40_000); // the page stalls from 65 s to 25 s left
      assert.equal(await status(page), 'Sign-up started — drive your out lap in maximum 2 minutes and 50 seconds. Time left: 0:25');
      assert.deepEqual(await played(page), ['SIGNUPSTARTGT3.mp3', '2MINLEFT.mp3', '30SECLEFT.mp3']);
      assert.equal(await textOf(page, '#su-main'), 'Stop Sign Up', 'the garage does not stop the run');

      await page.clock.resume();
      await game.command('pace', { 'lap-time': '2' });
      await game.command('leave-pits');
      const paces = [2.6, 2.2, 2.8, 2.4, 3.0];
      await driveTimedLaps(page, paces);
      await statusIs(page, 'Run complete! Submit your run below.');
      assert.deepEqual(await played(page), ['SIGNUPSTARTGT3.mp3', '2MINLEFT.mp3', '30SECLEFT.mp3',
        '5LAPS.mp3', '4LAPS.mp3', '3LAPS.mp3', '2LAPS.mp3', 'LASTLAP.mp3', 'SIGNUPC.mp3']);
      assert.deepEqual(await page.evaluate(() => {
        const b = document.getElementById('su-main');
        return [b.textContent, b.disabled, b.classList.contains('go')];
      }), ['Submit Run', false, true]);

      const run = await waitFor(async () => { const r = await savedRuns(); return r.length === runsBefore + 1 && r.at(-1); }, { what: 'the saved run' });
      assert.deepEqual(Object.keys(run), ['driver', 'car', 'carModel', 'carNumber', 'carClass', 'league', 'championship',
        'startedAt', 'completed', 'anyInvalidated', 'allChecksPassedAtStart', 'checklist', 'session', 'laps',
        'completedAt', 'bestLap', 'bestSectors', 'avgLap', 'isPersonalBest']);
      assert.equal(run.driver, 'Racer One');
      assert.equal(run.carClass, 'LMGT3');
      assert.equal(run.league, 'KOV');
      assert.equal(run.championship, 'WEC');
      assert.match(run.startedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
      assert.equal(run.completed, true);
      assert.equal(run.isPersonalBest, true);
      assert.deepEqual(run.laps.map((l) => [l.lap, l.type, l.outlap]),
        [[1, 'outlap', true], [2, 'lap 1', false], [3, 'lap 2', false], [4, 'lap 3', false], [5, 'lap 4', false], [6, 'lap 5', false]]);
      run.laps.slice(1).forEach((l, i) => {
        near(l.lapTime, paces[i], `lap ${i + 1}`);
        near(l.sector1 + l.sector2 + l.sector3, l.lapTime, `lap ${i + 1} sectors`);
        assert.ok(l.sector1 > 0 && l.sector2 > 0 && l.sector3 > 0);
      });
      assert.deepEqual(run.bestLap, run.laps[2]);
      for (const s of ['sector1', 'sector2', 'sector3']) near(run.bestSectors[s], Math.min(...run.laps.slice(1).map((l) => l[s])), s);
      near(run.avgLap, 2.6, 'average');
      assert.equal(run.checklist.length, 18);
      assert.deepEqual(run.checklist[1], { item: 'Track', target: 'Imola', value: 'Autodromo Internazionale Enzo e Dino Ferrari', approved: true });
      assert.ok(run.checklist.every((c) => c.approved));
      assert.equal(run.allChecksPassedAtStart, true);
      assert.deepEqual({ ...run.session, trackTempC: 0 }, {
        track: 'Autodromo Internazionale Enzo e Dino Ferrari', sessionType: 'Qualifying', ambientTempC: 25, trackTempC: 0,
        sky: 'Clear', trackGrip: 'Saturated', timeOfDay: '14:00', timeOfDaySeconds: 50400, avgPathWetness: 0,
        rules: { tireUsage: 'Realistic', fuelUsage: 'Realistic', damage: '100%', tyreWarmers: 'Off', timeScale: 'None', trackLimits: 'Strict', realRoad: 'Dry', realRoadTimeScale: 'Static' },
      });

      // The panel shows the finished run, its best lap in purple.
      const lapCells = await page.locator('#su-panel-laps tr td:last-child').allTextContents();
      assert.deepEqual(lapCells.map((t) => t.slice(0, 6)), ['0:02.6', '0:02.2', '0:02.8', '0:02.4', '0:03.0']);
      assert.deepEqual(await page.locator('#su-panel-laps tr td:last-child').evaluateAll((tds) => tds.map((td) => td.classList.contains('best'))),
        [false, true, false, false, false]);

      await page.click('#su-main');
      await statusIs(page, "Submission saved ✓ — you're entered. Take new tyres to start another run.");
      const requests = (await signups()).slice(signupsBefore);
      assert.deepEqual(requests.map((r) => [r.authorized, r.contentType]), [[true, 'application/json']]);
      assert.deepEqual(JSON.parse(requests[0].body), run);
      assert.equal(Number(await storageOf(page, 'kov_signup_submitted_avg')), run.avgLap);

      // A slower run is saved; the submission stays.
      await toGarage();
      await start(page, 'eSport');
      await game.command('pace', { 'lap-time': '2.8' });
      await game.command('leave-pits');
      await statusIs(page, 'Out lap complete — 5 laps to go.');
      await waitFor(async () => (await status(page)).startsWith('Run saved'), { timeout: 20000, what: 'slower run finished' });
      assert.equal(await status(page), 'Run saved — but not faster than your current submission, so your existing submission stays. Take new tyres to try again.');
      assert.equal(await textOf(page, '#su-main'), 'Start Sign Up');
      const runs = await waitFor(async () => { const r = await savedRuns(); return r.length === runsBefore + 2 && r; }, { what: 'the slower run saved' });
      assert.equal(runs.at(-1).championship, 'eSport');
      assert.equal(runs.at(-1).isPersonalBest, false);
      await page.click('#su-runs-btn');
      assert.deepEqual(await page.locator('.su-menu-item.fastest > span:first-child').allTextContents(), [`Run ${runsBefore + 1}`]);
    } finally { await close(); }
  });

  test('runs stopped by a penalty, an invalidated lap, the pits, the stop dialog and the out-lap time-out leave nothing saved', async () => {
    const before = (await savedRuns()).length;
    const { page, close } = await openSignup();
    try {
      await game.command('pace', { 'lap-time': '2' });
      await toGarage();
      await ready(page);
      await page.click('#su-main');
      await page.check('#champ-remember');
      await page.click('[data-champ="Both"]');

      await toTrack();
      await game.command('penalty');
      await statusIs(page, 'Penalty received — sign-up stopped. Reset to the pits and take new tyres to start again.');
      assert.equal((await played(page)).at(-1), 'INVALIDRUN.mp3');

      await toGarage();
      await start(page); // the penalty already on the car does not count
      await toTrack();
      await game.command('invalidate');
      await statusIs(page, 'Lap invalidated — sign-up stopped. Reset to the pits and take new tyres to start again.');
      assert.equal((await played(page)).filter((f) => f === 'INVALIDRUN.mp3').length, 2);

      await toGarage(); // the lap is still flagged invalid in the garage
      await page.click('#su-main');
      await statusIs(page, 'Lap invalidated — sign-up stopped. Reset to the pits and take new tyres to start again.');

      await game.command('leave-pits');
      await waitFor(async () => (await where()) === 'track', { what: 'car on track' });
      await toGarage();
      await start(page);
      await toTrack();
      await game.command('pit');
      await statusIs(page, 'Returned to the pits — sign-up cancelled. Take new tyres and start again.');
      assert.equal((await played(page)).filter((f) => f === 'INVALIDRUN.mp3').length, 3, 'no cue for the pits');

      await toGarage();
      await start(page);
      await sleep(600);
      await page.click('#su-main');
      assert.equal(await textOf(page, '#modal-title'), 'Stop Sign Up?');
      await page.click('#modal-confirm');
      assert.equal(await status(page), 'Sign-up stopped. Reset to the pits and take new tyres to start again.');

      // Out-lap time-out: the final cue (at 10 s left) ends the run when it ends, at zero or
      // later; one whose end never comes is let go by the call queue 10 s after it began.
      for (const [clipMs, past] of [[14_000, 4_000], [Infinity, 0]]) {
        await page.evaluate((ms) => { window.__clipMs['10SECLEFT.mp3'] = ms; }, clipMs);
        await ready(page);
        await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100);
        await page.click('#su-main');
        await page.clock.runFor(170_000 + past - 500);
        assert.equal((await played(page)).at(-1), '10SECLEFT.mp3');
        assert.equal(await textOf(page, '#su-main'), 'Stop Sign Up', `${clipMs} ms: the final cue is still sounding`);
        await page.clock.runFor(1000);
        assert.equal(await status(page), 'Out lap not completed in time — sign-up ended. Reset to the pits and take new tyres to start again.');
        await page.clock.resume();
      }
      assert.equal((await savedRuns()).length, before);
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#su-panel-laps tr')].every((tr) => tr.classList.contains('pending'))), true);
    } finally { await close(); }
  });

  test('class change: refused by the server, then accepted — runs, lock and submission record gone', async () => {
    const storage = { ...LOGGED_IN, kov_signup_submitted: '1', kov_signup_submitted_avg: '2.6' };
    if ((await savedRuns()).length === 0) {
      await fetch(app.url('/runs'), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ carClass: 'LMGT3', completed: true, laps: [] }) });
    }
    const { page, close } = await openSignup(storage);
    try {
      await game.command('player', { class: 'Hypercar' });
      const carClass = () => page.evaluate(() => {
        const row = document.querySelector('.su-row[data-check="Car Class"]');
        return [row.querySelector('.su-icon').textContent, row.querySelector('.su-value').textContent];
      });
      await waitFor(async () => (await carClass())[1] === 'Hypercar — locked to LMGT3', { what: 'class locked' });
      assert.deepEqual(await carClass(), ['✕', 'Hypercar — locked to LMGT3']);

      await league.post('/control/answer?path=/signup/delete', { status: 500 });
      await page.click('#su-change-class');
      assert.equal(await textOf(page, '#modal-title'), 'Change Class?');
      assert.equal(await textOf(page, '#modal-message'), '⚠ Changing your class will permanently DELETE ALL of your runs — both on this PC and on the standings server. This cannot be undone.');
      assert.equal(await textOf(page, '#modal-confirm'), 'Change');
      await page.click('#modal-confirm');
      assert.match(await status(page), /^Deleting all your runs…$|^Could not delete/);
      await statusIs(page, 'Could not delete all your runs: Server error while deleting your runs. Please try again.');
      assert.deepEqual(await carClass(), ['✕', 'Hypercar — locked to LMGT3'], 'the lock stays');
      assert.equal(await storageOf(page, 'kov_signup_submitted'), '1');

      await league.post('/control/answer?path=/signup/delete', { status: 200 });
      await page.click('#su-change-class');
      await page.click('#modal-confirm');
      await statusIs(page, 'Class cleared — all runs deleted. Set up your new class, then start a fresh sign-up.');
      await waitFor(async () => (await carClass())[0] === '✓', { what: 'lock gone' });
      assert.deepEqual(await carClass(), ['✓', 'Hypercar']);
      assert.equal(await storageOf(page, 'kov_signup_submitted'), null);
      assert.equal(await storageOf(page, 'kov_signup_submitted_avg'), null);
      await page.click('#su-runs-btn');
      assert.deepEqual(await page.locator('#su-runs-menu > *').allTextContents(), ['Current run', 'No saved runs yet']);
      const deletes = (await league.get('/control/requests')).filter((r) => r.path === '/signup/delete');
      assert.deepEqual(deletes.map((r) => JSON.parse(r.body)), [{ driver: 'Racer One' }, { driver: 'Racer One' }]);
      assert.deepEqual(await savedRuns(), []);
    } finally {
      await game.command('player', { class: 'LMGT3' });
      await close();
    }
  });
});
