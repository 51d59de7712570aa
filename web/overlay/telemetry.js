// The telemetry widgets, drawn from the latest HUD telemetry: the pedal trace over its time
// window, the pedal bars with wheel spin and lock-up, and the gauge with gear, speed, shift
// lights, pit limiter and the speed limit under full-course yellow or safety car. They draw only
// when something they show changes: once per message that changes a value (the eased values
// take the steps of the time since the last drawing, so they move at the same speed whatever
// the rate), while the eased values settle after the last message (every 50 ms), and at the
// moments a latch ends or a blinking light turns; once all that has settled no frame is asked
// for until the next message. The gauge is drawn again only when what it shows has changed.
// Nothing is drawn while no part can be seen (all hidden or at opacity 0).
import { byId as el, isObject } from '/shared/common.js';
import { KEY, readStoredJSON, storeSetting } from './settings.js';
import { handle, afterEach } from './connection.js';
import { TEL_PARTS, onLayoutChange } from './layout.js';
import { FONT, currentFlag, speedLimit } from './flags.js';

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const toNumber = (v) => { const n = Number(v); return Number.isFinite(n) ? n : 0; };

const graphCanvas = el('tel-graph').querySelector('canvas');
const gaugeCanvas = el('tel-gauge').querySelector('canvas');
const barThrottle = el('bar-throttle'), barBrake = el('bar-brake');
const barView = {
  throttle: { fill: barThrottle.querySelector('.bar-fill'), num: barThrottle.querySelector('.bar-num'), h: '', n: '' },
  brake: { fill: barBrake.querySelector('.bar-fill'), num: barBrake.querySelector('.bar-num'), h: '', n: '' },
};

let sample = { throttle: 0, brake: 0, gear: 0, rpm: 0, maxRpm: 0, speedKmh: 0, wheelSpin: false, brakeLock: false, pitLimiter: false };
const shown = { throttle: 0, brake: 0, speed: 0, rpm: 0 };
const telGraphHist = [];
let telWindowSec = 6;
let telRpmPeak = 6000;
let spinUntil = 0, lockUntil = 0;
let gaugeLabel = '';
let drawnFlag = '';                  // the flag and limit the gauge was drawn with

function onTelemetry(d) {
  const next = {
    throttle: toNumber(d.throttle), brake: toNumber(d.brake), gear: toNumber(d.gear), rpm: toNumber(d.rpm), maxRpm: toNumber(d.maxRpm),
    speedKmh: toNumber(d.speedKmh), wheelSpin: d.wheelSpin === true, brakeLock: d.brakeLock === true,
    pitLimiter: d.pitLimiter === true,
  };
  // The same record again (the game paused, say) changes nothing on screen.
  const same = Object.keys(next).every((k) => next[k] === sample[k]);
  sample = next;
  if (!same) wake();
}

// The easing runs in steps of a 60 Hz frame: a longer gap between two drawings counts as the
// steps it spans, so the eased values move at the same speed at any drawing rate.
const STEP_MS = 1000 / 60;
// A display frame this much early still takes the step (60 Hz frames come with some jitter).
const STEP_SLACK_MS = 2;
const MAX_STEPS = 30;
// While the values still ease and no message has come: the next drawing. Longer than the
// messages' period (30 a second), so that a drawing comes with each message, not between two.
const SETTLE_MS = 50;
// Closer than this to the sample, an eased value shows the sample itself.
const SETTLED = { throttle: 0.0005, brake: 0.0005, rpm: 0.5, speed: 0.005 };

const loop = { lastStep: null, frame: 0, timer: 0, timerAt: 0, seen: true };

const parts = TEL_PARTS.map((id) => el(id));
// A part at opacity 0 is marked faded by the layout.
const anyPartSeen = () => parts.some((p) => p.style.display !== 'none' && !p.classList.contains('faded'));

// One drawing step at `now`; returns when the widgets next change by themselves (0: while
// they ease, Infinity: not until a message).
function step(now) {
  const steps = loop.lastStep === null ? 1 : clamp(Math.round((now - loop.lastStep) / STEP_MS), 1, MAX_STEPS);
  loop.lastStep = now;
  const approach = (key, target, factor) => {
    const next = target + (shown[key] - target) * (1 - factor) ** steps;
    shown[key] = Math.abs(target - next) < SETTLED[key] ? target : next;
  };
  approach('throttle', sample.throttle, 0.35);
  approach('brake', sample.brake, 0.35);
  approach('rpm', sample.rpm, 0.35);
  approach('speed', sample.speedKmh, 0.25);
  if (!(sample.maxRpm > 1000)) {
    telRpmPeak = Math.max(telRpmPeak * 0.999 ** steps, sample.rpm);
  }
  return drawTelemetry(now);
}

