// A league evening as a driver lives it: the league's relay (league-sim behind a TCP relay that
// can go silent), the game (lmu-sim), the application, its control page and its overlay page in
// Chromium. The race director's script goes out through the league stand-in's control interface
// while the evening's faults happen between its steps: the relay down at the application's
// start, the link dropped, the link gone silent without a close, the control page reloaded, the
// overlay opened again during a caution, the control page closed, the application restarted.
//
// Every flag is followed on the overlay's panels and in the clips both pages play. Used by the
// browser test (one round, short silence) and by bench/race-evening (several rounds, the real
// time-outs), which prints what it returns.
import { rmSync } from 'node:fs';
import { startApp, startLeagueSim, startLmuSim, startProxy, freePort, tempDir, waitFor, sleep, PLAY_SPY } from './lib.mjs';

const LOBBY = 'EVE42';
const PLAYER = 'Evening Driver';

// The director's script: each step a relay message, what the overlay's panels show after it (a
// flag name, or null when they do not change), the clip it is voiced with (null: none), and the
// fault that happens just before it is sent. No flag repeats the one before it, which the pages
// rightly ignore.
export const EVENING = [
  { type: 'qual_session', data: { name: 'Hypercar Qualifying', durationSecs: 900 }, clip: 'HYPERQOPEN.mp3' },
  { type: 'qual_session', data: { name: '', durationSecs: 0 }, clip: 'HYPERQCLOSED.mp3' },
  { type: 'qual_session', data: { name: 'GT3 Qualifying', durationSecs: 900 }, clip: 'GT3QOPEN.mp3' },
  { type: 'qual_session', data: { name: '', durationSecs: 0 }, clip: 'GT3QCLOSED.mp3' },
  { type: 'flag', data: { flag: 'green' }, shows: 'green', clip: 'GREENFLAG.mp3' },
  { type: 'flag', data: { flag: 'fcy', speedLimit: 80 }, shows: 'fcy', clip: 'FCYSTART.mp3' },
  { type: 'flag', data: { flag: 'fcy_ending' }, shows: 'fcy_ending', clip: 'FCYENDING.mp3' },
  { type: 'flag', data: { flag: 'green' }, shows: 'green', clip: 'GREENFLAG.mp3' },
  { type: 'flag', data: { flag: 'sc' }, shows: 'sc', clip: 'SCDEPLOYED.mp3' },
  { type: 'flag', data: { flag: 'sc_inlap' }, shows: 'sc', clip: 'SCINLAP.mp3', fault: 'reload-control' },
  { type: 'flag', data: { flag: 'sc_pace' }, shows: 'sc', clip: 'SCPACE.mp3', fault: 'reopen-overlay' },
  { type: 'flag', data: { flag: 'sc_catch' }, shows: 'sc', clip: 'CATCHSC.mp3', fault: 'close-control' },
  { type: 'flag', data: { flag: 'sc_ending' }, shows: 'sc_ending', clip: null, fault: 'open-control' },
  { type: 'flag', data: { flag: 'green' }, shows: 'green', clip: 'GREENFLAG.mp3', fault: 'drop' },
  { type: 'flag', data: { flag: 'red' }, shows: 'red', clip: null, fault: 'silence' },
  { type: 'flag', data: { flag: 'red_ending' }, shows: 'red_ending', clip: null },
  { type: 'flag', data: { flag: 'green' }, shows: 'green', clip: 'GREENFLAG.mp3', fault: 'restart-app' },
  { type: 'flag', data: { flag: 'fastlane_hyper', open: true }, shows: null, clip: 'HYPERFLOPEN.mp3' },
  { type: 'flag', data: { flag: 'fastlane_gt3', open: true }, shows: null, clip: 'GT3FLOPEN.mp3' },
  { type: 'penalty', data: { carNumber: 'MINE', penaltyType: 'Drive through', reason: 'Pit lane speeding' }, popup: 'Pit lane speeding' },
  { type: 'penalty', data: { carNumber: '', penaltyType: 'Warning', reason: 'Track limits, all cars' }, popup: 'Track limits, all cars' },
  { type: 'flag', data: { flag: 'fcy', speedLimit: 60 }, shows: 'fcy', clip: 'FCYSTART.mp3', fault: 'drop' },
  { type: 'flag', data: { flag: 'green' }, shows: 'green', clip: 'GREENFLAG.mp3' },
  { type: 'flag', data: { flag: 'checkered' }, shows: 'checkered', clip: null },
];

const percentile = (values, p) => {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};

