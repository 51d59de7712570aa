// Wheel buttons on the Overlay tab's desktop card, against the application reading stand-in
// controllers (--input-dir: FIFOs of input_event records, described by a sysfs-like folder):
// the capture of a binding, its refusal for a second action, Clear, the controllers listed, and a
// bound chord pressed reaching the control page's call-outs; and the call-outs' repeat and
// silence as the page takes them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, openSync, writeSync, closeSync, rmSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { startApp, launchBrowser, openControlPage, textOf, isHidden, until, waitFor, tempDir, played } from './lib.mjs';

const LEAGUES = [{ id: 'kov', name: 'KOV', fullName: 'KOV Sim Racing League', password: 'abc', addons: ['flag-indicator'], signup: false }];
const LOGGED_IN = { kov_driver_creds: '{"name":"Racer One"}', kov_driver_league: 'kov' };
const EV_KEY = 1;
const BTN_TRIGGER = 0x120;
// Joystick buttons, as a wheel's sysfs capabilities/key says.
const WHEEL_KEYS = 'ffff00000000 0 0 0 0';

// One input_event record as x86-64 Linux lays it out: a timeval, then type, code and value.
function record(type, code, value) {
  const b = Buffer.alloc(24);
  b.writeUInt16LE(type, 16);
  b.writeUInt16LE(code, 18);
  b.writeInt32LE(value, 20);
  return b;
}

function describe(dir, node, name, vendor) {
  const d = path.join(dir, 'sys', node, 'device');
  mkdirSync(path.join(d, 'id'), { recursive: true });
  mkdirSync(path.join(d, 'capabilities'), { recursive: true });
  writeFileSync(path.join(d, 'name'), name + '\n');
  writeFileSync(path.join(d, 'id', 'vendor'), vendor + '\n');
  writeFileSync(path.join(d, 'id', 'product'), '0024\n');
  writeFileSync(path.join(d, 'capabilities', 'key'), WHEEL_KEYS + '\n');
}

let app;
let browser;
let inputs;
let wheel;     // the writing end of the wheel's node
let socket;    // a node that cannot be opened
before(async () => {
  inputs = tempDir();
  mkdirSync(path.join(inputs, 'dev'));
  describe(inputs, 'event3', 'Wheel Base', '0eb7');
  execFileSync('mkfifo', [path.join(inputs, 'dev', 'event3')]);
  describe(inputs, 'event6', 'Button Box', '16d0');
  socket = net.createServer().listen(path.join(inputs, 'dev', 'event6'));
  await new Promise((r) => socket.once('listening', r));
  app = await startApp({ settings: { leagues: LEAGUES }, args: ['--input-dir', inputs] });
  wheel = openSync(path.join(inputs, 'dev', 'event3'), 'w');  // the application reads it from its start
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  if (wheel !== undefined) closeSync(wheel);
  await app?.stop();
  socket?.close();
  if (inputs) rmSync(inputs, { recursive: true, force: true });
});

const desktop = async () => (await fetch(app.url('/overlay-desktop'))).json();
const button = (n, down) => writeSync(wheel, record(EV_KEY, BTN_TRIGGER + n - 1, down ? 1 : 0));
const rowText = (page, action) => textOf(page, `.button-binding[data-action="${action}"] .binding-text`);

