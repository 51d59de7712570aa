// The sign-up checklist: the checks a session must pass before a run may start, the game's
// session settings they read (asked for every 3 s while the sign-up is active and the car is not
// out driving), whether all are green, and the snapshots of checklist and session that a run keeps.
import { byId as $, isObject, text, num, isNum, classLabel, carsOf, playerCar, setText } from '/shared/common.js';
import { raceState, sessionTypeLabel } from '../status-bar.js';
import { loginName } from '../login.js';
import { detectedDriverName } from '../session.js';
import { lockedClass } from './runs.js';
import { redraw } from './state.js';

const GRIP_LABELS = ['Green', 'Low', 'Medium', 'High', 'Saturated'];
const CLOUD_LABELS = ['Clear', 'Light Clouds', 'Partially Cloudy', 'Mostly Cloudy', 'Overcast', 'Cloudy & Drizzle',
  'Cloudy & Light Rain', 'Overcast & Light Rain', 'Overcast & Rain', 'Overcast & Heavy Rain', 'Overcast & Storm'];
const SETTINGS_HOLDERS = ['sessions', 'options', 'garageValues', 'settings', 'sessionSettings', 'values', 'data'];
const SU_POLL_MS = 3000;
const STILL_KMH = 1;  // slower than this the car stands

const SNAPSHOT_RULES = {
  tireUsage: 'SESSSET_Tire_Wear', fuelUsage: 'SESSSET_Fuel_Usage', damage: 'SESSSET_Damage_Multi',
  tyreWarmers: 'SESSSET_tire_warmers', timeScale: 'SESSSET_race_timescale', trackLimits: 'SESSSET_cut_rules',
  realRoad: 'SESSSET_qual1_realroad_wet', realRoadTimeScale: 'SESSSET_realroad_timescale_qualify',
};

const checklist = { settings: null, asking: false, drawn: false, rows: [], ready: false, pollTimer: 0, checkingTimer: 0 };
const checkButton = $('su-check');

// Every check green at the last evaluation.
export function isReady() { return checklist.ready; }

function timeOfDayText(seconds) {
  const s = Math.round(num(seconds));
  const h = ((Math.floor(s / 3600) % 24) + 24) % 24;
  const m = Math.floor((s % 3600 + 3600) % 3600 / 60);
  return String(h).padStart(2, '0') + ':' + String(m).padStart(2, '0');
}

function tableLabel(labels, v) { return Number.isInteger(v) && v >= 0 && v < labels.length ? labels[v] : null; }
// A number the tables do not name, after its word ("level 7"); no number at all is unknown.
function numbered(word, v) { return isNum(v) ? word + v : '—'; }
function isSessionType(v) { return Number.isInteger(v) && v >= 0 && v <= 13; }

// The driver's car in a race state: once the game has named the driver, the car of that name,
// else the car marked as the player. A race state from the relay marks race control's own car as
// the player, and may not hold the driver's car at all.
export function driverCar(state) {
  const name = detectedDriverName();
  if (name === '') return playerCar(state);
  return carsOf(state).find((c) => c.driverName === name) ?? null;
}

// The record of the marked player's car, only when that car is the driver's (in a relay's race
// state it is race control's).
export function playerRecord(state) {
  if (!isObject(state) || !isObject(state.player)) return null;
  const name = detectedDriverName();
  if (name === '') return state.player;
  const marked = playerCar(state);
  return marked !== null && marked.driverName === name ? state.player : null;
}

// A session setting: the first holder object that has it, else a top-level member.
function findSetting(settings, key) {
  if (!isObject(settings)) return undefined;
  for (const holder of SETTINGS_HOLDERS) {
    const h = settings[holder];
    if (isObject(h) && Object.prototype.hasOwnProperty.call(h, key)) return h[key];
  }
  return Object.prototype.hasOwnProperty.call(settings, key) ? settings[key] : undefined;
}

function valueText(v) { return typeof v === 'string' ? v : JSON.stringify(v); }

// The shown label of a setting's raw value, or null when it has none.
function settingLabel(raw) {
  if (raw === undefined || raw === null) return null;
  if (!isObject(raw)) return valueText(raw);
  const present = (name) => Object.prototype.hasOwnProperty.call(raw, name) && raw[name] !== undefined && raw[name] !== null;
  if (present('stringValue') && valueText(raw.stringValue) !== '') return valueText(raw.stringValue);
  if (present('currentValue')) return valueText(raw.currentValue);
  if (present('value')) return valueText(raw.value);
  return JSON.stringify(raw);
}

// Evaluated results: { passed, unknown, value }.
const unknownResult = () => ({ passed: false, unknown: true, value: '—' });
const result = (passed, value) => ({ passed, unknown: false, value });

function gameDriverName(car) {
  const fromCar = car ? text(car.driverName).trim() : '';
  return fromCar || detectedDriverName().trim();
}

