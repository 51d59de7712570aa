// The whole stack: both simulators feeding the real application, its pages in a browser, and its
// native windows on a private X server.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startApp, launchBrowser, startLeagueSim, startLmuSim, startXServer, openControlPage, waitFor, until,
} from './lib.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

describe('overlay page fed by the simulators', () => {
  let league;
  let game;
  let app;
  before(async () => {
    league = await startLeagueSim();
    game = await startLmuSim();
    app = await startApp({ args: ['--league-server', league.url(''), ...game.appArgs] });
    await waitFor(async () => (await league.get('/control/drivers')).drivers === 1, { what: 'relay link' });
  });
  after(async () => { await app?.stop(); await game?.stop(); await league?.stop(); });

  test('the gauge follows the game and the flag panels follow race control', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
    try {
      const page = await context.newPage();
      await page.goto(app.url('/overlay/'));
      // "<gear> kph <speed>" once the game's telemetry reaches the gauge, the car on the move.
      const gauge = () => page.evaluate(() => document.querySelector('#tel-gauge canvas').getAttribute('aria-label'));
      await waitFor(async () => /^\S+ kph [1-9]\d*$/.test(await gauge() ?? ''), { what: 'a moving car on the gauge' })
        .catch(async (e) => { throw new Error(`${e.message}: gauge "${await gauge()}"; log:\n${app.log()}`); });

      for (const flag of ['sc', 'red']) {
        await league.post('/control/send', { type: 'flag', data: { flag } });
        await until(page, (f) => document.getElementById('flag-indicator').dataset.flag === f, flag, `${flag} on the panel`);
      }
      assert.equal(await page.evaluate(() => document.getElementById('flag-indicator-left').dataset.flag),
        await page.evaluate(() => document.getElementById('flag-indicator').dataset.flag));
    } finally { await context.close(); }
  });

  test('the control page takes everything but the HUD telemetry it has no use for', async () => {
    const control = await openControlPage(browser, app, {
      hub: false,
      setup: (page) => page.addInitScript(() => {
        window.__types = [];
        const Native = window.WebSocket;
        window.WebSocket = class extends Native {
          constructor(...args) {
            super(...args);
            this.addEventListener('message', (ev) => { try { window.__types.push(JSON.parse(ev.data).type); } catch { /* not ours */ } });
          }
        };
      }),
    });
    try {
      const { page } = control;
      await league.post('/control/send', { type: 'flag', data: { flag: 'fcy' } });
      await until(page, () => document.getElementById('flag-chip').textContent === 'FULL COURSE YELLOW', null, 'the flag on the control page');
      await until(page, () => window.__types.filter((t) => t === 'state').length >= 2, null, 'race states from the game');
      const types = await page.evaluate(() => window.__types);
      assert.ok(!types.includes('hud_telemetry'), `received: ${[...new Set(types)].join(' ')}`);
    } finally { await control.close(); }
  });
});

describe('windows on a display', () => {
  // The pages are native ES modules: the application's own web view must load and run them, as
  // a browser does. Each page that runs opens its socket, and no browser page is open here.
  test('the control window and the overlay window run their pages: each connects its socket', async () => {
    const x = await startXServer();
    let app;
    try {
      app = await startApp({ display: x.display });
      const pages = async () => (await (await fetch(app.url('/diagnostics'))).json()).pages;
      await waitFor(async () => (await x.findWindow('KOV Driver Control')) !== '', { timeout: 60000, what: 'the control window' });
      await waitFor(async () => (await pages()) === 1, { timeout: 30000, what: 'the control window\'s page connected' });
      const { display } = await (await fetch(app.url('/diagnostics'))).json();
      assert.equal(display.windowSystem, 'x11');
      assert.equal(display.compositing, true);
      assert.deepEqual(display.monitors, [{ height: 720, primary: true, scale: 1, width: 1280, x: 0, y: 0 }]);
      assert.match(display.system, /^Linux \d/);
      assert.match(display.webViewRuntime, /^WebKitGTK 2\.\d+\.\d+$/);
      assert.equal((await fetch(app.url('/open-overlay-window'), { method: 'POST' })).status, 204);
      await waitFor(async () => (await x.findWindow('KOV Driver Overlay')) !== '', { timeout: 30000, what: 'the overlay window' });
      await waitFor(async () => (await pages()) === 2, { timeout: 30000, what: 'the overlay window\'s page connected' });
    } finally {
      await app?.stop();
      await x.stop();
    }
  });

  test('the control page opens the overlay window and edit mode brings it forward with focus', async () => {
    const x = await startXServer();
    let app;
    let control;
    try {
      const leagues = [{ id: 'kov', name: 'KOV', fullName: 'KOV Sim Racing League', addons: ['flag-indicator', 'telemetry'] }];
      app = await startApp({ display: x.display, settings: { leagues } });
      await waitFor(async () => (await x.findWindow('KOV Driver Control')) !== '', { timeout: 60000, what: 'the control window' });
      control = await openControlPage(browser, app, {
        hub: false, storage: { kov_driver_creds: '{"name":"Racer One"}', kov_driver_league: 'kov' },
      });
      const { page } = control;
      await page.click('#url-window');
      let overlay = '';
      await waitFor(async () => (overlay = await x.findWindow('KOV Driver Overlay')) !== '', { timeout: 30000, what: 'the overlay window' });
      assert.match(app.log(), /overlay: screen 1280x720/);
      assert.notEqual(await x.run('xdotool', ['getwindowfocus']), overlay, 'normal mode leaves the focus alone');

      await page.click('#edit-toggle');
      await waitFor(async () => (await x.run('xdotool', ['getwindowfocus'])) === overlay, { what: 'the overlay focused for editing' });
    } finally {
      await control?.close();
      await app?.stop();
      await x.stop();
    }
  });
});
