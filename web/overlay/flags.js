// Race control's flags on the two LED flag panels: the flag table, the flag state machine with
// its clips and the full-course-yellow countdown, the driver's own flag during qualifying, and
// the race state and driver name the page has heard. The panels are drawn dot by dot.
import { byId as el, isObject, classKey, carsOf, playerCar } from '/shared/common.js';
import { FLAG_PANELS } from './layout.js';
import { handle } from './connection.js';
import { setPulsing } from './pulse.js';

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

// What applying a race-control flag does: the picture drawn on the panels, the clip, the
// safety-car call-out shown in the bars, and whether a fresh full-course yellow first shows
// green for 2 s and counts down. A flag not listed draws itself (all dots unlit), silently.
const FLAG_RULES = {
  green: { draw: 'green', clip: 'GREENFLAG.mp3' },
  fcy: { draw: 'fcy', clip: 'FCYSTART.mp3', countdown: true },
  fcy_ending: { draw: 'fcy_ending', clip: 'FCYENDING.mp3' },
  ready_for_green: { draw: 'fcy', clip: 'MAKEREADYFORGOINGGREEN.mp3' },
  sc: { draw: 'sc', clip: 'SCDEPLOYED.mp3' },
  sc_inlap: { draw: 'sc', clip: 'SCINLAP.mp3', banner: 'SC IN THIS LAP' },
  sc_pace: { draw: 'sc', clip: 'SCPACE.mp3' },
  sc_catch: { draw: 'sc', clip: 'CATCHSC.mp3', banner: 'CATCH SC' },
};
const ruleOf = (flag) => (Object.hasOwn(FLAG_RULES, flag) ? FLAG_RULES[flag] : { draw: flag });
// The fast-lane flags touch nothing above: they open or close one class's pit fast lane.
const FAST_LANES = {
  fastlane_hyper: { cls: 'hyper', clip: 'HYPERFLOPEN.mp3' },
  fastlane_gt3: { cls: 'gt3', clip: 'GT3FLOPEN.mp3' },
};
const QUAL_OPEN_CLIPS = {
  hyper: { qualifying: 'HYPERQOPEN.mp3', hyperpole: 'HYPERHOPEN.mp3' },
  gt3: { qualifying: 'GT3QOPEN.mp3', hyperpole: 'GT3HOPEN.mp3' },
};
const QUAL_CLOSE_CLIPS = { hyper: 'HYPERQCLOSED.mp3', gt3: 'GT3QCLOSED.mp3' };

const panels = FLAG_PANELS.map((id) => el(id));
const panelCanvases = panels.map((p) => p.querySelector('canvas'));

// The whole flag display: changed only by the message handlers below and the countdown.
const flags = {
  current: '',              // the flag last applied; the gauge reads it
  drawn: '',                // the picture on the panels
  countdown: 0,             // 5 to 1 while the panels count down, else 0
  delayTimer: null, tickTimer: null,
  speedLimit: 60,           // km/h under full-course yellow; the gauge reads it
  banner: '',               // the safety-car call-out in the bars, '' for none
  fastLaneOpen: { gt3: false, hyper: false },
  activeQualName: '',       // the qualifying session announced last, for its closing clip
  // The driver's own flag during qualifying; race control's cautions hold it until green.
  qual: { active: false, flag: 'red', prevName: '', pendingCheckered: null, myTop10: false, caution: false },
};
let raceState = null;
let playerName = '';

export function currentFlag() { return flags.current; }
export function speedLimit() { return flags.speedLimit; }
export function banner() { return flags.banner; }
export function fastLaneOpen(cls) { return flags.fastLaneOpen[cls] === true; }
// The latest race state (null before the first) and the driver's car in it.
export function latestState() { return raceState; }
export function myCar() { return playerCar(raceState, playerName); }

function playClip(file) {
  try {
    const audio = new Audio('/audio/' + file);
    audio.volume = 1;
    const started = audio.play();
    if (started && typeof started.catch === 'function') started.catch(() => {});
  } catch { /* no audio: the call-out is skipped */ }
}

export function sessionType(state) {
  const t = state && isObject(state.session) ? Number(state.session.sessionType) : 0;
  return Number.isFinite(t) ? t : 0;
}
export const isQualifyingType = (t) => t >= 5 && t <= 8;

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
  flags.drawn = flag;
  const look = lookOf(flag);
  const [main, mirror] = panelCanvases;
  const ctx = main.getContext('2d');
  ctx.clearRect(0, 0, SURFACE, SURFACE);
  for (let r = 0; r < MATRIX; r++)
    for (let c = 0; c < MATRIX; c++)
      drawDot(ctx, GRID_ORIGIN + PITCH * c, GRID_ORIGIN + PITCH * r, dotColour(look, r, c));
  let label = look.label ?? null;
  if (label !== null && flags.countdown > 0) label = String(flags.countdown);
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
export function repaintFlag() { paintFlag(flags.drawn); }

