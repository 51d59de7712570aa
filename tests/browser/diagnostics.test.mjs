// The Diagnostics tab against the real application fed by both simulators.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, launchBrowser, startLeagueSim, startLmuSim, openControlPage, waitFor, sleep, setHidden } from './lib.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('the status bar leads to the diagnostics, which refresh only while shown and show texts as text', async () => {
  const league = await startLeagueSim();
  const game = await startLmuSim();
  const leagues = [{ id: 'kov', name: 'KOV', fullName: 'KOV Sim Racing League', addons: ['flag-indicator', 'telemetry'] }];
  const app = await startApp({ settings: { leagues }, args: ['--league-server', league.url(''), ...game.appArgs] });
  let control;
  try {
    await waitFor(async () => (await league.get('/control/drivers')).drivers === 1, { what: 'relay link' });
    let asked = 0;
    control = await openControlPage(browser, app, {
      hub: false,
      storage: { kov_driver_creds: '{"name":"Racer One"}', kov_driver_league: 'kov' },
      setup: (page) => page.route('**/diagnostics', async (route) => {
        asked += 1;
        try {
          const res = await route.fetch();
          const d = await res.json();
          d.log.push('<b id="injected">not markup</b>');
          await route.fulfill({ response: res, json: d });
        } catch { /* the page closed while its question was on the way */ }
      }),
    });
    const { page } = control;
    assert.equal(asked, 0, 'nothing is asked before the tab is shown');

    await page.click('#ws-status');
    assert.equal(await page.evaluate(() => document.getElementById('tab-diag').classList.contains('active')), true);
    const checks = () => page.evaluate(() => [...document.querySelectorAll('#diag-checks li')].map((li) => li.textContent));
    await waitFor(async () => (await checks()).some((t) => t.startsWith('\u2713 the block /dev/shm/' + game.shmName + ' is live')),
      { what: 'the live block' }).catch(async (e) => { throw new Error(`${e.message}: ${await checks()}`); });
    assert.ok((await checks()).some((t) => t.startsWith('\u2713 the relay at ws://127.0.0.1:')), String(await checks()));
    assert.equal(await page.locator('#injected').count(), 0);
    assert.match(await page.locator('#diag-log').textContent(), /<b id="injected">not markup<\/b>/);

    const shownFrom = asked;
    await sleep(2500);
    assert.ok(asked - shownFrom >= 2, `refreshed every second while shown (${asked - shownFrom} in 2.5 s)`);

    await game.command('stop');
    await waitFor(async () => /frozen since/.test(await page.locator('#diag-details').textContent()), { what: 'frozen' });

    await page.click('.tab-btn[data-tab="tab-overlay"]');
    await sleep(300);  // an answer already on its way may still land
    const hiddenFrom = asked;
    await sleep(2500);
    assert.equal(asked, hiddenFrom, 'not asked while hidden');

    await page.click('#sb-track');
    await waitFor(() => asked > hiddenFrom, { what: 'the game field opens it again' });
  } finally {
    await control?.close();
    await app.stop();
    await game.stop();
    await league.stop();
  }
});

test('before a login the login screen leads to the diagnostics and back', async () => {
  const app = await startApp({ args: ['--shm-name', 'kov_diag_missing_' + process.pid] });
  let control;
  try {
    control = await openControlPage(browser, app, { hub: false });
    const { page } = control;
    const visible = (id) => page.evaluate((i) => !document.getElementById(i).hidden, id);
    assert.equal(await visible('login-overlay'), true);
    await page.click('#login-diag');
    assert.equal(await visible('login-overlay'), false);
    await waitFor(async () => /\u2717 the block \/dev\/shm\/kov_diag_missing_/.test(await page.locator('#diag-checks').textContent()),
      { what: 'the missing block among the checks' });
    await page.click('#diag-login');
    assert.equal(await visible('login-overlay'), true);
    assert.equal(await visible('diag-login'), false);
  } finally {
    await control?.close();
    await app.stop();
  }
});

test('a hidden window asks for no diagnostics; shown again, it asks at once', async () => {
  const app = await startApp();
  let control;
  try {
    let asked = 0;
    control = await openControlPage(browser, app, {
      hub: false, clock: true,
      setup: (page) => page.route('**/diagnostics', (route) => { asked += 1; route.fulfill({ json: {} }); }),
    });
    const { page } = control;
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 100));
    await page.click('#login-diag');
    await waitFor(() => asked === 1, { what: 'the first look' });
    await page.clock.runFor(1000);
    await waitFor(() => asked === 2, { what: 'the look a second later' });
    await setHidden(page, true);
    await page.clock.runFor(5000);
    await sleep(100);
    assert.equal(asked, 2, 'none while hidden');
    await setHidden(page, false);
    await waitFor(() => asked === 3, { what: 'a look as the window shows again' });
  } finally {
    await control?.close();
    await app.stop();
  }
});