// Draws the three parts from the eased values at `now`; returns when they next change by
// themselves, as step() does.
function drawTelemetry(now) {
  if (sample.wheelSpin) spinUntil = now + 160;
  if (sample.brakeLock) lockUntil = now + 160;
  const spinning = now < spinUntil, locking = now < lockUntil;

  telGraphHist.push({ t: now, throttle: shown.throttle, brake: shown.brake, spinning, locking });
  const oldest = now - telWindowSec * 1000 - 200;
  let drop = 0;
  while (drop < telGraphHist.length && telGraphHist[drop].t < oldest) drop++;
  if (drop) telGraphHist.splice(0, drop);

  drawGraph(now);
  drawPedalBars(spinning, locking);
  const blink = drawGauge(now);

  const easing = shown.throttle !== sample.throttle || shown.brake !== sample.brake
    || shown.rpm !== sample.rpm || shown.speed !== sample.speedKmh || telGraphHist.length < 2;
  if (easing) return 0;
  let next = blink;
  if (spinning && !sample.wheelSpin) next = Math.min(next, spinUntil);
  if (locking && !sample.brakeLock) next = Math.min(next, lockUntil);
  return next;
}

function onFrame(now) {
  loop.frame = 0;
  if (!anyPartSeen()) { rest(); return; }
  if (loop.lastStep !== null && now - loop.lastStep < STEP_MS - STEP_SLACK_MS) {
    // A display faster than 60 Hz: this frame is skipped.
    loop.frame = requestAnimationFrame(onFrame);
    return;
  }
  let next;
  try { next = step(now); } catch { next = Infinity; /* drawn again on the next message */ }
  if (next === 0) {
    // Still easing: the next message draws the next step, or this timer when none comes.
    wakeAt(now + SETTLE_MS);
  } else {
    // Settled: the next frame comes with a message, or at the next change of its own.
    loop.lastStep = null;
    if (Number.isFinite(next)) wakeAt(next);
  }
}

function wakeAt(at) {
  const delay = Math.max(0, at - performance.now());
  if (loop.timer !== 0 && loop.timerAt <= at) return;
  clearTimeout(loop.timer);
  loop.timerAt = at;
  loop.timer = setTimeout(() => { loop.timer = 0; wake(); }, delay);
}

// Draws everything again in the next display frame, the gauge too (the web font has come).
export function redraw() {
  gaugeDrawn = '';
  wake();
}

// Asks for a drawing step in the next display frame (one for any number of calls before it).
export function wake() {
  if (loop.frame !== 0) return;
  clearTimeout(loop.timer);
  loop.timer = 0;
  if (!anyPartSeen()) { rest(); return; }
  loop.frame = requestAnimationFrame(onFrame);
}

// No part can be seen: nothing is drawn until one can. The trace starts afresh then, with no
// line across the time it was not drawn.
function rest() {
  loop.seen = false;
  loop.lastStep = null;
  telGraphHist.length = 0;
}

// A part can be seen again (shown, made opaque, edit mode, another profile): drawn at once.
function lookAgain() {
  if (loop.seen || !anyPartSeen()) return;
  loop.seen = true;
  redraw();
}

