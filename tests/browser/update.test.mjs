// The update page on its own, with the native side stubbed: the title from the update
// information, the buttons, and what each progress report shows.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { launchBrowser } from './lib.mjs';

const pageText = readFileSync(new URL('../../src/update/page/update.html', import.meta.url), 'utf8');
const MiB = 1048576;

let server;
let base;
let browser;
before(async () => {
  server = createServer((req, res) => {
    if (req.url !== '/update.html') { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(pageText);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await launchBrowser();
});
after(async () => { await browser?.close(); server?.close(); });

// The page with stand-ins for the three bound functions; `info` is what kovUpdateInfo
// resolves to (a rejected call when it is an Error's message prefixed with "reject:").
async function openUpdatePage({ info = { app: 'driver' }, applyFails = false, clock = false } = {}) {
  const page = await browser.newPage();
  // A paused clock: time moves only when a test says so.
  if (clock) await page.clock.install({ time: new Date('2026-01-01T12:00:00Z') });
  await page.addInitScript(({ infoText, applyFails: fails }) => {
    window.__calls = [];
    window.kovUpdateInfo = () => {
      window.__calls.push('info');
      return infoText.startsWith('reject:') ? Promise.reject(new Error(infoText)) : Promise.resolve(infoText);
    };
    window.kovUpdateApply = () => {
      window.__calls.push('apply');
      return fails ? Promise.reject(new Error('webview: no bound function kovUpdateApply')) : Promise.resolve(null);
    };
    window.kovUpdateSkip = () => { window.__calls.push('skip'); return Promise.resolve(null); };
  }, { infoText: typeof info === 'string' ? info : JSON.stringify(info), applyFails });
  await page.goto(`${base}/update.html`);
  if (clock) await page.clock.pauseAt(new Date('2026-01-01T12:00:10Z'));
  return page;
}

const text = (page, selector) => page.locator(selector).textContent();
const report = (page, r) => page.evaluate((x) => window.__kovUpdate(x), r);

test('the title names the application from the update information', async () => {
  for (const [info, want] of [
    [{ app: 'driver' }, 'KOV Driver Control'],
    [{ app: 'pitwall' }, 'KOV Control'],
    [{ app: 'constructor' }, 'KOV Control'],
    ['not json', 'KOV Control'],
    ['reject:no binding', 'KOV Control'],
  ]) {
    const page = await openUpdatePage({ info });
    await page.waitForFunction(() => window.__calls.includes('info'));
    if (want !== 'KOV Control') await page.waitForFunction((w) => document.querySelector('h1').textContent === w, want);
    await page.waitForTimeout(50);
    assert.equal((await text(page, 'h1')).replace(/\s+/g, ' ').trim(), want, JSON.stringify(info));
    assert.equal(await page.title(), 'KOV \u2014 Update');
    assert.equal(await text(page, 'h2'), 'A new version is ready to install');
    assert.equal(await page.locator('#bar').isVisible(), false);
    assert.equal(await page.locator('#details').isVisible(), false);
    await page.close();
  }
});

test('skipping asks the native side and installing disables both buttons and shows progress', async () => {
  const page = await openUpdatePage();
  await page.getByRole('button', { name: 'Skip for now' }).click();
  await page.waitForFunction(() => window.__calls.includes('skip'));
  assert.equal(await page.getByRole('button', { name: 'Download & Install' }).isEnabled(), true);

  await page.getByRole('button', { name: 'Download & Install' }).click();
  await page.waitForFunction(() => window.__calls.includes('apply'));
  assert.equal(await page.getByRole('button', { name: 'Download & Install' }).isDisabled(), true);
  assert.equal(await page.getByRole('button', { name: 'Skip for now' }).isDisabled(), true);
  assert.equal(await page.locator('#bar').isVisible(), true);
  assert.equal(await page.locator('#details').evaluate((e) => e.hidden || getComputedStyle(e).display === 'none'), false);
  assert.equal(await text(page, '#status'), 'Starting download\u2026');
  assert.equal(await page.locator('#apply').evaluate((b) => getComputedStyle(b).opacity), '0.5');

  await report(page, { phase: 'installing', downloaded: 10, total: 10, pct: 100, error: '' });
  assert.equal(await page.locator('#fill').evaluate((e) => e.style.width), '100%');
  assert.equal(await text(page, '#status'), 'Installing and restarting\u2026');
  assert.equal(await page.locator('#status').evaluate((e) => getComputedStyle(e).color), 'rgb(76, 175, 80)');
  await page.close();
});

test('amounts follow every report; speed and time left only after 250 ms', async () => {
  const page = await openUpdatePage({ clock: true });
  await page.getByRole('button', { name: 'Download & Install' }).click();

  await page.clock.runFor(100);
  await report(page, { phase: 'downloading', downloaded: 12.5 * MiB, total: 48 * MiB, pct: 26, error: '' });
  assert.equal(await text(page, '#amounts'), '12.5 MB / 48.0 MB  (26%)');
  assert.equal(await text(page, '#speed'), '', 'no speed before 250 ms');
  assert.equal(await page.locator('#fill').evaluate((e) => e.style.width), '26%');
  assert.equal(await text(page, '#status'), 'Downloading update\u2026');

  await page.clock.runFor(200);  // 300 ms since the start: 24 MiB in 0.3 s
  await report(page, { phase: 'downloading', downloaded: 24 * MiB, total: 48 * MiB, pct: 50, error: '' });
  assert.equal(await text(page, '#amounts'), '24.0 MB / 48.0 MB  (50%)');
  assert.equal(await text(page, '#speed'), '80.0 MB/s \u00b7 ~1s left');

  await page.clock.runFor(100);  // two reports 100 ms apart: the speed stands
  await report(page, { phase: 'downloading', downloaded: 30 * MiB, total: 48 * MiB, pct: 62, error: '' });
  assert.equal(await text(page, '#amounts'), '30.0 MB / 48.0 MB  (62%)');
  assert.equal(await text(page, '#speed'), '80.0 MB/s \u00b7 ~1s left');
  await page.close();
});

test('an unknown total shows 0 MB, no percentage and no time left', async () => {
  const page = await openUpdatePage({ clock: true });
  await page.getByRole('button', { name: 'Download & Install' }).click();
  await page.clock.runFor(500);
  await report(page, { phase: 'downloading', downloaded: MiB, total: -1, pct: 0, error: '' });
  assert.equal(await text(page, '#amounts'), '1.0 MB / 0 MB  (0%)');
  assert.equal(await text(page, '#speed'), '2.0 MB/s');
  await page.close();
});

test('a failure re-enables both buttons and says why, or that the cause is unknown', async () => {
  const page = await openUpdatePage();
  await page.getByRole('button', { name: 'Download & Install' }).click();
  await report(page, { phase: 'downloading', downloaded: 5 * MiB, total: 10 * MiB, pct: 50, error: '' });
  for (const [error, want] of [
    ['', 'Update failed: unknown error \u2014 you can retry or skip.'],
    ['checksum mismatch (download corrupt)',
      'Update failed: checksum mismatch (download corrupt) \u2014 you can retry or skip.'],
    ['<img src=x onerror="window.__pwned=1">', 'Update failed: <img src=x onerror="window.__pwned=1"> \u2014 you can retry or skip.'],
  ]) {
    await report(page, { phase: 'error', downloaded: 0, total: 10 * MiB, pct: 0, error });
    assert.equal(await text(page, '#status'), want);
    assert.equal(await page.locator('#status').evaluate((e) => getComputedStyle(e).color), 'rgb(244, 67, 54)');
    assert.equal(await page.getByRole('button', { name: 'Download & Install' }).isEnabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Skip for now' }).isEnabled(), true);
  }
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  // The bar and the amounts stay as the last download report left them.
  assert.equal(await page.locator('#fill').evaluate((e) => e.style.width), '50%');
  assert.equal(await text(page, '#amounts'), '5.0 MB / 10.0 MB  (50%)');

  // A retry starts again from the beginning.
  await page.getByRole('button', { name: 'Download & Install' }).click();
  assert.equal(await text(page, '#status'), 'Starting download\u2026');
  assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c === 'apply').length), 2);
  await page.close();
});

test('an install call that cannot reach the native side shows as a failure', async () => {
  const page = await openUpdatePage({ applyFails: true });
  await page.getByRole('button', { name: 'Download & Install' }).click();
  await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Update failed'));
  assert.equal(await text(page, '#status'),
    'Update failed: webview: no bound function kovUpdateApply \u2014 you can retry or skip.');
  assert.equal(await page.getByRole('button', { name: 'Download & Install' }).isEnabled(), true);
  await page.close();
});
