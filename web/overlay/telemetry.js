// The telemetry widgets, drawn every frame from the latest HUD telemetry: the pedal trace over
// its time window, the pedal bars with wheel spin and lock-up, and the gauge with gear, speed,
// shift lights, pit limiter and the speed limit under full-course yellow or safety car.
import { byId as el, isObject } from '/shared/common.js';
import { KEY, readStoredJSON, storeSetting } from './settings.js';
import { handle } from './connection.js';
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

function onTelemetry(d) {
  sample = {
    throttle: toNumber(d.throttle), brake: toNumber(d.brake), gear: toNumber(d.gear), rpm: toNumber(d.rpm), maxRpm: toNumber(d.maxRpm),
    speedKmh: toNumber(d.speedKmh), wheelSpin: d.wheelSpin === true, brakeLock: d.brakeLock === true,
    pitLimiter: d.pitLimiter === true,
  };
}

export function drawTelemetry(now) {
  shown.throttle += (sample.throttle - shown.throttle) * 0.35;
  shown.brake += (sample.brake - shown.brake) * 0.35;
  shown.rpm += (sample.rpm - shown.rpm) * 0.35;
  shown.speed += (sample.speedKmh - shown.speed) * 0.25;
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
  drawGauge(now);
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

function drawGauge(now) {
  const C = 66, R = 62;
  const ctx = gaugeCanvas.getContext('2d');
  ctx.clearRect(0, 0, 132, 132);
  ctx.fillStyle = 'rgba(10,14,22,0.92)';
  ctx.beginPath(); ctx.arc(C, C, R, 0, Math.PI * 2); ctx.fill();

  let M;
  if (sample.maxRpm > 1000) M = sample.maxRpm;
  else { telRpmPeak = Math.max(telRpmPeak * 0.999, sample.rpm); M = telRpmPeak; }
  const low = 0.8 * M;
  const f = M > low ? clamp((shown.rpm - low) / (M - low), 0, 1) : 0;
  const lit = Math.round(f * 15);
  const flashOn = f < 0.97 || Math.floor(now / 90) % 2 === 0;
  const flag = currentFlag();
  const fcy = flag === 'fcy' || flag === 'fcy_ending';
  const blinkOn = Math.floor(now / 250) % 2 === 0;

  ctx.save();
  ctx.beginPath(); ctx.arc(C, C, R - 1, 0, Math.PI * 2); ctx.clip();
  for (let i = 0; i < 15; i++) {
    const angle = 1.18 * Math.PI + (i + 0.5) / 15 * 0.64 * Math.PI;
    const x = C + Math.cos(angle) * (R - 7), y = C + Math.sin(angle) * (R - 7);
    let colour = null;
    if (fcy) {
      if (blinkOn) colour = '#ffd400';
    } else if (i < lit && flashOn) {
      const p = (i + 1) / 15;
      colour = p <= 0.5 ? '#27e05a' : p <= 0.8 ? '#ffd400' : '#ff2f25';
    }
    ctx.shadowBlur = colour ? 7 : 0;
    ctx.shadowColor = colour || 'transparent';
    ctx.fillStyle = colour || 'rgba(255,255,255,0.10)';
    ctx.beginPath(); ctx.arc(x, y, 3.2, 0, Math.PI * 2); ctx.fill();
  }
  ctx.restore();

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
  ctx.font = `800 34px ${FONT}`;
  ctx.fillStyle = mainColour;
  ctx.fillText(main, C, 62);
  ctx.font = `700 9px ${FONT}`;
  ctx.fillStyle = 'rgba(255,255,255,0.5)';
  ctx.fillText(sub, C, 78);
  const speed = Math.round(shown.speed);
  ctx.font = `800 22px ${FONT}`;
  ctx.fillStyle = '#fff';
  ctx.fillText(String(speed), C, 100);
  ctx.font = `700 9px ${FONT}`;
  ctx.fillStyle = 'rgba(255,255,255,0.45)';
  ctx.fillText(`${Math.round(shown.speed * 0.621371)} mph`, C, 113);

  const label = `${main} ${sub} ${speed}`;
  if (label !== gaugeLabel) { gaugeLabel = label; gaugeCanvas.setAttribute('aria-label', label); }
}

function onTelWindow(d) {
  let s = Math.trunc(Number(d.seconds));
  if (!Number.isFinite(s) || s === 0) s = 6;
  telWindowSec = clamp(s, 3, 20);
  storeSetting(KEY.telWindow, String(telWindowSec));
}

// The profile's stored time window of the pedal trace.
export function restoreGraphWindow() {
  const span = readStoredJSON(KEY.telWindow);
  if (Number.isInteger(span)) telWindowSec = clamp(span, 3, 20);
}

handle('hud_telemetry', (d, msg) => { if (isObject(msg.data)) onTelemetry(d); });
handle('tel_graph_window', (d) => { if ('seconds' in d) onTelWindow(d); });