test('a chord is captured on the card, refused for a second action, fires its action, and is cleared', async () => {
  const { page, close } = await openControlPage(browser, app, { storage: LOGGED_IN, hub: false });
  try {
    await until(page, () => document.querySelectorAll('#controller-list li').length === 2);
    const listed = await page.locator('#controller-list li').allTextContents();
    assert.ok(listed.includes('Wheel Base: read'), listed.join(' | '));
    assert.ok(listed.some((t) => /^Button Box: cannot be opened: /.test(t)), listed.join(' | '));
    assert.equal(await rowText(page, 'repeat'), 'None');

    // Two buttons held, bound on the release of the first.
    await page.click('.button-binding[data-action="silence"] .binding-capture');
    await until(page, () => document.querySelector('.button-binding[data-action="silence"] .binding-text').textContent === 'Press a button on your wheel…');
    await waitFor(async () => (await desktop()).capturing === 'silence', { what: 'the application waiting' });
    button(3, true);
    button(4, true);
    button(4, false);
    button(3, false);
    await until(page, () => document.querySelector('.button-binding[data-action="silence"] .binding-text').textContent === 'Button 3 + Button 4 on Wheel Base');
    const kept = (await desktop()).silenceButton;
    assert.deepEqual({ device: kept.device, buttons: kept.buttons, connected: kept.connected },
      { device: 'Wheel Base', buttons: 'Button 3 + Button 4', connected: true });

    // The same chord for another action is refused with the reason; that action stays unbound.
    await page.click('.button-binding[data-action="repeat"] .binding-capture');
    await waitFor(async () => (await desktop()).capturing === 'repeat', { what: 'the second capture' });
    button(4, true);
    button(3, true);
    button(3, false);
    button(4, false);
    await until(page, () => !document.getElementById('binding-error').hidden);
    assert.match(await textOf(page, '#binding-error'), /Button 3 \+ Button 4 on Wheel Base already is the button to silence call-outs/);
    assert.equal(await rowText(page, 'repeat'), 'None');

    // Pressed now, the chord silences the call-outs through the application's hub; a third
    // button held with it is another chord, and a second press gives them back.
    button(1, true);
    button(3, true);
    button(4, true);
    button(1, false);
    button(3, false);
    button(4, false);
    button(3, true);
    button(4, true);
    await until(page, () => !document.getElementById('callouts-chip').hidden);
    button(3, false);
    button(4, false);
    assert.equal(await textOf(page, '#callouts-chip .chip-value'), 'Silenced until the next session');
    button(4, true);
    button(3, true);
    await until(page, () => document.getElementById('callouts-chip').hidden);
    button(4, false);
    button(3, false);

    await page.click('.button-binding[data-action="silence"] .binding-clear');
    await until(page, () => document.querySelector('.button-binding[data-action="silence"] .binding-text').textContent === 'None');
    assert.equal((await desktop()).silenceButton, null);
  } finally {
    await close();
  }
});

test('a capture can be cancelled, and the application answers for none pressed', async () => {
  const { page, close } = await openControlPage(browser, app, { storage: LOGGED_IN });
  try {
    const capture = page.locator('.button-binding[data-action="edit"] .binding-capture');
    await capture.click();
    await waitFor(async () => (await desktop()).capturing === 'edit', { what: 'capturing' });
    assert.equal(await capture.textContent(), 'Cancel');
    await capture.click();
    await waitFor(async () => (await desktop()).capturing === null, { what: 'cancelled' });
    await until(page, () => document.querySelector('.button-binding[data-action="edit"] .binding-text').textContent === 'None');
    assert.ok(await isHidden(page, '#binding-error'));
    const refused = await fetch(app.url('/controller-capture'), { method: 'POST', body: '{"action":"jump"}' });
    assert.equal(refused.status, 400);
  } finally {
    await close();
  }
});

test('the call-outs repeat the last call and stay silent until the next session', async () => {
  const { page, hub, close } = await openControlPage(browser, app, { storage: LOGGED_IN });
  try {
    const session = (trackName, sessionType, currentET) => ({ session: { trackName, sessionType, currentET } });
    hub.push('state', session('Imola', 10, 100));
    hub.push('flag', { flag: 'sc' });
    await waitFor(async () => (await played(page)).length === 1, { what: 'the first call' });
    hub.push('callout_control', { action: 'repeat' });
    await waitFor(async () => (await played(page)).length === 2, { what: 'the call again' });
    assert.deepEqual(await played(page), ['SCDEPLOYED.mp3', 'SCDEPLOYED.mp3']);

    hub.push('callout_control', { action: 'silence' });
    await until(page, () => !document.getElementById('callouts-chip').hidden);
    hub.push('flag', { flag: 'sc_pace' });
    hub.push('state', session('Imola', 10, 160));
    await new Promise((r) => setTimeout(r, 300));
    assert.equal((await played(page)).length, 2, 'silent');
    hub.push('callout_control', { action: 'repeat' });  // asked for: the call missed, said even while silent
    await waitFor(async () => (await played(page)).length === 3, { what: 'the repeat while silent' });
    // The same session later on, then a new one (its clock starts again): the calls are back.
    hub.push('state', session('Imola', 10, 400));
    await new Promise((r) => setTimeout(r, 600));
    assert.equal(await isHidden(page, '#callouts-chip'), false);
    hub.push('state', session('Imola', 10, 2));
    await until(page, () => document.getElementById('callouts-chip').hidden);
    hub.push('flag', { flag: 'sc_catch' });
    await waitFor(async () => (await played(page)).length === 4, { what: 'a call after the silence' });
    assert.deepEqual(await played(page), ['SCDEPLOYED.mp3', 'SCDEPLOYED.mp3', 'SCPACE.mp3', 'CATCHSC.mp3']);
  } finally {
    await close();
  }
});