const SU_CHECKS = [
  { section: 'General', label: 'Driver Name', want: 'must match your login name', rule: (c) => {
    const login = loginName().trim();
    const game = gameDriverName(c.car);
    if (login === '' || game === '') return { passed: false, unknown: true, value: game || '—' };
    return result(login.toLowerCase() === game.toLowerCase(), game);
  } },
  { section: 'General', label: 'Track', want: 'Imola', needsState: true, rule: (c) => {
    const track = text(c.session.trackName);
    const t = track.toLowerCase();
    return result(t.includes('imola') || t.includes('enzo e dino'), track || '—');
  } },
  { section: 'General', label: 'Car Class', want: 'LMGT3 (GT3) or Hypercar (HYPER)', needsState: true, rule: (c) => {
    const cls = c.car ? text(c.car.vehicleClass) : '';
    if (cls === '') return unknownResult();
    const label = classLabel(cls);
    const upper = cls.toUpperCase();
    const allowed = ['GT3', 'HYPER', 'LMH', 'LMDH', 'GTP'].some((t) => upper.includes(t));
    const locked = lockedClass();
    if (locked !== '' && label !== locked) return result(false, label + ' — locked to ' + locked);
    return result(allowed, label);
  } },
  { section: 'General', label: 'Qualifying Session', want: 'must be a Qualifying session', needsState: true, rule: (c) => {
    const type = c.session.sessionType;
    return result(Number.isInteger(type) && type >= 5 && type <= 8, isSessionType(type) ? sessionTypeLabel(type) : numbered('Type ', type));
  } },
  { section: 'Difficulty', label: 'Damage Simulation', want: '100% (Realistic)', key: 'SESSSET_Damage_Multi', token: '100%' },
  { section: 'Difficulty', label: 'Tire Wear', want: 'Realistic', key: 'SESSSET_Tire_Wear', token: 'realistic' },
  { section: 'Difficulty', label: 'Tyre Warmers', want: 'Off', key: 'SESSSET_tire_warmers', token: 'off' },
  { section: 'Difficulty', label: 'Fuel Usage', want: 'Realistic', key: 'SESSSET_Fuel_Usage', token: 'realistic' },
  { section: 'Session', label: 'Start Time', want: '14:00 (2 PM)', needsState: true, rule: (c) => {
    const tod = num(c.session.timeOfDay);
    return result(Math.abs(tod / 3600 - 14) < 0.5, timeOfDayText(tod));
  } },
  { section: 'Session', label: 'Qualifying Starting Grip', want: 'Saturated', needsState: true, rule: (c) => {
    const grip = c.session.trackGripLevel;
    return result(grip === 4, tableLabel(GRIP_LABELS, grip) ?? numbered('level ', grip));
  } },
  { section: 'Session', label: 'RealRoad Wet', want: 'Dry', key: 'SESSSET_qual1_realroad_wet', token: 'dry' },
  { section: 'Session', label: 'Real Road Time Scale', want: 'Static', key: 'SESSSET_realroad_timescale_qualify', token: 'static' },
  { section: 'Weather', label: 'Sky', want: 'Clear', needsState: true, rule: (c) => {
    const cloud = c.session.cloudCoverage;
    return result(cloud === 0, tableLabel(CLOUD_LABELS, cloud) ?? numbered('coverage ', cloud));
  } },
  { section: 'Weather', label: 'Temperature', want: '25 °C', needsState: true, rule: (c) => {
    const t = Math.round(num(c.session.ambientTemp));
    return result(t === 25, `${t} °C`);
  } },
  { section: 'Advanced', label: 'Time Scale', want: 'None', key: 'SESSSET_race_timescale', token: 'none' },
  { section: 'Advanced', label: 'Track Limit Rules', want: 'Strict', key: 'SESSSET_cut_rules', token: 'strict' },
  { section: 'In-Game', label: 'Medium Tyres', want: 'Medium compound', needsState: true, needsPlayer: true, rule: (c) =>
    result(c.player.tireCompoundType === 1, text(c.player.tireCompound) || '—') },
  { section: 'In-Game', label: 'New Tires No Wear', want: 'fresh tyres', needsState: true, needsPlayer: true, rule: (c) => {
    const tread = isNum(c.player.minTireTread) ? c.player.minTireTread : 1;
    return result(tread >= 0.9999, (tread * 100).toFixed(1) + '% tread');
  } },
];

function evaluateCheck(check, ctx) {
  if (check.key) {
    const label = settingLabel(findSetting(checklist.settings, check.key));
    if (label === null) return unknownResult();
    return result(label.toLowerCase().includes(check.token.toLowerCase()), label);
  }
  if (check.needsState && ctx.state === null) return unknownResult();
  if (check.needsPlayer && (ctx.player === null || ctx.player.present !== true)) return unknownResult();
  return check.rule(ctx);
}

