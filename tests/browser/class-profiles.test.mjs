// The overlay's layout chosen by the player's car class, end to end: the game stand-in drives the
// car, the control page maps classes to profiles, and an overlay page in a browser of its own
// (a streaming program's, say) follows the class with the other profile's places and looks.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, launchBrowser, waitFor, hasProgram, openControlPage, startLmuSim } from './lib.mjs';

const LEAGUES = [{ id: 'kov', name: 'KOV', fullName: 'KOV Sim Racing League', password: 'abc', addons: ['flag-indicator', 'telemetry'], signup: true }];
const PROFILES = [{ id: 'default', name: 'Default' }, { id: 'p_hyper', name: 'Hypercar cockpit' }, { id: 'p_gt3', name: 'GT3 cockpit' }];
const LOGGED_IN = {
  kov_driver_creds: '{"name":"Racer One"}', kov_driver_league: 'kov', kov_driver_overlay_profiles: JSON.stringify(PROFILES),
};
const VIEW = { width: 1280, height: 720 };
const built = hasProgram('lmu-sim');

let app, browser, game;
before(async () => {
  if (!built) return;
  game = await startLmuSim(['--player-class', 'Hypercar', '--player-name', 'Racer One', '--cars', '4']);
  app = await startApp({ settings: { leagues: LEAGUES }, args: game.appArgs });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await app?.stop(); await game?.stop(); });

const postSetting = (profile, key, value) => fetch(app.url(`/overlay-settings?profile=${profile}`), {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ key, value: JSON.stringify(value) }),
});
// The map in the store, without the time it was saved.
const storedMap = async () => {
  const text = (await (await fetch(app.url('/overlay-settings?profile=class-profiles'))).json()).kov_overlay_class_profiles_v1;
  const { savedAt, ...map } = JSON.parse(text ?? '{}');
  return Number.isFinite(savedAt) ? JSON.stringify(map) : 'no savedAt';
};

// An overlay page in a browser with an empty local storage.
async function openOverlay(profile = 'default') {
  const ctx = await browser.newContext({ viewport: VIEW });
  const page = await ctx.newPage();
  // The class of the player's car in the last race state passed on to the page.
  let seenClass = null;
  await page.routeWebSocket(/\/ws(\?.*)?$/, (ws) => {
    const server = ws.connectToServer();
    server.onMessage((m) => {
      try {
        const msg = JSON.parse(m);
        const me = msg.type === 'state' ? (msg.data?.vehicles ?? []).find((v) => v.isPlayer) : null;
        if (me) seenClass = me.vehicleClass;
      } catch { /* not ours to judge */ }
      ws.send(m);
    });
  });
  await page.goto(app.url(`/overlay/?profile=${profile}`));
  // The game's car changes class and the page has had a race state saying so.
  const drive = async (cls) => {
    await game.command('player', { class: cls });
    await waitFor(() => seenClass === cls, { what: `a race state with a ${cls} car` });
  };
  const place = (id) => page.evaluate((i) => {
    const r = document.getElementById(i).getBoundingClientRect();
    return { left: Math.round(r.left), top: Math.round(r.top), width: Math.round(r.width), opacity: getComputedStyle(document.getElementById(i)).opacity };
  }, id);
  const placed = (id, want, what) => waitFor(async () => {
    const got = await place(id);
    return Object.entries(want).every(([k, v]) => got[k] === v);
  }, { what: `${what}: ${id} at ${JSON.stringify(want)}` });
  return { page, ctx, place, placed, drive };
}

const DEFAULT_GRAPH = { left: 268, top: 720 - 64 - 132 };
const DEFAULT_PANEL = { left: 1280 - 64 - 140, top: 720 - 64 - 140, width: 140, opacity: '1' };