// Runs the evening `rounds` times over. `silenceMs`: the application's dead-link time-out (its
// default when not given). `faults`: false runs the script with no fault. Returns the figures.
export async function raceEvening({ browser, rounds = 1, silenceMs, faults = true, say = () => {} }) {
  const dir = tempDir();
  const leaguePort = await freePort();
  const proxy = await startProxy(leaguePort);
  // The game in a practice session: race control's flags show as they are sent (in the game's
  // qualifying the driver's own flag governs the panels between cautions; the overlay's tests
  // cover that).
  const game = await startLmuSim(['--player-name', PLAYER, '--cars', '6', '--fail', 'session']);
  const env = silenceMs ? { KOV_RELAY_SILENCE_MS: String(silenceMs) } : {};
  const appPort = await freePort();
  const startTheApp = () => startApp({ dir, port: appPort, env, args: ['--league-server', proxy.url(), ...game.appArgs] });
  const figures = {
    sent: 0, delivered: 0, shown: 0, spoken: 0, spokenTwice: 0, spokenByOther: 0, replaysSpoken: 0,
    latencies: [], noticeMs: [], rejoinMs: [], lossesShown: 0, losses: 0, joins: 0, links: 0,
  };
  let app = null;
  let league = null;
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  await context.addInitScript(PLAY_SPY);
  // Each page notes when its panels change, on the machine's clock, for the latency.
  await context.addInitScript(() => {
    window.__flagAt = [];
    new MutationObserver((changes) => {
      for (const c of changes) if (c.target.id === 'flag-indicator') window.__flagAt.push([c.target.dataset.flag, Date.now()]);
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ['data-flag'] });
  });
  await context.addInitScript((code) => { localStorage.setItem('kov_driver_session_code', code); }, LOBBY);
  let control = null;
  let overlay = null;
  const played = async () => {
    const out = [];
    for (const [who, page] of [['control', control], ['overlay', overlay]]) {
      if (page === null || page.isClosed()) continue;
      for (const p of await page.evaluate(() => window.__played.splice(0))) out.push({ who, file: p.file });
    }
    return out;
  };
  const openControl = async () => {
    control = await context.newPage();
    await control.goto(app.url('/'));
    await waitFor(() => control.evaluate(() => document.getElementById('ws-status').dataset.socket === 'open'), { what: 'control page' });
  };
  const openOverlay = async () => {
    overlay = await context.newPage();
    await overlay.goto(app.url('/overlay/'));
    await waitFor(() => overlay.evaluate(() => document.getElementById('tel-graph').style.top !== ''), { what: 'overlay page' });
  };
  const chip = () => control.evaluate(() => document.getElementById('ws-status').textContent);
  const linkMark = () => overlay.evaluate(() => !document.getElementById('relay-lost').hidden);
  const joins = async () => (await league.get('/control/received')).filter((m) => JSON.parse(m).type === 'driver_auth').length;
  const links = async () => (await league.get('/control/drivers')).connections;

  // The link is down: both pages say so; then it comes back and is joined again once.
  async function lossAndReturn(cause, cut) {
    figures.losses += 1;
    const joinsBefore = await joins();
    const linksBefore = await links();
    const cutAt = Date.now();
    await cut();
    await waitFor(async () => (await chip()) === 'Reconnecting…', { timeout: 40000, what: `${cause}: the chip` });
    figures.noticeMs.push(Date.now() - cutAt);
    const seen = await waitFor(async () => await linkMark() &&
      (await control.evaluate(() => document.getElementById('joined-status').textContent)).includes('lost'),
    { timeout: 3000, what: `${cause}: shown` }).then(() => true, () => false);
    await waitFor(async () => (await links()) > linksBefore, { timeout: 20000, interval: 10, what: `${cause}: the link back` });
    const backAt = Date.now();
    await waitFor(async () => (await joins()) === joinsBefore + 1, { timeout: 5000, interval: 10, what: `${cause}: the rejoin` });
    figures.rejoinMs.push(Date.now() - backAt);
    await waitFor(async () => (await chip()) === 'Connected' && !(await linkMark()), { what: `${cause}: both pages back` });
    if (seen) figures.lossesShown += 1;
    else say(`${cause}: not shown (overlay mark, Session tab)`);
    say(`${cause}: noticed in ${figures.noticeMs.at(-1)} ms, rejoined ${figures.rejoinMs.at(-1)} ms after the link's return`);
  }

  async function fault(name) {
    switch (name) {
      case 'reload-control': {
        await control.reload();
        await waitFor(() => control.evaluate(() => document.getElementById('flag-chip').classList.contains('flag-sc')),
          { what: 'the reloaded control page shows the safety car' });
        return;
      }
      case 'reopen-overlay': {
        await overlay.close();
        await openOverlay();
        const [flag, label] = await overlay.evaluate(() => [document.getElementById('flag-indicator').dataset.flag,
          document.getElementById('flag-indicator').dataset.label]);
        if (flag !== 'sc' || label !== 'SC') throw new Error(`the reopened overlay shows ${flag} ${label}, not the safety car`);
        return;
      }
      case 'close-control': await control.close(); control = null; await sleep(300); return;
      case 'open-control': await openControl(); return;
      case 'drop': return lossAndReturn('relay dropped', () => league.post('/control/drop'));
      case 'silence': return lossAndReturn('silent link death', async () => proxy.blackhole());
      case 'restart-app': {
        const joinsBefore = await joins();
        await app.child.stop();
        app = await startTheApp();
        await waitFor(async () => (await joins()) === joinsBefore + 1 && (await chip()) === 'Connected',
          { timeout: 20000, what: 'the application back and joined again' });
        return;
      }
      default: throw new Error(`no fault ${name}`);
    }
  }

  try {
    // The relay is down as the application starts: it dials, the page's join waits in the hub.
    app = await startTheApp();
    await openControl();
    await openOverlay();
    await waitFor(async () => (await chip()) === 'Connecting…', { what: 'Connecting… while the relay is down' });
    league = await startLeagueSim(['--lobby', `${LOBBY}=KOV Evening Race`], leaguePort);
    await waitFor(async () => (await links()) === 1, { timeout: 20000, what: 'the first link' });
    await waitFor(() => control.evaluate(() => !document.getElementById('joined-card').hidden), { what: 'joined' });
    const myNumber = await overlay.evaluate(() => new Promise((resolve) => {
      const ws = new WebSocket(`ws://${location.host}/ws?skip=hud_telemetry`);
      ws.onmessage = (e) => {
        const m = JSON.parse(e.data);
        const me = m.type === 'state' ? (m.data.vehicles ?? []).find((v) => v.isPlayer) : null;
        if (me) { ws.close(); resolve(me.carNumber); }
      };
    }));
    await played();

    for (let round = 0; round < rounds; round += 1) {
      for (const step of EVENING) {
        if (faults && step.fault) {
          await fault(step.fault);
          // A page that opens during a caution follows it without a word.
          await sleep(200);
          if ((await played()).length > 0) figures.replaysSpoken += 1;
        }
        const data = step.type === 'penalty' && step.data.carNumber === 'MINE' ? { ...step.data, carNumber: myNumber } : step.data;
        const sentAt = Date.now();
        const res = await league.post('/control/send', { type: step.type, data });
        const delivered = (await res.json()).drivers > 0;
        figures.sent += 1;
        if (!delivered) continue;
        figures.delivered += 1;
        if (step.shows) {
          const at = await waitFor(() => overlay.evaluate(([f, t]) => window.__flagAt.find(([flag, when]) => flag === f && when >= t)?.[1],
            [step.shows, sentAt]), { timeout: 4000, what: `${step.data.flag} on the panels` }).catch(() => null);
          if (at === null) say(`not shown: ${step.data.flag}: ${JSON.stringify(await overlay.evaluate(() => window.__flagAt.slice(-5)))}`);
          if (at !== null) {
            figures.shown += 1;
            // A fresh full-course yellow first shows green for 2 s by design: its latency is the green's.
            const first = await overlay.evaluate((t) => window.__flagAt.find(([, when]) => when >= t)?.[1], sentAt);
            figures.latencies.push((first ?? at) - sentAt);
          }
        } else if (step.popup) {
          await waitFor(() => overlay.evaluate((r) => document.querySelector('#penalty-popup .penalty-reason')?.textContent === r, step.popup),
            { what: `penalty ${step.popup}` });
          figures.shown += 1;
        } else {
          figures.shown += 1;  // a qualifying call or a fast lane: nothing on the panels
        }
        const voice = control !== null && !control.isClosed() ? 'control' : 'overlay';
        if (step.clip) {
          const heard = [];
          await waitFor(async () => { heard.push(...await played()); return heard.some((p) => p.file === step.clip); },
            { timeout: 4000, what: `${step.clip} spoken` }).catch(() => {});
          await sleep(150);
          heard.push(...await played());
          const mine = heard.filter((p) => p.file === step.clip);
          if (mine.length >= 1) figures.spoken += 1;
          if (mine.length > 1) figures.spokenTwice += 1;
          if (mine.some((p) => p.who !== voice)) figures.spokenByOther += 1;
        } else {
          figures.spoken += 1;  // nothing to say: nothing said
          await sleep(50);
          if ((await played()).length > 0) figures.spokenTwice += 1;
        }
      }
    }
    figures.joins = await joins();
    figures.links = await links();
    return figures;
  } finally {
    await context.close();
    await app?.child.stop();
    await league?.stop();
    await game.stop();
    await proxy.close();
    rmSync(dir, { recursive: true, force: true });
  }
}

export const summary = (f) => ({
  flagsSent: f.sent, delivered: f.delivered, shown: f.shown, spoken: f.spoken, spokenTwice: f.spokenTwice,
  spokenByAnotherPage: f.spokenByOther, replaysSpoken: f.replaysSpoken, lossesShown: `${f.lossesShown}/${f.losses}`,
  latencyP50: percentile(f.latencies, 50), latencyP99: percentile(f.latencies, 99),
  noticeMs: f.noticeMs, rejoinMs: f.rejoinMs, joins: f.joins, links: f.links,
});