function evaluateAll() {
  const latest = raceState();
  const state = isObject(latest) ? latest : null;
  const ctx = {
    state,
    session: state && isObject(state.session) ? state.session : {},
    car: driverCar(state),
    player: playerRecord(state),
  };
  return SU_CHECKS.map((check) => evaluateCheck(check, ctx));
}

export function drawRows() {
  if (checklist.drawn) return;
  checklist.drawn = true;
  let section = '';
  const nodes = [];
  for (const check of SU_CHECKS) {
    if (check.section !== section) {
      section = check.section;
      const head = document.createElement('div');
      head.className = 'su-section';
      head.textContent = section;
      nodes.push(head);
    }
    const row = document.createElement('div');
    row.className = 'su-row';
    row.dataset.check = check.label;
    const icon = document.createElement('span');
    icon.className = 'su-icon';
    icon.textContent = '?';
    const body = document.createElement('div');
    body.className = 'su-text';
    const label = document.createElement('div');
    label.className = 'su-label';
    label.textContent = check.label;
    const target = document.createElement('div');
    target.className = 'su-target';
    target.textContent = 'Target: ' + check.want;
    body.append(label, target);
    const value = document.createElement('span');
    value.className = 'su-value';
    value.textContent = '—';
    row.append(icon, body, value);
    nodes.push(row);
    checklist.rows.push({ row, icon, value, look: '' });
  }
  $('su-checklist').replaceChildren(...nodes);
}


// Evaluates every check against the latest race state and settings, once the rows are drawn.
export function evaluate() {
  if (!checklist.drawn) return;
  const results = evaluateAll();
  results.forEach((r, i) => {
    const row = checklist.rows[i];
    const look = r.passed ? 'ok' : (r.unknown ? '' : 'bad');
    if (row.look !== look) {
      row.look = look;
      row.row.classList.toggle('ok', look === 'ok');
      row.row.classList.toggle('bad', look === 'bad');
    }
    setText(row.icon, r.passed ? '✓' : (r.unknown ? '?' : '✕'));
    setText(row.value, r.value);
  });
  checklist.ready = results.every((r) => r.passed);
  redraw();
}

export function checklistSnapshot() {
  return evaluateAll().map((r, i) => ({ item: SU_CHECKS[i].label, target: SU_CHECKS[i].want, value: r.value, approved: r.passed }));
}

export function sessionSnapshot() {
  const latest = raceState();
  const s = isObject(latest) && isObject(latest.session) ? latest.session : {};
  const rules = {};
  for (const [name, key] of Object.entries(SNAPSHOT_RULES)) rules[name] = settingLabel(findSetting(checklist.settings, key));
  const type = s.sessionType;
  return {
    track: text(s.trackName),
    sessionType: isSessionType(type) ? sessionTypeLabel(type) : num(type),
    ambientTempC: num(s.ambientTemp),
    trackTempC: num(s.trackTemp),
    sky: tableLabel(CLOUD_LABELS, s.cloudCoverage) ?? num(s.cloudCoverage),
    trackGrip: tableLabel(GRIP_LABELS, s.trackGripLevel) ?? num(s.trackGripLevel),
    timeOfDay: timeOfDayText(s.timeOfDay),
    timeOfDaySeconds: num(s.timeOfDay),
    avgPathWetness: num(s.avgPathWetness),
    rules,
  };
}

// The game's service is known to stall the game under load: it is asked only while the
// player's car is in the garage or the pits or stands still (or no car is known); out on track
// the last answer stands.
function mayAskGame() {
  const latest = raceState();
  const state = isObject(latest) ? latest : null;
  const car = driverCar(state);
  if (car === null || car.inPits === true || playerRecord(state)?.inGarageStall === true) return true;
  return !(isNum(car.speedKmh) && car.speedKmh >= STILL_KMH);
}

// Never two at once: while the game's service hangs the route answers only after its time
// limit, and polls piling up would take every connection the web engine allows to the
// application, shared by both windows. The next poll after the answer asks again.
async function fetchSettings() {
  if (checklist.asking || !mayAskGame()) return;
  checklist.asking = true;
  try {
    const res = await fetch('/lmu-session-settings', { cache: 'no-store' });
    checklist.settings = JSON.parse(await res.text());
  } catch {
    checklist.settings = null;
  } finally {
    checklist.asking = false;
  }
  evaluate();
}

export function startPolling() {
  if (checklist.pollTimer !== 0) return;
  fetchSettings();
  checklist.pollTimer = setInterval(fetchSettings, SU_POLL_MS);
}

export function stopPolling() {
  clearInterval(checklist.pollTimer);
  checklist.pollTimer = 0;
}

function checkSetup() {
  drawRows();
  fetchSettings();
  evaluate();
  checkButton.textContent = '↻ Checking…';
  clearTimeout(checklist.checkingTimer);
  checklist.checkingTimer = setTimeout(() => { checkButton.textContent = '↻ Check setup'; }, 700);
}

checkButton.addEventListener('click', checkSetup);
