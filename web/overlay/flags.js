// Race control's flags on the two LED flag panels: the picture of each flag, drawn dot by dot,
// and the full-course-yellow countdown, shown as the flag state decides (race control's flags,
// the driver's own flag during qualifying); the call-outs, spoken when the application names
// this page the voice (no control page is connected); and the race state and driver name the
// page has heard.
import { byId as el, storedVolume } from '/shared/common.js';
import { flagState } from '/shared/flag-state.js';
import { calloutQueue } from '/shared/callout-queue.js';
import { FLAG_PANELS } from './layout.js';
import { handle } from './connection.js';
import { setPulsing } from '/shared/pulse.js';

export const FONT = '"Plus Jakarta Sans", system-ui, sans-serif';
const MATRIX = 17, SURFACE = 280, BEZEL = 20;
export const PITCH = Math.floor((SURFACE - 2 * BEZEL) / MATRIX);   // 14
const DOT_R = Math.round(PITCH * 0.38);                              // 5
const GRID_ORIGIN = (SURFACE - (MATRIX - 1) * PITCH) / 2;             // 28
const UNLIT = '#0d0d0d';

// The picture of each flag the panels can draw: which dots light in which colour, the centre
// label and whether the panels pulse. Any other flag draws every dot unlit.
const YELLOW = { dots: 'border', colour: '#FFD700', pulse: true };
const LOOKS = {
  fcy: { ...YELLOW, label: 'FCY' }, fcy_ending: { ...YELLOW, label: 'FCY' },
  sc: { ...YELLOW, label: 'SC' }, sc_ending: { ...YELLOW, label: 'SC' }, sc_overtake: { ...YELLOW, label: 'SC' },
  red: { dots: 'all', colour: '#FF2800' }, red_ending: { dots: 'all', colour: '#FF2800' },
  green: { dots: 'all', colour: '#00D42A' },
  checkered: { dots: 'checkered' },
};
const lookOf = (flag) => (Object.hasOwn(LOOKS, flag) ? LOOKS[flag] : { dots: 'none' });

const panels = FLAG_PANELS.map((id) => el(id));
const panelCanvases = panels.map((p) => p.querySelector('canvas'));

// The picture on the panels and the full-course-yellow countdown; what to show comes from the
// flag state. Its calls sound here only while this page is the voice, at the control page's
// master volume.
const drawing = { drawn: '', countdown: 0, delayTimer: null, tickTimer: null };
const voice = calloutQueue({ volume: storedVolume });
const flags = flagState({
  show: (flag) => { stopCountdown(); drawFlag(flag); },
  freshFcy: () => startFcyCountdown(),
  call: (clip, topic) => voice.callOut(clip, topic),
});

export function currentFlag() { return flags.current(); }
export function speedLimit() { return flags.speedLimit(); }
export function banner() { return flags.banner(); }
export function fastLaneOpen(cls) { return flags.fastLaneOpen(cls); }
export function inRaceSession() { return flags.inRaceSession(); }
// The latest race state (null before the first) and the driver's car in it.
export function latestState() { return flags.latestState(); }
export function myCar() { return flags.myCar(); }

function dotColour(look, r, c) {
  switch (look.dots) {
    case 'border': return r <= 1 || r >= MATRIX - 2 || c <= 1 || c >= MATRIX - 2 ? look.colour : null;
    case 'all': return look.colour;
    case 'checkered': return (Math.floor(r / 2) + Math.floor(c / 2)) % 2 === 1 ? '#FFFFFF' : '#1A1A1A';
    default: return null;
  }
}