export function drawFlag(flag) {
  for (const c of panelCanvases) setPulsing(c, lookOf(flag).pulse === true);
  paintFlag(flag);
}

function stopCountdown() {
  clearTimeout(flags.delayTimer);
  clearInterval(flags.tickTimer);
  flags.delayTimer = flags.tickTimer = null;
  flags.countdown = 0;
}

function startFcyCountdown() {
  stopCountdown();
  drawFlag('green');
  flags.delayTimer = setTimeout(() => {
    flags.delayTimer = null;
    flags.countdown = 5;
    drawFlag('fcy');
    flags.tickTimer = setInterval(() => {
      flags.countdown = Math.max(0, flags.countdown - 1);
      if (flags.countdown === 0) { clearInterval(flags.tickTimer); flags.tickTimer = null; }
      paintFlag(flags.drawn);
    }, 1000);
  }, 2000);
}

function onFlag(d) {
  const next = typeof d.flag === 'string' && d.flag !== '' ? d.flag : 'green';
  const limit = Number(d.speedLimit);
  if (limit > 0) flags.speedLimit = limit;

  if (Object.hasOwn(FAST_LANES, next)) {
    const lane = FAST_LANES[next];
    flags.fastLaneOpen[lane.cls] = d.open === true;
    if (d.open === true) playClip(lane.clip);
    return;
  }
  const qual = flags.qual;
  if (qual.active) {
    if (next === 'green') {
      playClip(FLAG_RULES.green.clip);
      qual.caution = false;
      flags.banner = '';
      flags.current = '';
      applyQualFlag(qual.flag);
      return;
    }
    qual.caution = true;
  }
  if (next === flags.current) return;

  const previous = flags.current;
  const rule = ruleOf(next);
  flags.current = next;
  if (rule.clip) playClip(rule.clip);
  flags.banner = rule.banner ?? '';
  // A full-course yellow straight after its own ending is no fresh one: no countdown.
  if (rule.countdown && previous !== 'fcy_ending') {
    startFcyCountdown();
  } else {
    stopCountdown();
    drawFlag(rule.draw);
  }
}

function onSessionInfo(d) {
  if (typeof d.name === 'string' && d.name !== '') return;
  flags.current = 'green';
  flags.banner = '';
  stopCountdown();
  drawFlag('green');
}

function onQualSession(d) {
  const name = typeof d.name === 'string' ? d.name : '';
  const duration = Number(d.durationSecs) || 0;
  if (name !== '' && duration > 0) {
    flags.activeQualName = name;
    const key = classKey(name);
    if (key) playClip(QUAL_OPEN_CLIPS[key][name.toLowerCase().includes('hyperpole') ? 'hyperpole' : 'qualifying']);
    return;
  }
  if (flags.activeQualName !== '') {
    const key = classKey(flags.activeQualName);
    if (key) playClip(QUAL_CLOSE_CLIPS[key]);
  }
  flags.activeQualName = '';
}

function inClassTop10(state, key) {
  const me = playerCar(state, playerName);
  if (!key || !me) return false;
  const pos = (c) => (Number(c.position) > 0 ? Number(c.position) : 9999);
  const ranked = carsOf(state).filter((c) => classKey(c.vehicleClass) === key).sort((a, b) => pos(a) - pos(b));
  return ranked.slice(0, 10).includes(me);
}

function applyQualFlag(q) {
  if (flags.qual.caution || q === flags.current) return;
  flags.current = q;
  stopCountdown();
  drawFlag(q);
}

function onState(state) {
  raceState = isObject(state) ? state : null;
  const qual = flags.qual;
  if (!isQualifyingType(sessionType(raceState))) {
    qual.active = false;
    qual.prevName = '';
    qual.pendingCheckered = null;
    return;
  }
  qual.active = true;
  const name = typeof raceState.qualSessionName === 'string' ? raceState.qualSessionName : '';
  const sessionClass = classKey(name);
  const hyperpole = name.toLowerCase().includes('hyperpole');
  const me = playerCar(raceState, playerName);
  const myClass = me ? classKey(me.vehicleClass) : null;
  if (name !== '' && name !== qual.prevName) {
    qual.pendingCheckered = null;
    if (hyperpole) qual.myTop10 = inClassTop10(raceState, myClass);
  } else if (name === '' && qual.prevName !== '') {
    qual.pendingCheckered = classKey(qual.prevName);
  }
  qual.prevName = name;
  if (name !== '') qual.flag = sessionClass === myClass && !(hyperpole && !qual.myTop10) ? 'green' : 'red';
  else qual.flag = qual.pendingCheckered !== null && qual.pendingCheckered === myClass ? 'checkered' : 'red';
  applyQualFlag(qual.flag);
}

handle('state', (d, msg) => onState(msg.data));
handle('flag', (d) => onFlag(d));
handle('session_info', (d) => onSessionInfo(d));
handle('qual_session', (d) => onQualSession(d));
handle('player_info', (d) => { playerName = typeof d.driverName === 'string' ? d.driverName : ''; });