function drawGraph(now) {
  const W = 340, H = 132;
  const ctx = graphCanvas.getContext('2d');
  ctx.clearRect(0, 0, W, H);
  ctx.fillStyle = 'rgba(255,255,255,0.06)';
  for (const f of [0.25, 0.5, 0.75]) ctx.fillRect(0, Math.round(H * f), W, 1);
  if (telGraphHist.length < 2) return;
  const span = telWindowSec * 1000;
  const xOf = (t) => W - (now - t) / span * W;
  const yOf = (v) => H - v * 128 - 2;
  ctx.lineWidth = 2.2;
  ctx.lineJoin = 'round';
  ctx.lineCap = 'round';
  // Consecutive segments of one colour go into one path: a few strokes per frame, not hundreds.
  const trace = (value, colour) => {
    let current = null;
    for (let i = 1; i < telGraphHist.length; i++) {
      const a = telGraphHist[i - 1], b = telGraphHist[i];
      const xb = xOf(b.t);
      if (xb < -2) continue;
      const c = colour(b);
      if (c !== current) {
        if (current !== null) ctx.stroke();
        current = c;
        ctx.strokeStyle = c;
        ctx.beginPath();
        ctx.moveTo(xOf(a.t), yOf(value(a)));
      }
      ctx.lineTo(xb, yOf(value(b)));
    }
    if (current !== null) ctx.stroke();
  };
  trace((s) => s.throttle, (s) => (s.spinning ? '#b06bff' : '#22e55a'));
  trace((s) => s.brake, (s) => (s.locking ? '#ffd400' : '#ff3b2f'));

  // Trail braking: both pedals pressed together, drawn at the lighter of the two.
  ctx.strokeStyle = '#ffd400';
  ctx.lineWidth = 2.4;
  ctx.beginPath();
  let open = false;
  for (const s of telGraphHist) {
    const x = xOf(s.t);
    if (s.throttle > 0.06 && s.brake > 0.06 && x >= -2) {
      const y = yOf(Math.min(s.throttle, s.brake));
      if (open) ctx.lineTo(x, y); else ctx.moveTo(x, y);
      open = true;
    } else {
      open = false;
    }
  }
  ctx.stroke();
}

function setBar(view, value) {
  const height = (value * 100) + '%';
  const number = String(Math.round(value * 100));
  if (height !== view.h) { view.fill.style.height = height; view.h = height; }
  if (number !== view.n) { view.num.textContent = number; view.n = number; }
}

function drawPedalBars(spinning, locking) {
  setBar(barView.throttle, shown.throttle);
  setBar(barView.brake, shown.brake);
  if (barThrottle.classList.contains('spinning') !== spinning) barThrottle.classList.toggle('spinning', spinning);
  if (barBrake.classList.contains('locking') !== locking) barBrake.classList.toggle('locking', locking);
}

// The shift lights as they are lit, one picture per look (at most a few dozen): their glow is
// the costly part of a drawing, made once for each look instead of on every drawing.
const GAUGE = { C: 66, R: 62, SIZE: 132 };
const lightRings = new Map();

function lightRing(key, colourOf) {
  let ring = lightRings.get(key);
  if (ring) return ring;
  const { C, R, SIZE } = GAUGE;
  ring = document.createElement('canvas');
  ring.width = SIZE;
  ring.height = SIZE;
  const ctx = ring.getContext('2d');
  ctx.beginPath(); ctx.arc(C, C, R - 1, 0, Math.PI * 2); ctx.clip();
  for (let i = 0; i < 15; i++) {
    const angle = 1.18 * Math.PI + (i + 0.5) / 15 * 0.64 * Math.PI;
    const x = C + Math.cos(angle) * (R - 7), y = C + Math.sin(angle) * (R - 7);
    const colour = colourOf(i);
    ctx.shadowBlur = colour ? 7 : 0;
    ctx.shadowColor = colour || 'transparent';
    ctx.fillStyle = colour || 'rgba(255,255,255,0.10)';
    ctx.beginPath(); ctx.arc(x, y, 3.2, 0, Math.PI * 2); ctx.fill();
  }
  lightRings.set(key, ring);
  return ring;
}

let gaugeDrawn = '';  // what the gauge shows, as last drawn