function rgba(hex, alpha) {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${alpha})`;
}

// One LED: unlit, or lit in `colour` with its glow.
export function drawDot(ctx, x, y, colour) {
  if (!colour) {
    ctx.fillStyle = UNLIT;
    ctx.beginPath(); ctx.arc(x, y, DOT_R, 0, Math.PI * 2); ctx.fill();
    return;
  }
  const glowR = DOT_R * 3;
  const glow = ctx.createRadialGradient(x, y, 0, x, y, glowR);
  glow.addColorStop(0, rgba(colour, 0.9));
  glow.addColorStop(0.42, rgba(colour, 0.35));
  glow.addColorStop(1, rgba(colour, 0));
  ctx.fillStyle = glow;
  ctx.beginPath(); ctx.arc(x, y, glowR, 0, Math.PI * 2); ctx.fill();
  ctx.fillStyle = colour;
  ctx.beginPath(); ctx.arc(x, y, DOT_R, 0, Math.PI * 2); ctx.fill();
  ctx.fillStyle = 'rgba(255,255,255,0.6)';
  ctx.beginPath(); ctx.arc(x - 1.4, y - 1.4, DOT_R * 0.38, 0, Math.PI * 2); ctx.fill();
}

// Paints the picture of `flag` on both panels (the first is drawn, the second copies it).
function paintFlag(flag) {
  drawing.drawn = flag;
  const look = lookOf(flag);
  const [main, mirror] = panelCanvases;
  const ctx = main.getContext('2d');
  ctx.clearRect(0, 0, SURFACE, SURFACE);
  for (let r = 0; r < MATRIX; r++)
    for (let c = 0; c < MATRIX; c++)
      drawDot(ctx, GRID_ORIGIN + PITCH * c, GRID_ORIGIN + PITCH * r, dotColour(look, r, c));
  let label = look.label ?? null;
  if (label !== null && drawing.countdown > 0) label = String(drawing.countdown);
  if (label !== null) {
    ctx.save();
    ctx.font = `bold ${label.length <= 2 ? 82 : 62}px ${FONT}`;
    ctx.fillStyle = '#fff';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.shadowColor = 'rgba(255,255,255,0.75)';
    ctx.shadowBlur = 14;
    ctx.fillText(label, SURFACE / 2, SURFACE / 2);
    ctx.restore();
  }
  const copy = mirror.getContext('2d');
  copy.clearRect(0, 0, SURFACE, SURFACE);
  copy.drawImage(main, 0, 0);
  for (const p of panels) {
    p.dataset.flag = flag;
    p.dataset.label = label ?? '';
  }
}

// Paints the panels' picture again (once the web font has loaded, say).
export function repaintFlag() { paintFlag(drawing.drawn); }

// The panels' pulse; a panel at opacity 0 is faded and seen by no one.
const PULSE = { periodMs: 900, low: 0.55, seen: (canvas) => !canvas.parentElement?.classList.contains('faded') };

export function drawFlag(flag) {
  const pulse = lookOf(flag).pulse === true;
  for (const c of panelCanvases) setPulsing(c, pulse ? PULSE : null);
  paintFlag(flag);
}

function stopCountdown() {
  clearTimeout(drawing.delayTimer);
  clearInterval(drawing.tickTimer);
  drawing.delayTimer = drawing.tickTimer = null;
  drawing.countdown = 0;
}

function startFcyCountdown() {
  stopCountdown();
  drawFlag('green');
  drawing.delayTimer = setTimeout(() => {
    drawing.delayTimer = null;
    drawing.countdown = 5;
    drawFlag('fcy');
    drawing.tickTimer = setInterval(() => {
      drawing.countdown = Math.max(0, drawing.countdown - 1);
      if (drawing.countdown === 0) { clearInterval(drawing.tickTimer); drawing.tickTimer = null; }
      paintFlag(drawing.drawn);
    }, 1000);
  }, 2000);
}

handle('state', (d, msg) => flags.onState(msg.data));
handle('flag', (d, msg) => flags.onFlag(d, msg.replay === true));
handle('session_info', (d) => flags.onSessionInfo(d));
handle('qual_session', (d, msg) => flags.onQualSession(d, msg.replay === true));
handle('player_info', (d) => flags.onPlayerInfo(d));
handle('voice', (d) => voice.setVoice(d.voice === true));
