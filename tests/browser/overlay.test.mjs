// The overlay page served by the real application: flag panels and call-outs, the penalty popup,
// the telemetry widgets, edit mode and the settings kept per profile across browsers.
//
// Relay and game messages reach the page through a stand-in for its /ws (proxied to the
// application's, so the hub's own messages still arrive); overlay control messages go through
// the application's hub from a second page, as the control page sends them.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, launchBrowser, freePort, waitFor, setHidden } from './lib.mjs';

let app;
let browser;
before(async () => {
  // A league server address where nothing listens: no relay traffic but ours.
  const nowhere = await freePort();
  app = await startApp({ args: ['--league-server', `http://127.0.0.1:${nowhere}`] });
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); await app?.stop(); });
// Pages of a failed test must not linger: they would answer the next test's hub messages.
const contexts = new Set();
afterEach(async () => { for (const c of contexts) await c.close(); contexts.clear(); });

const VIEW = { width: 1280, height: 720 };
const T0 = new Date('2026-03-01T12:00:00Z');

// An overlay page. With `clock`, timers and frames run only when the test advances them.
// With `hz`, the page's display frames come at that rate (with `clock`).
async function openOverlay({ profile, clock = false, context, inOverlayWindow = false, hz = 0, viewport = VIEW } = {}) {
  const ctx = context ?? await browser.newContext({ viewport });
  contexts.add(ctx);
  const page = await ctx.newPage();
  await page.addInitScript(() => {
    window.__clips = [];
    HTMLMediaElement.prototype.play = function play() {
      window.__clips.push(decodeURIComponent(new URL(this.src).pathname.split('/').pop()));
      return Promise.resolve();
    };
  });
  // The application's overlay window announces itself to the page before it loads.
  if (inOverlayWindow) await page.addInitScript(() => { window.kovOverlayWindow = true; });
  if (clock) await page.clock.install({ time: T0 });
  // Display frames at `hz`, and a count of frames asked for, of drawings of each canvas and of
  // timer callbacks run.
  await page.addInitScript((rate) => {
    window.__timerRuns = 0;
    for (const name of ['setTimeout', 'setInterval']) {
      const native = window[name];
      window[name] = (fn, ...rest) => native((...a) => { window.__timerRuns++; return fn(...a); }, ...rest);
    }
    window.__frames = 0;
    window.__draws = new Map();
    if (rate > 0) {
      window.requestAnimationFrame = (cb) => {
        const period = 1000 / rate;
        const at = (Math.floor(performance.now() / period) + 1) * period;
        return setTimeout(() => cb(at), at - performance.now());
      };
      window.cancelAnimationFrame = (id) => clearTimeout(id);
    }
    const raf = window.requestAnimationFrame;
    window.requestAnimationFrame = (cb) => { window.__frames++; return raf(cb); };
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function clearRect(...a) {
      const key = this.canvas.parentElement?.id ?? '';
      window.__draws.set(key, (window.__draws.get(key) ?? 0) + 1);
      return clear.apply(this, a);
    };
  }, hz);
  let socket = null;
  let marks = 0;
  await page.routeWebSocket(/\/ws(\?.*)?$/, (ws) => { ws.connectToServer(); socket = ws; });
  await page.goto(app.url(profile ? `/overlay/?profile=${encodeURIComponent(profile)}` : '/overlay/'));
  await waitFor(() => socket, { what: 'the overlay page to connect' });
  // Start-up has ended once the telemetry row has been laid out.
  await waitFor(() => page.evaluate(() => document.getElementById('tel-graph').style.top !== ''),
    { what: 'overlay start-up' });
  if (clock) await page.clock.pauseAt(new Date(T0.getTime() + 60_000));
  const o = {
    page, ctx,
    relay: (type, data) => socket.send(JSON.stringify({ type, data })),
    raw: (envelope) => socket.send(JSON.stringify(envelope)),
    // Every message relayed so far has been handled: a penalty popup for everyone is a marker.
    handled: async () => {
      const reason = `marker ${++marks}`;
      socket.send(JSON.stringify({ type: 'penalty', data: { reason } }));
      await waitFor(() => page.evaluate((r) => document.querySelector('#penalty-popup .penalty-reason')?.textContent === r, reason),
        { what: 'the marker handled' });
    },
    clips: () => page.evaluate(() => window.__clips.splice(0)),
    run: (ms) => page.clock.runFor(ms),
    until: (fn, arg, what) => waitFor(() => page.evaluate(fn, arg), { what }),
    // The same with the paused clock moved on a frame or two between looks.
    frames: (fn, arg, what) => waitFor(async () => { await page.clock.runFor(32); return page.evaluate(fn, arg); }, { what }),
    attr: (id, name) => page.evaluate(([i, n]) => document.getElementById(i).getAttribute(n), [id, name]),
    rect: (id) => page.evaluate((i) => {
      const r = document.getElementById(i).getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
    }, id),
    style: (id, prop) => page.evaluate(([i, p]) => getComputedStyle(document.getElementById(i))[p], [id, prop]),
    stored: (key) => page.evaluate((k) => localStorage.getItem(k), key),
    close: () => ctx.close(),
  };
  return o;
}

// A second page that talks to the hub as the control page does; as `kind` "control" it is the
// voice in the overlay's place.
async function openController(ctx, kind = '') {
  const page = await ctx.newPage();
  await page.goto(app.url('/fonts/fonts.css'));
  await page.evaluate((k) => new Promise((resolve, reject) => {
    window.__got = [];
    const ws = new WebSocket(`ws://${location.host}/ws${k ? '?page=' + k : ''}`);
    ws.onopen = resolve;
    ws.onerror = reject;
    ws.onmessage = (e) => window.__got.push(JSON.parse(e.data));
    window.__ws = ws;
  }), kind);
  return {
    send: (type, data) => page.evaluate(([t, d]) => window.__ws.send(JSON.stringify({ type: t, data: d })), [type, data]),
    received: (type) => page.evaluate((t) => window.__got.filter((m) => m.type === t), type),
  };
}

// A context with a control page already connected: the voice is there, not on the overlay.
async function withControlPage() {
  const ctx = await browser.newContext({ viewport: VIEW });
  contexts.add(ctx);
  await openController(ctx, 'control');
  return ctx;
}

// Colour (#rrggbb) of a canvas pixel.
function pixel(o, selector, x, y) {
  return o.page.evaluate(([s, px, py]) => {
    const d = document.querySelector(s).getContext('2d').getImageData(px, py, 1, 1).data;
    return '#' + [d[0], d[1], d[2]].map((v) => v.toString(16).padStart(2, '0')).join('');
  }, [selector, x, y]);
}
// A dot of the 17 × 17 matrix, sampled inside its disc clear of the highlight.
const dot = (o, r, c, panel = 'flag-indicator') => pixel(o, `#${panel} canvas`, 28 + 14 * c + 2, 28 + 14 * r + 2);

const GREEN = '#00d42a', YELLOW = '#ffd700', RED = '#ff2800', UNLIT = '#0d0d0d';

