// Track alerts end to end: the game simulator makes each scene, the real application works the
// alert out, the overlay page shows it (its text, the distance counting down) and the control
// page calls it once. Screenshots of the bar in each kind go to KOV_SHOTS when that is set.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startApp, launchBrowser, startLmuSim, openControlPage, waitFor, until, played } from './lib.mjs';

let browser;
let game;
let app;
before(async () => {
  browser = await launchBrowser();
  game = await startLmuSim(['--cars', '16']);
  app = await startApp({ args: game.appArgs });
});
after(async () => { await browser?.close(); await app?.stop(); await game?.stop(); });

const alertText = (page) => page.evaluate(() => document.getElementById('track-alert').getAttribute('aria-label') ?? '');
const shot = async (page, name) => {
  if (process.env.KOV_SHOTS) await page.locator('#track-alert').screenshot({ path: path.join(process.env.KOV_SHOTS, `${name}.png`) });
};

// A car on track between `from` and `to` metres ahead of the driver, and where it is.
async function carAhead(from, to) {
  const s = await game.status();
  for (const c of s.field) {
    if (c.where !== 'track' || c.id === s.player.id || c.stopped) continue;
    const ahead = (c.lapDist - s.player.lapDist + s.lapLength) % s.lapLength;
    if (ahead >= from && ahead <= to) return { ...c, ahead, lapLength: s.lapLength };
  }
  return null;
}

describe('track alerts from the simulator', () => {
  test('a stopped car ahead: the overlay counts down and the control page calls it once', async () => {
    const overlay = await (await browser.newContext({ viewport: { width: 1280, height: 720 } })).newPage();
    const control = await openControlPage(browser, app, { hub: false });
    try {
      await overlay.goto(app.url('/overlay/'));
      // Every car has run a few seconds before a scene counts.
      await waitFor(async () => (await game.status()).elapsed > 0 && (await carAhead(250, 600)) !== null,
        { timeout: 20000, what: 'a car ahead in reach' });
      await new Promise((r) => setTimeout(r, 2000));
      const car = await carAhead(250, 600);
      assert.ok(car, 'a car ahead in reach');
      await game.command('stop-car', { id: car.id, at: (car.lapDist + 20) % car.lapLength });
      const seen = [];
      await waitFor(async () => {
        const t = await alertText(overlay);
        if (t !== '' && seen.at(-1) !== t) seen.push(t);
        return seen.length >= 4;
      }, { timeout: 20000, interval: 100, what: 'the alert counting down' });
      await shot(overlay, 'stopped');
      const distances = seen.map((t) => {
        const m = /^STOPPED CAR (\d+) m$/.exec(t);
        assert.ok(m, `text "${t}"`);
        return Number(m[1]);
      });
      for (let i = 1; i < distances.length; i++) assert.ok(distances[i] < distances[i - 1] && distances[i] % 10 === 0, seen.join(', '));
      assert.ok(distances[0] <= 800);
      // Spoken once however often the distance changed.
      await until(control.page, () => window.__played.some((p) => p.file === 'STOPPEDAHEAD.mp3'), null, 'the call');
      await new Promise((r) => setTimeout(r, 1000));
      assert.deepEqual((await played(control.page)).filter((f) => f === 'STOPPEDAHEAD.mp3'), ['STOPPEDAHEAD.mp3']);
      await game.command('release-car', { id: car.id });
    } finally {
      await overlay.context().close();
      await control.close();
    }
  });

  test('the blue flag with the class behind, then contact ahead, each shown and called', async () => {
    const overlay = await (await browser.newContext({ viewport: { width: 1280, height: 720 } })).newPage();
    const control = await openControlPage(browser, app, { hub: false });
    try {
      await overlay.goto(app.url('/overlay/'));
      await game.command('blue-flag', { metres: 120 });
      await waitFor(async () => /^BLUE FLAG · LMGT3 \d+\.\d s$/.test(await alertText(overlay)), { timeout: 10000, what: 'the blue flag' })
        .catch(async (e) => { throw new Error(`${e.message}: "${await alertText(overlay)}"`); });
      await shot(overlay, 'blue');
      await until(control.page, () => window.__played.some((p) => p.file === 'BLUEFLAG.mp3'), null, 'the blue-flag call');

      await waitFor(async () => (await carAhead(150, 650)) !== null, { timeout: 20000, what: 'a car ahead in reach' });
      const car = await carAhead(150, 650);
      const s = await game.status();
      const other = s.field.find((c) => c.id !== car.id && c.id !== s.player.id);
      await game.command('contact', { a: car.id, b: other.id });
      await waitFor(async () => /^CONTACT AHEAD \d+0 m$/.test(await alertText(overlay)), { timeout: 10000, what: 'contact ahead' });
      await shot(overlay, 'contact');
      await until(control.page, () => window.__played.some((p) => p.file === 'CONTACTAHEAD.mp3'), null, 'the contact call');
    } finally {
      await overlay.context().close();
      await control.close();
    }
  });
});
