// The overlay on the driver's desktop, on the control page's Overlay tab: the two keys taken
// from a key press and kept by the application (headless here, so each key is unavailable), and
// what the page shows of the monitors and of each key's state, from answers the test gives.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, launchBrowser, openControlPage, textOf, isHidden, until, waitFor } from './lib.mjs';

const LEAGUES = [{ id: 'kov', name: 'KOV', fullName: 'KOV Sim Racing League', password: 'abc', addons: ['flag-indicator'], signup: false }];
const LOGGED_IN = { kov_driver_creds: '{"name":"Racer One"}', kov_driver_league: 'kov' };

let app;
let browser;
before(async () => {
  app = await startApp({ settings: { leagues: LEAGUES } });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await app?.stop(); });

const desktop = async () => (await fetch(app.url('/overlay-desktop'))).json();
const valueOf = (page, sel) => page.locator(sel).inputValue();

test('a key is taken from the press, refused with its reason, cleared, and kept by the application', async () => {
  const { page, hub, close } = await openControlPage(browser, app, { storage: LOGGED_IN });
  try {
    // The edit key switches edit mode through the hub: the edit button follows, sending nothing.
    const editOn = () => page.evaluate(() => document.getElementById('edit-toggle').classList.contains('on'));
    hub.push('overlay_edit', { active: true });
    await waitFor(editOn, { what: 'the edit button lit' });
    hub.push('overlay_edit', { active: false });
    await waitFor(async () => !(await editOn()), { what: 'the edit button off' });
    assert.equal(hub.of('overlay_edit').length, 0);

    await page.focus('#key-show-hide');
    await page.keyboard.press('Control+Shift+F9');
    await until(page, () => document.getElementById('key-show-hide-state').textContent !== '');
    assert.equal(await valueOf(page, '#key-show-hide'), 'Ctrl+Shift+F9');
    assert.equal(await textOf(page, '#key-show-hide-state'), 'Unavailable: the application runs without windows');
    assert.equal((await desktop()).showHideKey.key, 'Ctrl+Shift+F9');

    // A modifier alone is no key yet; a letter alone would be the game's.
    await page.focus('#key-edit');
    await page.keyboard.press('Shift');
    await page.keyboard.press('q');
    await until(page, () => !document.getElementById('desktop-error').hidden);
    assert.match(await textOf(page, '#desktop-error'), /"Q" needs Ctrl, Alt, Shift or Super/);
    assert.equal(await valueOf(page, '#key-edit'), '', 'back to what the application keeps');
    await page.keyboard.press('Control+Shift+F9');
    await until(page, () => /cannot both/.test(document.getElementById('desktop-error').textContent));
    await page.keyboard.press('Alt+Home');
    await until(page, () => document.getElementById('desktop-error').hidden);
    assert.equal((await desktop()).editKey.key, 'Alt+Home');

    // Kept by the application: a fresh page shows them.
    await page.reload();
    await waitFor(async () => (await valueOf(page, '#key-edit')) === 'Alt+Home', { what: 'the kept key' });
    assert.equal(await valueOf(page, '#key-show-hide'), 'Ctrl+Shift+F9');

    // Backspace alone clears a key, as does its button.
    await page.focus('#key-show-hide');
    await page.keyboard.press('Backspace');
    await page.click('#key-edit-clear');
    await waitFor(async () => { const d = await desktop(); return d.showHideKey.key === '' && d.editKey.key === ''; }, { what: 'both cleared' });
    await until(page, () => document.getElementById('key-edit-state').textContent === '');

    // Tab and Shift+Tab move the focus out of a field, and are no key for it.
    const focused = () => page.evaluate(() => document.activeElement.id);
    await page.focus('#key-show-hide');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'key-show-hide-clear');
    await page.focus('#key-edit');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), 'key-show-hide-clear');
    assert.deepEqual([await valueOf(page, '#key-show-hide'), await valueOf(page, '#key-edit')], ['', '']);
  } finally {
    await close();
  }
});

test('the monitors as the application lists them, a chosen one that is gone, each key state, and the choice sent', async () => {
  const answer = {
    showHideKey: { key: 'Ctrl+Shift+F9', state: 'taken' },
    editKey: { key: 'F8', state: 'registered' },
    monitor: { name: 'DP-3', x: -1920, y: 0, width: 1920, height: 1080, connected: false },
    monitors: [
      { name: 'DP-1', x: 0, y: 0, width: 1920, height: 1080, scale: 1, primary: true },
      { name: 'HDMI-1', x: 1920, y: 0, width: 2560, height: 1440, scale: 1, primary: false },
    ],
    windowSystem: 'x11',
  };
  const posted = [];
  const setup = (page) => page.route('**/overlay-desktop', (route) => {
    if (route.request().method() === 'POST') posted.push(JSON.parse(route.request().postData()));
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) });
  });
  const { page, close } = await openControlPage(browser, app, { storage: LOGGED_IN, setup });
  try {
    await until(page, () => document.querySelectorAll('#monitor-select option').length === 4);
    assert.deepEqual(await page.locator('#monitor-select option').allTextContents(), [
      'Primary monitor',
      'DP-1 — 1920 × 1080 at 0, 0 (primary)',
      'HDMI-1 — 2560 × 1440 at 1920, 0',
      'DP-3 — 1920 × 1080 at -1920, 0 — not connected',
    ]);
    assert.equal(await page.locator('#monitor-select').inputValue(), 'chosen');
    assert.match(await textOf(page, '#monitor-note'), /not connected: the overlay covers the primary monitor/);
    assert.equal(await textOf(page, '#key-show-hide-state'), 'Held by another program: choose another key');
    assert.equal(await textOf(page, '#key-edit-state'), 'Active');
    assert.ok(await isHidden(page, '#keys-unavailable'));

    await page.selectOption('#monitor-select', { label: 'HDMI-1 — 2560 × 1440 at 1920, 0' });
    await page.selectOption('#monitor-select', { label: 'Primary monitor' });
    await waitFor(() => posted.length === 2, { what: 'two choices sent' });
    assert.deepEqual(posted, [
      { monitor: { name: 'HDMI-1', x: 1920, y: 0, width: 2560, height: 1440 } },
      { monitor: null },
    ]);

    // A Wayland session without X: the page says why the keys do nothing.
    answer.windowSystem = 'wayland';
    answer.showHideKey.state = 'unavailable';
    answer.monitor = null;
    await page.focus('#monitor-select');
    await until(page, () => !document.getElementById('keys-unavailable').hidden);
    assert.equal(await textOf(page, '#key-show-hide-state'), 'Unavailable: a Wayland session without X has no global keys');
    assert.equal(await page.locator('#monitor-select').inputValue(), '');
  } finally {
    await close();
  }
});
