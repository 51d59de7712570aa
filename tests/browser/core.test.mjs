// The pages as served and the hub, seen from a real browser.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, launchBrowser } from './lib.mjs';

let app;
let browser;
before(async () => { app = await startApp(); browser = await launchBrowser(); });
after(async () => { await browser?.close(); await app?.stop(); });

test('an overlay control message from one page reaches the other and its sender', async () => {
  const control = await browser.newPage();
  const overlay = await browser.newPage();
  for (const p of [control, overlay]) {
    await p.addInitScript(() => {
      window.__received = [];
      const Native = window.WebSocket;
      window.WebSocket = class extends Native {
        constructor(...a) {
          super(...a);
          this.addEventListener('open', () => { window.__open = true; });
          this.addEventListener('message', (e) => window.__received.push(e.data));
        }
      };
    });
  }
  await control.goto(app.url('/'));
  await overlay.goto(app.url('/overlay/'));
  for (const p of [control, overlay]) await p.waitForFunction(() => window.__open === true);
  const msg = '{"type":"overlay_opacity","data":{"id":"tel-gauge","opacity":0.5}}';
  await control.evaluate((m) => new Promise((resolve) => {
    const ws = new WebSocket(`ws://${location.host}/ws`);
    ws.onopen = () => { ws.send(m); setTimeout(() => { ws.close(); resolve(); }, 200); };
  }), msg);
  for (const p of [control, overlay]) {
    await p.waitForFunction((m) => window.__received.includes(m), msg);
  }
});

// Each page is its markup, a stylesheet and native modules, all from the application: as a
// streaming program's browser source the overlay page must need nothing from elsewhere, and a
// module served under any other type would not run.
test('both pages load their stylesheets and modules from the application as CSS and JavaScript, nothing from elsewhere', async () => {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    for (const [path, entry, style] of [['/overlay/', '/overlay/main.js', '/overlay/style.css'], ['/', '/control/main.js', '/control/style.css']]) {
      const responses = [];
      const onResponse = (r) => responses.push(r);
      page.on('response', onResponse);
      await page.goto(app.url(path), { waitUntil: 'load' });
      page.off('response', onResponse);
      const origin = new URL(app.url('/')).origin;
      assert.deepEqual(responses.map((r) => r.url()).filter((u) => new URL(u).origin !== origin), [], path);
      const of = (type) => responses.filter((r) => r.request().resourceType() === type);
      const paths = (list) => list.map((r) => new URL(r.url()).pathname);
      assert.ok(paths(of('script')).includes(entry) && paths(of('script')).includes('/shared/common.js'), `${path}: ${paths(of('script'))}`);
      assert.ok(paths(of('stylesheet')).includes(style), `${path}: ${paths(of('stylesheet'))}`);
      for (const [type, mime] of [['script', 'text/javascript; charset=utf-8'], ['stylesheet', 'text/css; charset=utf-8']]) {
        for (const r of of(type)) {
          assert.equal(r.status(), 200, r.url());
          assert.equal(r.headers()['content-type'], mime, r.url());
        }
      }
    }
    assert.deepEqual(errors, []);
  } finally { await context.close(); }
});