describe('a layout profile per car class', { skip: !built && 'lmu-sim not built' }, () => {
  test('a class change moves the widgets to the other profile\'s places and looks, and back', async () => {
    await postSetting('p_hyper', 'kov_overlay_layout_v1_p_hyper', {
      'tel-graph': { top: 300, left: 500, width: 0, height: 0 },
      'flag-indicator': { top: 40, left: 1000, width: 0, height: 0 },
    });
    await postSetting('p_hyper', 'kov_overlay_opacity_v1_p_hyper', { 'flag-indicator': 0.4, 'flag-indicator-left': 0.4 });
    await postSetting('p_hyper', 'kov_overlay_size_v3_p_hyper', { 'flag-indicator': 200 });
    await postSetting('p_gt3', 'kov_overlay_layout_v1_p_gt3', { 'tel-graph': { top: 100, left: 100, width: 0, height: 0 } });

    const ctl = await openControlPage(browser, app, { storage: LOGGED_IN, hub: false });
    const o = await openOverlay();
    try {
      // Nothing mapped yet: the Hypercar keeps the address's profile.
      const rows = await ctl.page.locator('#class-profile-rows select').evaluateAll((ss) => ss.map((s) =>
        [s.dataset.class, s.value, [...s.options].map((op) => op.textContent)]));
      const names = ['No switch', 'Default', 'Hypercar cockpit', 'GT3 cockpit'];
      assert.deepEqual(rows, [['Hypercar', '', names], ['LMGT3', '', names]]);
      await o.placed('tel-graph', DEFAULT_GRAPH, 'unmapped');

      await ctl.page.selectOption('select[data-class="Hypercar"]', 'p_hyper');
      await waitFor(async () => (await storedMap()) === '{"Hypercar":"p_hyper"}', { what: 'the map in the store' });
      // The overlay's browser has its own storage: it learns the map from the store at the next class change.
      await o.drive('LMGT3');
      await o.placed('tel-graph', DEFAULT_GRAPH, 'LMGT3, unmapped');
      await o.drive('Hypercar');
      await o.placed('tel-graph', { left: 500, top: 300 }, 'Hypercar');
      await o.placed('flag-indicator', { left: 1000, top: 40, width: 200, opacity: '0.4' }, 'Hypercar');
      assert.equal((await o.place('tel-bars')).left, 500 + 340 - 1, 'the row stays flush');

      // Back to the address's profile, defaults included, when the class is unmapped.
      await o.drive('LMGT3');
      await o.placed('tel-graph', DEFAULT_GRAPH, 'LMGT3 again');
      await o.placed('flag-indicator', DEFAULT_PANEL, 'LMGT3 again');

      // A class mapped while it is driven takes effect in a page sharing the control page's storage.
      const same = await ctl.page.context().newPage();
      await same.goto(app.url('/overlay/?profile=default'));
      await ctl.page.selectOption('select[data-class="LMGT3"]', 'p_gt3');
      await waitFor(() => same.evaluate(() => document.getElementById('tel-graph').getBoundingClientRect().left === 100),
        { what: 'the shared-storage overlay on p_gt3' });
      await o.drive('LMP2');
      await o.placed('tel-graph', DEFAULT_GRAPH, 'LMP2');
      await o.drive('LMGT3');
      await o.placed('tel-graph', { left: 100, top: 100 }, 'LMGT3 mapped');

      // Removing a mapped profile unmaps its class.
      await ctl.page.selectOption('#profile-select', 'p_gt3');
      await ctl.page.click('#profile-remove');
      await ctl.page.click('#modal-confirm');
      await waitFor(async () => (await storedMap()) === '{"Hypercar":"p_hyper"}', { what: 'p_gt3 unmapped' });
      assert.equal(await ctl.page.locator('select[data-class="LMGT3"]').inputValue(), '');
    } finally {
      await postSetting('class-profiles', 'kov_overlay_class_profiles_v1', {});
      await o.ctx.close();
      await ctl.close();
    }
  });

  test('a class change in edit mode saves the edits to their profile first and stays in edit mode', async () => {
    await postSetting('class-profiles', 'kov_overlay_class_profiles_v1', { Hypercar: 'p_hyper' });
    await game.command('player', { class: 'Hypercar' });
    const ctl = await openControlPage(browser, app, { storage: LOGGED_IN, hub: false });
    const o = await openOverlay();
    try {
      await o.placed('tel-graph', { left: 500, top: 300 }, 'Hypercar');
      await ctl.page.click('#edit-toggle');
      await waitFor(() => o.page.evaluate(() => document.getElementById('edit-bar').classList.contains('shown')), { what: 'edit mode' });
      // Drag the gauge 100 px left and 50 px up: the whole row moves.
      const g = await o.place('tel-gauge');
      await o.page.mouse.move(g.left + 30, g.top + 30);
      await o.page.mouse.down();
      await o.page.mouse.move(g.left - 20, g.top, { steps: 4 });
      await o.page.mouse.move(g.left - 70, g.top - 20, { steps: 4 });  // still held as the class changes
      await o.drive('LMGT3');
      await o.placed('tel-graph', DEFAULT_GRAPH, 'LMGT3 in edit mode');
      await o.page.mouse.up();
      assert.ok(await o.page.evaluate(() => document.getElementById('tel-graph').classList.contains('edit-target')), 'still in edit mode');
      const saved = JSON.parse(await o.page.evaluate(() => localStorage.getItem('kov_overlay_layout_v1_p_hyper')));
      assert.deepEqual([saved['tel-graph'].left, saved['tel-graph'].top], [400, 250]);
      assert.equal(await o.page.evaluate(() => localStorage.getItem('kov_overlay_layout_v1_default')), null,
        'the release after the switch wrote nothing to the other profile');
      await o.drive('Hypercar');
      await o.placed('tel-graph', { left: 400, top: 250 }, 'back in the Hypercar');
    } finally {
      await postSetting('class-profiles', 'kov_overlay_class_profiles_v1', {});
      await o.ctx.close();
      await ctl.close();
    }
  });
});