// Both panels show the same picture: border, inner and a corner dot checked on each.
async function assertPanels(o, { border, inner }) {
  for (const panel of ['flag-indicator', 'flag-indicator-left']) {
    assert.equal(await dot(o, 0, 0, panel), border, `${panel} border`);
    assert.equal(await dot(o, 1, 15, panel), border, `${panel} border`);
    assert.equal(await dot(o, 3, 4, panel), inner, `${panel} inner`);
  }
}
const label = (o) => o.attr('flag-indicator', 'data-label');
// Whether each panel's picture pulses (how it pulses: 'frames only on change').
const pulsing = (o) => o.page.evaluate(() =>
  [...document.querySelectorAll('.flag-panel canvas')].map((c) => c.classList.contains('pulsing')));

test('both pages draw with the typefaces the application serves', async () => {
  const ctx = await browser.newContext();
  contexts.add(ctx);
  const page = await ctx.newPage();
  for (const [path, faces] of [
    ['/overlay/', ['700 82px "Plus Jakarta Sans"', '900 34px "Plus Jakarta Sans"', '700 16px "Titillium Web"']],
    ['/', ['400 13px "Plus Jakarta Sans"', 'italic 600 13px "Plus Jakarta Sans"', '800 17px "Plus Jakarta Sans"']],
  ]) {
    await page.goto(app.url(path));
    const loaded = await page.evaluate((fs) => Promise.all(fs.map(async (f) => (await document.fonts.load(f)).length > 0)), faces);
    assert.deepEqual(loaded, faces.map(() => true), path);
  }
});