function drawGauge(now) {
  const { C, R, SIZE } = GAUGE;
  // The fall-back peak sinks in step().
  const M = sample.maxRpm > 1000 ? sample.maxRpm : telRpmPeak;
  const low = 0.8 * M;
  const f = M > low ? clamp((shown.rpm - low) / (M - low), 0, 1) : 0;
  const lit = Math.round(f * 15);
  const flashOn = f < 0.97 || Math.floor(now / 90) % 2 === 0;
  const flag = currentFlag();
  drawnFlag = `${flag}|${speedLimit()}`;
  const fcy = flag === 'fcy' || flag === 'fcy_ending';
  const blinkOn = Math.floor(now / 250) % 2 === 0;

  let main, mainColour, sub;
  if (fcy || flag === 'sc') {
    const limit = flag === 'sc' ? 80 : speedLimit();
    const over = shown.speed - limit;
    main = String(limit);
    mainColour = over >= 20 ? '#ff2f25' : over > 0 ? '#ffd400' : '#27e05a';
    sub = 'LIMIT';
  } else {
    const gear = Math.trunc(sample.gear);
    main = gear < 0 ? 'R' : gear === 0 ? 'N' : String(gear);
    mainColour = '#fff';
    sub = 'kph';
  }
  const speed = Math.round(shown.speed);
  const mph = Math.round(shown.speed * 0.621371);
  const ringKey = fcy ? (blinkOn ? 'fcy on' : 'fcy off') : flashOn ? `lit ${lit}` : 'flash off';
  // When the lights next turn by themselves: the yellow blink, or the flash at the redline.
  const next = fcy ? (Math.floor(now / 250) + 1) * 250 : f >= 0.97 && lit > 0 ? (Math.floor(now / 90) + 1) * 90 : Infinity;
  const look = `${ringKey}|${sample.pitLimiter}|${main}|${mainColour}|${sub}|${speed}|${mph}`;
  if (look === gaugeDrawn) return next;
  gaugeDrawn = look;

  const ctx = gaugeCanvas.getContext('2d');
  ctx.clearRect(0, 0, SIZE, SIZE);
  ctx.fillStyle = 'rgba(10,14,22,0.92)';
  ctx.beginPath(); ctx.arc(C, C, R, 0, Math.PI * 2); ctx.fill();
  ctx.drawImage(lightRing(ringKey, (i) => {
    if (fcy) return blinkOn ? '#ffd400' : null;
    if (i >= lit || !flashOn) return null;
    const p = (i + 1) / 15;
    return p <= 0.5 ? '#27e05a' : p <= 0.8 ? '#ffd400' : '#ff2f25';
  }), 0, 0);

  ctx.save();
  ctx.beginPath(); ctx.arc(C, C, R, 0, Math.PI * 2);
  if (sample.pitLimiter) {
    ctx.lineWidth = 3; ctx.strokeStyle = '#ffd400'; ctx.shadowColor = '#ffd400'; ctx.shadowBlur = 8;
  } else {
    ctx.lineWidth = 2; ctx.strokeStyle = 'rgba(255,255,255,0.12)';
  }
  ctx.stroke();
  ctx.restore();

  ctx.textAlign = 'center';
  ctx.textBaseline = 'alphabetic';
  ctx.font = `800 34px ${FONT}`;
  ctx.fillStyle = mainColour;
  ctx.fillText(main, C, 62);
  ctx.font = `700 9px ${FONT}`;
  ctx.fillStyle = 'rgba(255,255,255,0.5)';
  ctx.fillText(sub, C, 78);
  ctx.font = `800 22px ${FONT}`;
  ctx.fillStyle = '#fff';
  ctx.fillText(String(speed), C, 100);
  ctx.font = `700 9px ${FONT}`;
  ctx.fillStyle = 'rgba(255,255,255,0.45)';
  ctx.fillText(`${mph} mph`, C, 113);

  const label = `${main} ${sub} ${speed}`;
  if (label !== gaugeLabel) { gaugeLabel = label; gaugeCanvas.setAttribute('aria-label', label); }
  return next;
}

function onTelWindow(d) {
  let s = Math.trunc(Number(d.seconds));
  if (!Number.isFinite(s) || s === 0) s = 6;
  telWindowSec = clamp(s, 3, 20);
  storeSetting(KEY.telWindow, String(telWindowSec));
  wake();
}

// The profile's stored time window of the pedal trace (6 s when it stores none).
export function restoreGraphWindow() {
  const span = readStoredJSON(KEY.telWindow);
  telWindowSec = Number.isInteger(span) ? clamp(span, 3, 20) : 6;
  wake();
}

handle('hud_telemetry', (d, msg) => { if (isObject(msg.data)) onTelemetry(d); });
handle('tel_graph_window', (d) => { if ('seconds' in d) onTelWindow(d); });
// The gauge shows the limit under full-course yellow and safety car: a flag, a session's end or
// the qualifying flag (from a race state) may change it.
afterEach(() => { if (`${currentFlag()}|${speedLimit()}` !== drawnFlag) wake(); });
afterEach(lookAgain);
onLayoutChange(lookAgain);
