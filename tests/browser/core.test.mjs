// The placeholder pages and the hub, seen from a real browser.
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
