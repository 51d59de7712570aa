// Race control through a whole league evening with its ordinary faults (race-evening.mjs): every
// flag sent while the link was up reaches the overlay's panels and is spoken once, by the one
// page that is the voice; every loss of the link is shown and followed by exactly one rejoin.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, hasProgram } from './lib.mjs';
import { raceEvening, summary } from './race-evening.mjs';

const simsBuilt = hasProgram('lmu-sim') && hasProgram('league-sim');
let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

test('a race evening with a relay that drops, goes silent and restarts around the pages', { skip: !simsBuilt, timeout: 240000 }, async () => {
  const f = await raceEvening({ browser, silenceMs: 2500, say: (line) => console.log(line) });
  const s = summary(f);
  assert.equal(f.delivered, f.sent, `every step went out while the link was up: ${JSON.stringify(s)}`);
  assert.equal(f.shown, f.delivered, `shown: ${JSON.stringify(s)}`);
  assert.equal(f.spoken, f.delivered, `spoken: ${JSON.stringify(s)}`);
  assert.equal(f.spokenTwice, 0, 'no call spoken twice');
  assert.equal(f.spokenByOther, 0, 'only the voice speaks: the control page, else the overlay');
  assert.equal(f.replaysSpoken, 0, 'a page that opens during a caution follows it silently');
  assert.equal(f.lossesShown, f.losses, 'every loss of the link is shown on both pages');
  assert.equal(f.joins, f.links, 'exactly one join for every relay link');
});