describe('flag panels and call-outs', () => {
  test('the panels and bars are black in a browser and see-through in the overlay window', async () => {
    const looks = async (o) => o.page.evaluate(() => ['flag-indicator', 'flag-indicator-left'].map((id) =>
      getComputedStyle(document.getElementById(id)).backgroundColor).concat(
      [...document.querySelectorAll('.fl-bar')].map((b) => getComputedStyle(b).backgroundColor)));
    const browserLook = await looks(await openOverlay());
    assert.ok(browserLook.length >= 3, browserLook.join());
    assert.ok(browserLook.every((c) => c === 'rgb(0, 0, 0)'), browserLook.join());
    const windowLook = await looks(await openOverlay({ inOverlayWindow: true }));
    assert.ok(windowLook.every((c) => c === 'rgba(0, 0, 0, 0)'), windowLook.join());
  });

  test('fcy after green: green for 2 s, then 5 to 1, then FCY pulsing', async () => {
    const o = await openOverlay({ clock: true, context: await withControlPage() });
    await assertPanels(o, { border: UNLIT, inner: UNLIT });
    o.relay('flag', { flag: 'green' });
    await o.until(() => document.getElementById('flag-indicator').dataset.flag === 'green');
    await assertPanels(o, { border: GREEN, inner: GREEN });

    o.relay('flag', { flag: 'fcy' });
    await o.handled();
    await o.run(1990);
    await assertPanels(o, { border: GREEN, inner: GREEN });
    assert.deepEqual(await pulsing(o), [false, false]);
    await o.run(10);
    await assertPanels(o, { border: YELLOW, inner: UNLIT });
    assert.equal(await label(o), '5');
    assert.deepEqual(await pulsing(o), [true, true]);
    for (const n of ['4', '3', '2', '1', 'FCY']) {
      await o.run(1000);
      assert.equal(await label(o), n);
    }
    await o.run(5000);
    assert.equal(await label(o), 'FCY');
    assert.deepEqual(await o.clips(), [], 'the control page voices the call-outs, not the overlay');
    await o.close();
  });

  test('fcy after fcy_ending shows FCY at once; a repeated flag changes nothing', async () => {
    const o = await openOverlay({ clock: true });
    o.relay('flag', { flag: 'fcy_ending' });
    await o.until(() => document.getElementById('flag-indicator').dataset.flag === 'fcy_ending');
    o.relay('flag', { flag: 'fcy_ending' });
    o.relay('flag', { flag: 'fcy' });
    await o.until(() => document.getElementById('flag-indicator').dataset.flag === 'fcy');
    assert.equal(await label(o), 'FCY');
    await assertPanels(o, { border: YELLOW, inner: UNLIT });
    await o.run(8000);
    assert.equal(await label(o), 'FCY');
    await o.close();
  });

  test('a flag name the page does not know draws every dot unlit, whatever the name', async () => {
    const o = await openOverlay();
    for (const name of ['purple', 'constructor', 'toString', '__proto__', 'hasOwnProperty']) {
      o.relay('flag', { flag: name });
      await o.until((n) => document.getElementById('flag-indicator').dataset.flag === n, name, name);
      assert.equal(await label(o), '', name);
      await assertPanels(o, { border: UNLIT, inner: UNLIT });
    }
    await o.close();
  });

  test('sc_catch: SC pulsing with CATCH SC in both bars until the next flag; a session end goes green silently', async () => {
    const o = await openOverlay({ clock: true });
    o.relay('flag', { flag: 'sc_catch' });
    await o.until(() => document.getElementById('flag-indicator').dataset.flag === 'sc');
    await o.run(50);
    assert.equal(await label(o), 'SC');
    await assertPanels(o, { border: YELLOW, inner: UNLIT });
    assert.deepEqual(await pulsing(o), [true, true]);
    for (const bar of ['fl-bar-right', 'fl-bar-left']) {
      assert.equal(await o.attr(bar, 'aria-label'), 'CATCH SC');
      assert.equal(await pixel(o, `#${bar} canvas`, 23, 23), YELLOW, `${bar} ring`);
    }
    // The bar sits on its panel: as wide, 0.3 of that high, 0.06 of it above.
    const panel = await o.rect('flag-indicator');
    const bar = await o.rect('fl-bar-right');
    assert.deepEqual([bar.left, bar.width, bar.height, bar.bottom], [panel.left, 140, 42, panel.top - 8]);

    o.relay('flag', { flag: 'sc_ending' });
    await o.until(() => document.getElementById('flag-indicator').dataset.flag === 'sc_ending');
    await o.run(50);
    assert.equal(await o.style('fl-bar-right', 'display'), 'none');

    o.relay('session_info', { name: '' });
    await o.until(() => document.getElementById('flag-indicator').dataset.flag === 'green');
    await assertPanels(o, { border: GREEN, inner: GREEN });
    assert.deepEqual(await pulsing(o), [false, false]);
    await o.close();
  });

  test('the bars follow a change of the panels\' size or edge gap while their text stays', async () => {
    const o = await openOverlay({ profile: `bars-${Date.now()}` });
    o.relay('flag', { flag: 'sc_inlap' });
    await o.until(() => document.getElementById('fl-bar-left').getAttribute('aria-label') === 'SC IN THIS LAP');
    // Each bar as it sits on its panel: left edges apart, width, height, gap above the panel.
    const seats = () => Promise.all([['fl-bar-right', 'flag-indicator'], ['fl-bar-left', 'flag-indicator-left']].map(async ([b, p]) => {
      const [bar, panel] = [await o.rect(b), await o.rect(p)];
      return [bar.left - panel.left, bar.width, bar.height, panel.top - bar.bottom];
    }));
    for (const [type, data] of [['overlay_size', { id: 'flag-indicator', width: 200 }], ['overlay_gap', { gap: 20 }]]) {
      o.relay(type, data);
      const want = JSON.stringify([[0, 200, 60, 12], [0, 200, 60, 12]]);
      await waitFor(async () => JSON.stringify(await seats()) === want, { timeout: 2000, what: type })
        .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await seats())}`); });
    }
    assert.equal((await o.rect('flag-indicator-left')).left, 20);
    await o.close();
  });

  test('ready_for_green shows yellow FCY, never green', async () => {
    const o = await openOverlay({ clock: true });
    o.relay('flag', { flag: 'ready_for_green' });
    await o.handled();
    await o.run(3000);
    await assertPanels(o, { border: YELLOW, inner: UNLIT });
    assert.equal(await label(o), 'FCY');
    await o.close();
  });

  const gt3Car = (name, position, extra = {}) => ({ driverName: name, vehicleClass: 'GT3', position, carNumber: String(position), ...extra });
  const qualState = (name, cars, remaining = 600) => ({
    session: { sessionType: 5 }, qualSessionName: name, qualSessionRemaining: remaining,
    // The relay's states mark race control's own car as the player.
    vehicles: [...cars, { driverName: 'Race Control', vehicleClass: 'Hypercar', position: 1, isPlayer: true }],
  });

  test('fast lane: no panel change, and the pit bar follows its class', async () => {
    const o = await openOverlay({ clock: true, context: await withControlPage() });
    o.relay('player_info', { driverName: 'Me' });
    o.relay('flag', { flag: 'green' });
    o.relay('state', qualState('GT3 Qualifying', [gt3Car('Me', 4, { inPits: true })]));
    await o.frames(() => document.getElementById('fl-bar-right').getAttribute('aria-label') === 'FAST LANE');
    const ring = () => pixel(o, '#fl-bar-right canvas', 23, 23);
    assert.equal(await ring(), RED);

    o.relay('flag', { flag: 'fastlane_gt3', open: true });
    await o.handled();
    await o.run(50);
    assert.equal(await ring(), GREEN);
    await assertPanels(o, { border: GREEN, inner: GREEN });

    o.relay('flag', { flag: 'fastlane_hyper', open: false });
    o.relay('flag', { flag: 'fastlane_gt3', open: false });
    o.relay('flag', { flag: 'red' });  // a marker: everything before it has been handled
    await o.until(() => document.getElementById('flag-indicator').dataset.flag === 'red');
    await o.run(50);
    assert.equal(await ring(), RED);
    assert.deepEqual(await o.clips(), [], 'the control page voices the call-outs, not the overlay');
    await o.close();
  });

  test('qualifying: own class green, hyperpole outside the top 10 red throughout, a caution holds until green', async () => {
    const o = await openOverlay({ clock: true });
    const flagIs = (f) => o.until((v) => document.getElementById('flag-indicator').dataset.flag === v, f, `flag ${f}`);
    o.relay('player_info', { driverName: 'Me' });

    // Qualifying-type session, nothing open and nothing finished: red.
    o.relay('state', qualState('', [gt3Car('Me', 3)]));
    await flagIs('red');
    await assertPanels(o, { border: RED, inner: RED });

    o.relay('state', qualState('GT3 Qualifying', [gt3Car('Me', 3)], 754.9));
    await flagIs('green');
    await o.frames(() => document.getElementById('fl-bar-right').getAttribute('aria-label') === '12:34');

    // Hyperpole with the player 11th of the class at its start: red for the whole session.
    const field = Array.from({ length: 10 }, (_, i) => gt3Car(`Driver ${i + 1}`, i + 1));
    o.relay('state', qualState('GT3 Hyperpole', [...field, gt3Car('Me', 11)]));
    await flagIs('red');
    o.relay('state', qualState('GT3 Hyperpole', [gt3Car('Me', 1), ...field.slice(1)]));
    o.relay('penalty', { reason: 'marker' });
    await o.until(() => document.getElementById('penalty-popup') !== null);
    assert.equal(await o.attr('flag-indicator', 'data-flag'), 'red');

    // Race control's caution overrides the computed flag until its green.
    o.relay('flag', { flag: 'red' });
    o.relay('state', qualState('', [gt3Car('Me', 1)]));  // the class's session ended: checkered
    o.relay('penalty', { reason: 'marker 2' });
    await o.until(() => document.querySelector('#penalty-popup .penalty-reason').textContent === 'marker 2');
    assert.equal(await o.attr('flag-indicator', 'data-flag'), 'red');

    o.relay('flag', { flag: 'green' });
    await flagIs('checkered');
    assert.equal(await dot(o, 0, 0), '#1a1a1a');
    assert.equal(await dot(o, 0, 2), '#ffffff');
    assert.equal(await dot(o, 2, 2), '#1a1a1a');
    await o.close();
  });
});

describe('race control\'s present and the voice', () => {
  test('with no control page the overlay speaks; a replayed caution shows as it stands, silently and without a countdown', async () => {
    const o = await openOverlay({ clock: true });
    o.raw({ type: 'flag', data: { flag: 'fcy' }, replay: true });
    await o.until(() => document.getElementById('flag-indicator').dataset.flag === 'fcy');
    assert.equal(await label(o), 'FCY', 'no countdown');
    await assertPanels(o, { border: YELLOW, inner: UNLIT });
    o.relay('flag', { flag: 'sc' });
    await o.until(() => document.getElementById('flag-indicator').dataset.flag === 'sc');
    await o.run(100);
    assert.deepEqual(await o.clips(), ['SCDEPLOYED.mp3'], 'the replay silent, the live flag spoken here');
    await o.close();
  });

  test('a caution latched in one qualifying session does not hide the driver\'s flag in the next', async () => {
    const o = await openOverlay({ clock: true, context: await withControlPage() });
    const flagIs = (f) => o.until((v) => document.getElementById('flag-indicator').dataset.flag === v, f, `flag ${f}`);
    o.relay('player_info', { driverName: 'Me' });
    const me = { driverName: 'Me', vehicleClass: 'GT3', position: 2 };
    o.relay('state', { session: { sessionType: 5 }, qualSessionName: 'GT3 Qualifying', qualSessionRemaining: 600, vehicles: [me] });
    await flagIs('green');
    o.relay('flag', { flag: 'sc' });
    await flagIs('sc');
    // The game moves on to its next qualifying session: the driver's own flag again.
    o.relay('state', { session: { sessionType: 6 }, qualSessionName: 'GT3 Qualifying', qualSessionRemaining: 600, vehicles: [me] });
    await flagIs('green');
    // And after a race session's end, too.
    o.relay('flag', { flag: 'red' });
    await flagIs('red');
    o.relay('session_info', { name: '' });
    await flagIs('green');
    // The driver is in the other class now: the open session is not his, so his flag is red.
    const hyper = { ...me, vehicleClass: 'Hypercar' };
    o.relay('state', { session: { sessionType: 6 }, qualSessionName: 'GT3 Qualifying', qualSessionRemaining: 600, vehicles: [hyper] });
    await flagIs('red');
    await o.close();
  });

  test('while the relay link is down during a race session the bars say so', async () => {
    const o = await openOverlay();
    const shown = () => o.page.evaluate(() => !document.getElementById('relay-lost').hidden);
    o.relay('relay_link', { connected: false, links: 1 });
    await o.handled();
    assert.equal(await shown(), false, 'no race session: nothing to miss');
    o.relay('session_info', { name: 'Sunday Race' });
    await o.until(() => !document.getElementById('relay-lost').hidden);
    const mark = await o.rect('relay-lost'), panel = await o.rect('flag-indicator');
    assert.ok(mark.bottom <= panel.top - 42 && Math.abs(mark.right - panel.right) < 1, JSON.stringify({ mark, panel }));
    o.relay('relay_link', { connected: true, links: 2 });
    await o.until(() => document.getElementById('relay-lost').hidden);
    await o.close();
  });
});

describe('penalty popup', () => {
  test('shown for the player\'s car number and for everyone, never in edit mode, replaced and kept 10 s', async () => {
    const o = await openOverlay({ clock: true });
    const popup = () => o.page.evaluate(() => {
      const p = document.getElementById('penalty-popup');
      return p && !p.classList.contains('leaving')
        ? [p.querySelector('.penalty-title').textContent, p.querySelector('.penalty-reason').textContent] : null;
    });
    o.relay('player_info', { driverName: 'Me' });
    o.relay('state', {
      session: { sessionType: 10 },
      vehicles: [{ driverName: 'Me', carNumber: '7' }, { driverName: 'Race Control', carNumber: '99', isPlayer: true }],
    });
    o.relay('penalty', { carNumber: '12', penaltyType: 'Stop and go', reason: 'not ours' });
    o.relay('penalty', { carNumber: '99', penaltyType: 'Stop and go', reason: 'race control\'s own car' });
    o.relay('penalty', { carNumber: '7', penaltyType: 'Drive through', reason: 'Speeding in the pit lane' });
    await o.until(() => document.getElementById('penalty-popup') !== null);
    assert.deepEqual(await popup(), ['DRIVE THROUGH', 'Speeding in the pit lane']);

    await o.run(9000);
    o.relay('penalty', { reason: 'Track limits' });
    await o.until(() => document.querySelector('#penalty-popup .penalty-reason').textContent === 'Track limits');
    assert.deepEqual(await popup(), ['PENALTY', 'Track limits']);
    await o.run(9900);
    assert.deepEqual(await popup(), ['PENALTY', 'Track limits']);
    await o.run(100);
    assert.equal(await popup(), null);
    await o.run(400);
    assert.equal(await o.page.evaluate(() => document.getElementById('penalty-popup')), null);

    o.relay('overlay_edit', { active: true });
    o.relay('penalty', { reason: 'during edit mode' });
    o.relay('overlay_edit', { active: false });
    await o.until(() => !document.getElementById('edit-bar').classList.contains('shown'));
    assert.equal(await o.page.evaluate(() => document.getElementById('penalty-popup')), null);
    await o.close();
  });
});

describe('telemetry widgets', () => {
  // Which colour the limit or gear text is drawn in (the centre of the gauge).
  const centreColour = (o) => o.page.evaluate(() => {
    const d = document.querySelector('#tel-gauge canvas').getContext('2d').getImageData(36, 34, 60, 30).data;
    const n = { green: 0, yellow: 0, red: 0, white: 0 };
    for (let i = 0; i < d.length; i += 4) {
      const [r, g, b] = [d[i], d[i + 1], d[i + 2]];
      if (r > 230 && g > 230 && b > 230) n.white++;
      else if (r < 80 && g > 200 && b < 120) n.green++;
      else if (r > 230 && g > 190 && b < 60) n.yellow++;
      else if (r > 230 && g < 80 && b < 60) n.red++;
    }
    return Object.entries(n).sort((a, b) => b[1] - a[1])[0][0];
  });
  const centre = (o) => o.page.evaluate(() => document.querySelector('#tel-gauge canvas').getAttribute('aria-label'));

  test('the gauge shows the limit coloured by the overspeed under fcy and sc, and the gear under sc_catch', async () => {
    const o = await openOverlay({ clock: true });
    // Until the eased speed shown has settled on the car's.
    const drive = async (speedKmh) => {
      o.relay('hud_telemetry', { throttle: 0.5, brake: 0, gear: 3, rpm: 5000, maxRpm: 8000, speedKmh });
      await o.frames((s) => document.querySelector('#tel-gauge canvas').getAttribute('aria-label').endsWith(` ${s}`),
        speedKmh, `${speedKmh} km/h shown`);
      await o.run(500);
    };
    await drive(55);
    assert.equal(await centre(o), '3 kph 55');
    o.relay('flag', { flag: 'fcy', speedLimit: 60 });
    await o.until(() => document.getElementById('flag-indicator').dataset.flag === 'green');  // a fresh fcy's first 2 s
    for (const [speed, colour] of [[55, 'green'], [70, 'yellow'], [85, 'red']]) {
      await drive(speed);
      assert.equal(await centre(o), `60 LIMIT ${speed}`);
      assert.equal(await centreColour(o), colour, `${speed} km/h`);
    }
    o.relay('flag', { flag: 'sc' });
    await o.until(() => document.getElementById('flag-indicator').dataset.flag === 'sc');
    await o.run(100);
    assert.equal(await centre(o), '80 LIMIT 85');
    assert.equal(await centreColour(o), 'yellow');
    o.relay('flag', { flag: 'sc_catch' });
    await o.handled();
    await o.run(100);
    assert.equal(await centre(o), '3 kph 85');
    assert.equal(await centreColour(o), 'white');
    await o.close();
  });

  test('the limit is written as race control gives it, not rounded', async () => {
    const o = await openOverlay();
    o.relay('hud_telemetry', { throttle: 0.5, brake: 0, gear: 3, rpm: 5000, maxRpm: 8000, speedKmh: 55 });
    o.relay('flag', { flag: 'fcy', speedLimit: 62.5 });
    await o.until(() => document.querySelector('#tel-gauge canvas').getAttribute('aria-label').endsWith(' 55'));
    await o.until(() => document.querySelector('#tel-gauge canvas').getAttribute('aria-label').includes('LIMIT'));
    assert.equal(await centre(o), '62.5 LIMIT 55');
    await o.close();
  });

  test('shift lights flash only at the redline; the bars show the pedals in percent', async () => {
    const o = await openOverlay({ clock: true });
    // Light i sits at angle 1.18π + (i + 0.5)/15 · 0.64π, 55 px from the centre.
    const light = (i) => {
      const a = Math.PI * (1.18 + (i + 0.5) / 15 * 0.64);
      return pixel(o, '#tel-gauge canvas', Math.round(66 + 55 * Math.cos(a)), Math.round(66 + 55 * Math.sin(a)));
    };
    // What a light shows: its own colour when lit (within a few steps of anti-aliasing), else dark.
    const near = (a, b) => [1, 3, 5].every((k) => Math.abs(parseInt(a.slice(k, k + 2), 16) - parseInt(b.slice(k, k + 2), 16)) <= 6);
    const lit = async (i, colour) => near(await light(i), colour);
    const watch = async (i, colour) => {
      const seen = [];
      for (let k = 0; k < 12; k++) { await o.run(30); seen.push(await lit(i, colour)); }
      return seen;
    };
    o.relay('hud_telemetry', { throttle: 0.62, brake: 0.18, gear: 5, rpm: 7000, maxRpm: 8000, speedKmh: 180 });
    await o.frames(() => document.querySelector('#tel-gauge canvas').getAttribute('aria-label') === '5 kph 180');
    await o.run(1000);
    // 7000 of 8000: a band fraction of 0.375, six steady green lights.
    assert.deepEqual(new Set(await watch(0, '#27e05a')), new Set([true]));
    assert.equal(await lit(5, '#27e05a'), true);
    assert.equal(await lit(6, '#27e05a'), false);
    assert.deepEqual(await o.page.evaluate(() =>
      [...document.querySelectorAll('#tel-bars .bar-num')].map((n) => n.textContent)), ['18', '62']);
    const fill = await o.page.evaluate(() => parseFloat(document.querySelector('#bar-throttle .bar-fill').style.height));
    assert.ok(Math.abs(fill - 62) < 0.1, `throttle fill ${fill}%`);

    o.relay('hud_telemetry', { throttle: 1, brake: 0, gear: 5, rpm: 8000, maxRpm: 8000, speedKmh: 200 });
    await o.frames(() => document.querySelector('#tel-gauge canvas').getAttribute('aria-label') === '5 kph 200');
    const seen = await watch(14, '#ff2f25');
    assert.ok(seen.includes(true) && seen.includes(false), `the last light flashes: ${seen}`);
    await o.close();
  });
});

describe('frames only on change', () => {
  // Frames asked for and drawings of the gauge and the graph over `ms` of the page's clock.
  const over = async (o, ms) => {
    const count = () => o.page.evaluate(() => ({
      frames: window.__frames, gauge: window.__draws.get('tel-gauge') ?? 0, graph: window.__draws.get('tel-graph') ?? 0,
    }));
    const a = await count();
    await o.run(ms);
    const b = await count();
    return { frames: b.frames - a.frames, gauge: b.gauge - a.gauge, graph: b.graph - a.graph };
  };
  const hud = (extra = {}) => ({ throttle: 0.4, brake: 0, gear: 3, rpm: 5000, maxRpm: 8000, speedKmh: 120, ...extra });

  test('a 144 Hz display: after a message the widgets ease at 20 drawings a second, then stop until the data changes', async () => {
    const o = await openOverlay({ clock: true, hz: 144 });
    await o.run(2000);
    assert.deepEqual(await over(o, 1000), { frames: 0, gauge: 0, graph: 0 }, 'idle before any telemetry');

    o.relay('hud_telemetry', hud());
    await o.until(() => window.__frames > 0);
    const easing = await over(o, 500);
    assert.ok(easing.graph >= 5 && easing.graph <= 11, `drawings while easing in 500 ms: ${easing.graph}`);
    assert.ok(easing.gauge >= 3 && easing.gauge <= easing.graph, `gauge drawings while easing: ${easing.gauge}`);
    await o.run(2000);
    assert.equal(await o.page.evaluate(() => document.querySelector('#tel-gauge canvas').getAttribute('aria-label')), '3 kph 120');
    assert.deepEqual(await over(o, 2000), { frames: 0, gauge: 0, graph: 0 }, 'settled');

    // The game paused: the same record over and over draws nothing.
    for (let i = 0; i < 30; i++) o.relay('hud_telemetry', hud());
    o.relay('overlay_opacity', { id: 'nowhere', opacity: 1 });  // a marker: the records have been handled
    await o.run(100);
    assert.deepEqual(await over(o, 1000), { frames: 0, gauge: 0, graph: 0 }, 'frozen data');
    // And so does the same race state again, several a second: only the panel's new opacity
    // after them asks for a frame.
    const state = { session: { trackName: 'Spa', sessionType: 10 }, vehicles: [] };
    const asked = await o.page.evaluate(() => window.__frames);
    for (let i = 0; i < 6; i++) {
      o.relay('state', state);
      await o.run(264);
    }
    o.relay('overlay_opacity', { id: 'flag-indicator', opacity: 0.9 });
    await o.until((n) => window.__frames > n, asked);
    await o.run(264);
    assert.equal(await o.page.evaluate(() => window.__frames) - asked, 1, 'the same race state again');

    // A new record starts the drawing again, and wheelspin shows for its 160 ms, then stops.
    o.relay('hud_telemetry', hud({ throttle: 0.41, wheelSpin: true }));
    o.relay('hud_telemetry', hud({ throttle: 0.41 }));
    await o.until(() => window.__frames > 0);
    await o.run(1000);
    assert.equal(await o.page.evaluate(() => document.getElementById('bar-throttle').classList.contains('spinning')), false);
    assert.deepEqual(await over(o, 1000), { frames: 0, gauge: 0, graph: 0 }, 'settled after the latch');

    // A session: a changed record every 33 ms is drawn once, with no drawing between two.
    const graphDrawings = () => o.page.evaluate(() => window.__draws.get('tel-graph') ?? 0);
    const first = await graphDrawings();
    for (let i = 0; i < 30; i++) {
      const asked = await o.page.evaluate(() => window.__frames);
      o.relay('hud_telemetry', hud({ throttle: 0.5 + i / 100, rpm: 5000 + i * 40 }));
      await o.until((n) => window.__frames > n, asked);
      await o.run(33);
    }
    assert.equal(await graphDrawings() - first, 30, 'one drawing per record');
    await o.close();
  });

  test('nothing seen, nothing runs: no pulse in a hidden overlay, no telemetry drawn while every part is hidden or clear', async () => {
    const o = await openOverlay({ clock: true, profile: `unseen-${Date.now()}` });
    const timerRuns = async (ms) => {
      const a = await o.page.evaluate(() => window.__timerRuns);
      await o.run(ms);
      return await o.page.evaluate(() => window.__timerRuns) - a;
    };
    o.relay('flag', { flag: 'sc' });
    await o.until(() => document.getElementById('flag-indicator').dataset.flag === 'sc');
    assert.ok(await timerRuns(1000) >= 10, 'the pulse runs');
    await setHidden(o.page, true);  // the overlay hidden by its key
    assert.equal(await timerRuns(2000), 0, 'hidden');
    assert.equal(await o.page.evaluate(() => document.querySelector('#flag-indicator canvas').style.opacity), '');
    await setHidden(o.page, false);
    assert.ok(await timerRuns(1000) >= 10, 'shown again');

    // Telemetry that changes all the while.
    const counts = () => o.page.evaluate(() => ({
      frames: window.__frames, gauge: window.__draws.get('tel-gauge') ?? 0, graph: window.__draws.get('tel-graph') ?? 0,
    }));
    let throttle = 0.3;
    const drive = async (ms) => {
      const a = await counts();
      for (let t = 0; t < ms; t += 33) {
        o.relay('hud_telemetry', hud({ throttle: throttle += 0.001 }));
        await o.run(33);
      }
      await o.handled();
      await o.run(100);
      const b = await counts();
      return { frames: b.frames - a.frames, gauge: b.gauge - a.gauge, graph: b.graph - a.graph };
    };
    const parts = ['tel-graph', 'tel-bars', 'tel-gauge'];
    for (const [type, hide, show] of [['tel_part_visible', { visible: false }, { visible: true }], ['tel_part_opacity', { opacity: 0 }, { opacity: 1 }]]) {
      for (const id of parts) o.relay(type, { id, ...hide });
      await o.handled();
      await o.run(100);
      assert.deepEqual(await drive(500), { frames: 0, gauge: 0, graph: 0 }, `every part ${JSON.stringify(hide)}`);
      for (const id of parts) o.relay(type, { id, ...show });
      const drawn = await drive(500);
      assert.ok(drawn.gauge > 0 && drawn.graph > 0, `${JSON.stringify(show)} again: ${JSON.stringify(drawn)}`);
    }
    await o.close();
  });

  test('blinking lights draw the gauge only when they turn; the flag panels only on a new flag or digit', async () => {
    const o = await openOverlay({ clock: true });
    o.relay('hud_telemetry', hud());
    await o.until(() => window.__frames > 0);
    await o.run(2000);
    const panels = () => o.page.evaluate(() => window.__draws.get('flag-indicator') ?? 0);
    const before = await panels();
    o.relay('flag', { flag: 'fcy', speedLimit: 60 });
    await o.until(() => document.getElementById('flag-indicator').dataset.flag === 'green');  // a fresh fcy's first 2 s
    await o.run(1000);
    // Green for 2 s, then the countdown: a drawing per digit.
    const blink = await over(o, 2000);
    assert.ok(blink.gauge >= 7 && blink.gauge <= 9, `the gauge drawn ${blink.gauge} times in 2 s of a 250 ms blink`);
    assert.equal(blink.graph, blink.gauge);
    await o.run(5000);
    assert.equal(await panels() - before, 1 + 1 + 5, 'green, FCY at 5, then 4 3 2 1 and the label');
    // The picture's opacity over a second of the page's clock, looked at every 10 ms: the
    // values it takes, and how many times it changed.
    const pulse = async () => {
      const seen = [];
      for (let i = 0; i < 100; i++) {
        await o.run(10);
        seen.push(await o.page.evaluate(() => document.querySelector('#flag-indicator canvas').style.opacity));
      }
      const opacities = [...new Set(seen)].map(Number).sort((a, b) => a - b);
      return { opacities, changes: seen.filter((v, i) => i > 0 && v !== seen[i - 1]).length };
    };
    const fcy = await pulse();
    assert.ok(fcy.opacities[0] <= 0.6 && fcy.opacities.at(-1) >= 0.95, `FCY pulses: ${fcy.opacities}`);
    assert.ok(fcy.changes >= 10 && fcy.changes <= 15, `${fcy.changes} steps of the pulse in a second`);
    o.relay('overlay_opacity', { id: 'flag-indicator', opacity: 0 });
    await o.until(() => document.getElementById('flag-indicator').style.opacity === '0');
    assert.deepEqual(await pulse(), { opacities: [0], changes: 0 }, 'no pulse on a panel at opacity 0');
    o.relay('overlay_opacity', { id: 'flag-indicator', opacity: 1 });
    o.relay('flag', { flag: 'green' });
    await o.until(() => document.getElementById('flag-indicator').dataset.flag === 'green');
    assert.deepEqual(await pulse(), { opacities: [0], changes: 0 }, 'green does not pulse');
    await o.run(1000);
    assert.deepEqual(await over(o, 2000), { frames: 0, gauge: 0, graph: 0 }, 'settled under green');
    await o.close();
  });
});

describe('layout and edit mode', () => {
  const profile = (name) => `${name}-${Date.now()}`;

  test('the default places overlap nowhere: the telemetry row stands right of the left panel, one edge gap away', async () => {
    const EDIT_SET = ['flag-indicator', 'flag-indicator-left', 'tel-graph', 'tel-bars', 'tel-gauge', 'track-alert'];
    for (const [width, height] of [[1280, 720], [1920, 1080], [3840, 1080]]) {
      const o = await openOverlay({ profile: profile('defaults'), viewport: { width, height } });
      const at = `${width} × ${height}`;
      const r = {};
      for (const id of EDIT_SET) r[id] = await o.rect(id);
      const panel = r['flag-indicator-left'];
      assert.deepEqual([panel.left, panel.bottom], [64, height - 64], at);
      assert.equal(r['tel-graph'].left - panel.right, panel.left, `${at}: the gap beside the panel`);
      assert.equal(r['tel-graph'].bottom, panel.bottom, `${at}: one baseline`);
      for (const id of EDIT_SET) {
        const a = r[id];
        assert.ok(a.left >= 0 && a.top >= 0 && a.right <= width && a.bottom <= height, `${at}: ${id} on screen`);
      }
      // Neighbours in the row may share 1 px so that no seam shows; nothing else overlaps.
      const shared = (a, b) => (a === 'tel-graph' && b === 'tel-bars') || (a === 'tel-bars' && b === 'tel-gauge');
      for (const [i, a] of EDIT_SET.entries()) {
        for (const b of EDIT_SET.slice(i + 1)) {
          const overlapX = Math.min(r[a].right, r[b].right) - Math.max(r[a].left, r[b].left);
          const overlapY = Math.min(r[a].bottom, r[b].bottom) - Math.max(r[a].top, r[b].top);
          const overlap = overlapX > 0 && overlapY > 0 ? overlapX : 0;
          assert.ok(overlap <= (shared(a, b) ? 1 : 0), `${at}: ${a} and ${b} overlap by ${overlap} px`);
        }
      }
      await o.close();
    }
  });

  test('entering twice enters once; Done leaves, unfocuses and tells the pages', async () => {
    const p = profile('edit');
    const o = await openOverlay({ profile: p });
    const control = await openController(o.ctx);
    const calls = [];
    o.page.on('request', (r) => { if (/overlay-(un)?focus/.test(r.url())) calls.push(new URL(r.url()).pathname); });
    await control.send('overlay_edit', { active: true });
    await control.send('overlay_edit', { active: true });
    await control.send('overlay_opacity', { id: 'tel-graph', opacity: 0.9 });  // arrives after both
    await o.until(() => document.getElementById('tel-graph').style.opacity === '0.9');
    assert.deepEqual(calls, ['/overlay-focus']);
    assert.ok(await o.page.isVisible('#edit-bar'));
    assert.equal(await o.page.textContent('#edit-bar .edit-hint'), 'drag to move · corner to resize');

    await o.page.click('#edit-done');
    await waitFor(async () => (await control.received('overlay_edit_done')).length === 1, { what: 'overlay_edit_done' });
    assert.deepEqual(calls, ['/overlay-focus', '/overlay-unfocus']);
    assert.equal(await o.page.isVisible('#edit-bar'), false);
    await control.send('overlay_edit', { active: false });  // not in edit mode: nothing
    await control.send('overlay_opacity', { id: 'tel-graph', opacity: 0.8 });
    await o.until(() => document.getElementById('tel-graph').style.opacity === '0.8');
    assert.equal((await control.received('overlay_edit_done')).length, 1);
    await o.close();
  });

  test('dragging: the other flag panel mirrors, the telemetry row moves as one, and the layout reaches another browser', async () => {
    const p = profile('drag');
    const o = await openOverlay({ profile: p });
    const control = await openController(o.ctx);
    await control.send('overlay_edit', { active: true });
    await o.until(() => document.getElementById('edit-bar').classList.contains('shown'));

    const drag = async (from, dx, dy) => {
      await o.page.mouse.move(from.x, from.y);
      await o.page.mouse.down();
      await o.page.mouse.move(from.x + dx / 2, from.y + dy / 2);
      await o.page.mouse.move(from.x + dx, from.y + dy);
      await o.page.mouse.up();
    };
    const right = await o.rect('flag-indicator');
    await drag({ x: right.left + 70, y: right.top + 70 }, 100 - right.left, -200);
    const movedRight = await o.rect('flag-indicator');
    const left = await o.rect('flag-indicator-left');
    assert.equal(movedRight.left, 100);
    assert.equal(VIEW.width - left.right, 100);
    assert.equal(left.top, movedRight.top);

    const bars = await o.rect('tel-bars');
    const graph = await o.rect('tel-graph');
    await drag({ x: bars.left + 40, y: bars.top + 60 }, 300, -150);
    const g = await o.rect('tel-graph');
    assert.deepEqual([g.left, g.top], [graph.left + 300, graph.top - 150]);
    assert.equal((await o.rect('tel-bars')).left, g.left + 339);
    assert.equal((await o.rect('tel-gauge')).left, g.left + 431);
    assert.equal((await o.rect('tel-gauge')).top, g.top);

    await control.send('overlay_edit', { active: false });
    await o.until(() => !document.getElementById('edit-bar').classList.contains('shown'));
    const layout = JSON.parse(await o.stored(`kov_overlay_layout_v1_${p}`));
    assert.deepEqual(layout['tel-graph'], { top: g.top, left: g.left, width: 340, height: 132 });
    await waitFor(async () => {
      const res = await fetch(app.url(`/overlay-settings?profile=${p}`));
      return (await res.json())[`kov_overlay_layout_v1_${p}`] === JSON.stringify(layout);
    }, { what: 'the layout mirrored to the store' });

    // A browser with an empty storage (a streaming program's source) starts from the store.
    const fresh = await openOverlay({ profile: p });
    await waitFor(async () => (await fresh.rect('tel-graph')).left === g.left, { what: 'the stored layout' });
    assert.deepEqual(await fresh.rect('tel-graph'), await o.rect('tel-graph'));
    assert.deepEqual(await fresh.rect('tel-gauge'), await o.rect('tel-gauge'));
    assert.deepEqual(await fresh.rect('flag-indicator-left'), left);
    await fresh.close();
    await o.close();
  });

  test('Done in one overlay ends edit mode in the others, which save nothing and show the layout saved there', async () => {
    const p = profile('done');
    const o = await openOverlay({ profile: p });
    const stream = await openOverlay({ profile: p });  // a streaming program's copy: storage of its own
    const control = await openController(o.ctx);
    const editing = (x) => x.page.evaluate(() => [document.getElementById('edit-bar').classList.contains('shown'),
      document.querySelectorAll('.edit-target').length]);
    await control.send('overlay_edit', { active: true });
    await o.until(() => document.getElementById('edit-bar').classList.contains('shown'));
    await stream.until(() => document.getElementById('edit-bar').classList.contains('shown'));
    const stored = () => stream.stored(`kov_overlay_layout_v1_${p}`);

    const graph = await o.rect('tel-graph');
    await o.page.mouse.move(graph.left + 100, graph.top + 60);
    await o.page.mouse.down();
    await o.page.mouse.move(graph.left + 200, graph.top + 10);
    await o.page.mouse.move(graph.left + 300, graph.top - 40);
    await o.page.mouse.up();
    await o.page.click('#edit-done');

    await waitFor(async () => (await stream.rect('tel-graph')).left === graph.left + 200, { what: 'the saved layout in the copy' });
    assert.deepEqual(await editing(stream), [false, 0]);
    for (const id of ['tel-graph', 'tel-gauge', 'flag-indicator']) assert.deepEqual(await stream.rect(id), await o.rect(id), id);
    const layout = JSON.parse(await o.stored(`kov_overlay_layout_v1_${p}`));
    assert.deepEqual(JSON.parse(await stored()), layout, 'the copy keeps the saved layout');
    await new Promise((r) => setTimeout(r, 300));  // anything the copy would write has landed
    const res = await fetch(app.url(`/overlay-settings?profile=${p}`));
    assert.deepEqual(JSON.parse((await res.json())[`kov_overlay_layout_v1_${p}`]), layout);
    assert.equal((await control.received('overlay_edit_done')).length, 1, 'only the page that finished says so');
    await stream.close();
    await o.close();
  });

  // The track alert: unseen without an alert, shown with the most urgent one; a sample to place
  // in edit mode; its size never past twice the flag panels' (no taller than their bars), its
  // opacity, its switch and its place kept in the profile like any widget's.
  test('the track alert bar: its text, edit mode, size, opacity, switch and place', async () => {
    const p = profile('alert');
    const o = await openOverlay({ profile: p });
    const control = await openController(o.ctx);
    const shown = () => o.page.evaluate(() => getComputedStyle(document.getElementById('track-alert')).visibility === 'visible');
    assert.equal(await shown(), false);
    const alerts = [
      { kind: 'slow', scene: 2, distance: 380, carNumber: '7', vehicleClass: 'LMGT3', gap: -1, age: 0 },
      { kind: 'blue', scene: 3, distance: 0, carNumber: '6', vehicleClass: 'Hypercar', gap: 1.2, age: 0 },
    ];
    const cases = [
      [[{ kind: 'stopped', scene: 1, distance: 420, carNumber: '50', vehicleClass: 'Hypercar', gap: -1, age: 0 }, ...alerts], 'STOPPED CAR 420 m'],
      [alerts, 'SLOW CAR 380 m'],
      [[{ kind: 'contact', scene: 4, distance: 600, carNumber: '8', vehicleClass: 'Hypercar', gap: -1, age: 0 }], 'CONTACT AHEAD 600 m'],
      [[alerts[1]], 'BLUE FLAG · HYPERCAR 1.2 s'],
      [[{ ...alerts[1], vehicleClass: '', gap: -1 }], 'BLUE FLAG'],
      [[{ kind: 'unknown', scene: 9 }], null],
    ];
    for (const [list, text] of cases) {
      o.relay('track_alerts', { alerts: list });
      await o.handled();
      await o.until((t) => document.getElementById('track-alert').getAttribute('aria-label') === t, text, text ?? 'nothing');
      assert.equal(await shown(), text !== null, String(text));
    }

    await control.send('overlay_edit', { active: true });
    await o.until(() => document.getElementById('track-alert').getAttribute('aria-label') === 'STOPPED CAR 420 m', null, 'the sample');
    assert.equal(await shown(), true);
    await control.send('overlay_size', { id: 'track-alert', width: 1000 });
    await control.send('overlay_opacity', { id: 'track-alert', opacity: 0.6 });
    await o.until(() => document.getElementById('track-alert').style.opacity === '0.6');
    const panel = await o.rect('flag-indicator');
    assert.deepEqual([(await o.rect('track-alert')).width, (await o.rect('track-alert')).height], [2 * panel.width, Math.round(0.3 * panel.width)]);
    const before = await o.rect('track-alert');
    await o.page.mouse.move(before.left + 20, before.top + 10);
    await o.page.mouse.down();
    await o.page.mouse.move(before.left + 20, before.top + 110);
    await o.page.mouse.up();
    await control.send('overlay_edit', { active: false });
    await o.until(() => !document.getElementById('edit-bar').classList.contains('shown'));
    await o.until(() => getComputedStyle(document.getElementById('track-alert')).visibility === 'hidden', null, 'unseen again');

    await control.send('tel_part_visible', { id: 'track-alert', visible: false });
    await o.until(() => document.getElementById('track-alert').style.display === 'none');
    const fresh = await openOverlay({ profile: p });
    assert.equal(await fresh.page.evaluate(() => document.getElementById('track-alert').style.top), `${before.top + 100}px`);
    assert.equal(await fresh.style('track-alert', 'opacity'), '0.6');
    assert.equal(await fresh.style('track-alert', 'display'), 'none');
    await fresh.close();
    await o.close();
  });

  test('a hidden part stays hidden after edit mode, opacity 0.4 survives it, and the row closes up', async () => {
    const o = await openOverlay({ profile: profile('hidden') });
    const control = await openController(o.ctx);
    const graph = await o.rect('tel-graph');
    await control.send('tel_part_visible', { id: 'tel-bars', visible: false });
    await control.send('tel_part_opacity', { id: 'tel-gauge', opacity: 0.4 });
    await o.until(() => document.getElementById('tel-gauge').style.opacity === '0.4');
    assert.equal(await o.style('tel-bars', 'display'), 'none');
    assert.equal((await o.rect('tel-gauge')).left, graph.left + 339);

    await control.send('overlay_edit', { active: true });
    await o.until(() => document.getElementById('edit-bar').classList.contains('shown'));
    assert.equal(await o.style('tel-bars', 'display'), 'flex');
    assert.equal(await o.style('tel-bars', 'opacity'), '0.5');
    assert.equal(await o.style('tel-gauge', 'opacity'), '0.4');

    await control.send('overlay_edit', { active: false });
    await o.until(() => !document.getElementById('edit-bar').classList.contains('shown'));
    assert.equal(await o.style('tel-bars', 'display'), 'none');
    assert.equal(await o.style('tel-gauge', 'opacity'), '0.4');
    assert.equal((await o.rect('tel-gauge')).left, graph.left + 339);
    await o.close();
  });

  test('entering edit mode moves nothing; a drag ends with edit mode; a part hidden meanwhile comes back opaque', async () => {
    const p = profile('enter');
    const o = await openOverlay({ profile: p });
    const control = await openController(o.ctx);
    await control.send('tel_part_visible', { id: 'tel-bars', visible: false });
    await o.until(() => document.getElementById('tel-bars').style.display === 'none');
    const before = await Promise.all(['tel-graph', 'tel-gauge', 'flag-indicator'].map((id) => o.rect(id)));

    await control.send('overlay_edit', { active: true });
    await o.until(() => document.getElementById('edit-bar').classList.contains('shown'));
    assert.deepEqual(await Promise.all(['tel-graph', 'tel-gauge', 'flag-indicator'].map((id) => o.rect(id))), before);

    const panel = before[2];
    await o.page.mouse.move(panel.left + 70, panel.top + 70);
    await o.page.mouse.down();
    await o.page.mouse.move(panel.left + 20, panel.top + 20);
    await control.send('overlay_edit', { active: false });
    await o.until(() => !document.getElementById('edit-bar').classList.contains('shown'));
    const left = await o.rect('flag-indicator');
    assert.deepEqual([left.left, left.top], [panel.left - 50, panel.top - 50]);
    await o.page.mouse.move(panel.left - 200, panel.top - 200);
    await o.page.mouse.up();
    assert.deepEqual(await o.rect('flag-indicator'), left);
    assert.equal(JSON.parse(await o.stored(`kov_overlay_layout_v1_${p}`))['flag-indicator'].left, left.left);

    await control.send('tel_part_visible', { id: 'tel-bars', visible: true });
    await o.until(() => document.getElementById('tel-bars').style.display !== 'none');
    assert.equal(await o.style('tel-bars', 'opacity'), '1');
    await o.close();
  });

  test('overlay_size 200 makes both panels 200 × 200 under flag-indicator only; the corner handle resizes the same way', async () => {
    const p = profile('size');
    const o = await openOverlay({ profile: p });
    const control = await openController(o.ctx);
    await control.send('overlay_size', { id: 'flag-indicator', width: 200, height: 200 });
    await o.until(() => document.getElementById('flag-indicator-left').getBoundingClientRect().width === 200);
    for (const id of ['flag-indicator', 'flag-indicator-left']) {
      const r = await o.rect(id);
      assert.deepEqual([r.width, r.height], [200, 200], id);
    }
    assert.equal(await o.stored(`kov_overlay_size_v3_${p}`), '{"flag-indicator":200}');
    await waitFor(async () => {
      const res = await fetch(app.url(`/overlay-settings?profile=${p}`));
      return (await res.json())[`kov_overlay_size_v3_${p}`] === '{"flag-indicator":200}';
    }, { what: 'the size mirrored to the store' });

    await control.send('overlay_edit', { active: true });
    await o.until(() => document.getElementById('edit-bar').classList.contains('shown'));
    const r = await o.rect('flag-indicator');
    await o.page.mouse.move(r.right - 4, r.bottom - 4);
    await o.page.mouse.down();
    await o.page.mouse.move(r.right + 20, r.bottom + 20);
    await o.page.mouse.move(r.right + 36, r.bottom + 36);
    await o.page.mouse.up();
    for (const id of ['flag-indicator', 'flag-indicator-left']) {
      const s = await o.rect(id);
      assert.deepEqual([s.width, s.height], [240, 240], id);
    }
    assert.equal(await o.stored(`kov_overlay_size_v3_${p}`), '{"flag-indicator":240}');
    await o.close();
  });
});

describe('settings across browsers', () => {
  test('a burst of writes leaves the newest value in the store', async () => {
    const p = `burst-${Date.now()}`;
    const o = await openOverlay({ profile: p });
    const control = await openController(o.ctx);
    for (let v = 1; v <= 30; v++) await control.send('overlay_opacity', { id: 'flag-indicator', opacity: v / 100 });
    await o.until(() => document.getElementById('flag-indicator').style.opacity === '0.3');
    const expected = '{"flag-indicator":0.3,"flag-indicator-left":0.3}';
    assert.equal(await o.stored(`kov_overlay_opacity_v1_${p}`), expected);
    await waitFor(async () => {
      const res = await fetch(app.url(`/overlay-settings?profile=${p}`));
      return (await res.json())[`kov_overlay_opacity_v1_${p}`] === expected;
    }, { what: 'the newest opacity in the store' });
    await new Promise((r) => setTimeout(r, 300));  // nothing older may land after it
    const res = await fetch(app.url(`/overlay-settings?profile=${p}`));
    assert.equal((await res.json())[`kov_overlay_opacity_v1_${p}`], expected);
    await o.close();
  });

  test('the store fills a fresh browser\'s missing keys; a key already in local storage wins', async () => {
    const p = `stream-${Date.now()}`;
    const put = (key, value) => fetch(app.url(`/overlay-settings?profile=${p}`), {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ key, value }),
    });
    await put(`kov_overlay_layout_v1_${p}`, JSON.stringify({ 'tel-graph': { top: 300, left: 500, width: 340, height: 132 } }));
    await put(`kov_overlay_opacity_v1_${p}`, JSON.stringify({ 'tel-gauge': 0.3 }));
    await put(`kov_tel_scale_v1_${p}`, '1.5');

    const fresh = await openOverlay({ profile: p });
    assert.deepEqual(await fresh.rect('tel-graph'), { left: 500, top: 300, width: 510, height: 198, right: 1010, bottom: 498 });
    assert.equal((await fresh.rect('tel-bars')).left, 500 + 510 - 1);
    assert.equal(await fresh.style('tel-gauge', 'opacity'), '0.3');
    assert.equal(await fresh.stored(`kov_tel_scale_v1_${p}`), '1.5');
    await fresh.close();

    const ctx = await browser.newContext({ viewport: VIEW });
    contexts.add(ctx);
    const setup = await ctx.newPage();
    await setup.goto(app.url('/fonts/fonts.css'));
    await setup.evaluate((key) => localStorage.setItem(key, JSON.stringify({ 'tel-gauge': 0.7 })), `kov_overlay_opacity_v1_${p}`);
    const local = await openOverlay({ profile: p, context: ctx });
    assert.equal(await local.style('tel-gauge', 'opacity'), '0.7');
    assert.equal((await local.rect('tel-graph')).left, 500);
    await local.close();
  });
});
