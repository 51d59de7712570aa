// The latest race state the page has heard, and what is drawn from it along the top: the status
// bar's chips, the flag chip and the caution band; race control's flags and the race state also
// go to the call-outs.
import { byId as $, isObject, text, num, isNum, setText } from '/shared/common.js';
import { handle } from './connection.js';
import { callOuts } from './audio.js';
import { setPulsing } from '/shared/pulse.js';

const FLAG_LOOKS = {
  sc: ['SAFETY CAR', 'sc', 'slow'],
  sc_inlap: ['SC IN THIS LAP', 'sc', 'slow'],
  sc_pace: ['CLASS LEADERS PACE', 'sc', 'slow'],
  sc_catch: ['CATCH SAFETY CAR', 'sc', 'slow'],
  sc_ending: ['SC ENDING', 'sc', 'slow'],
  fcy: ['FULL COURSE YELLOW', 'fcy', 'slow'],
  fcy_ending: ['FCY ENDING', 'fcy', 'slow'],
  ready_for_green: ['READY FOR GREEN', 'fcy', 'slow'],
  red: ['RED FLAG', 'red', 'fast'],
  red_ending: ['RED FLAG ENDING', 'red', 'fast'],
};

let latestState = null;
const sb = { track: $('sb-track'), session: $('sb-session'), remaining: $('sb-remaining'), ambient: $('sb-ambient'), trackTemp: $('sb-track-temp') };
const flagChip = $('flag-chip');
const flagBand = $('flag-band');
// The chip's pulse runs only while someone sees it: not under the login screen, not while the
// window is hidden.
const loginScreen = $('login-overlay');
const chipSeen = () => document.visibilityState !== 'hidden' && loginScreen.hidden;
const PULSES = {
  slow: { periodMs: 1500, low: 0.5, seen: chipSeen },
  fast: { periodMs: 800, low: 0.5, seen: chipSeen },
};

// The last `state` message's data, or null before the first.
export function raceState() { return latestState; }

export function sessionTypeLabel(type) {
  if (type === 0) return 'Test Day';
  if (Number.isInteger(type) && type >= 1 && type <= 4) return 'Practice';
  if (Number.isInteger(type) && type >= 5 && type <= 8) return 'Qualifying';
  if (type === 9) return 'Warmup';
  if (Number.isInteger(type) && type >= 10 && type <= 13) return 'Race';
  return 'Type ' + type;
}

function clockText(seconds) {
  const s = Math.max(0, seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = Math.floor(s % 60);
  const ss = String(sec).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

function sessionLengthText(s) {
  const maxLaps = num(s.maxLaps);
  if (maxLaps > 0 && maxLaps < 100000) return `${maxLaps} Laps`;
  let left = isNum(s.sessionTimeRemaining) ? s.sessionTimeRemaining : -1;
  const endET = num(s.endET);
  const currentET = num(s.currentET);
  if (left < 0 && endET > 0 && currentET >= 0) left = Math.max(0, endET - currentET);
  return left >= 0 ? clockText(left) : '—';
}

function temperatureText(v) {
  const t = num(v);
  return t === 0 ? '—' : `${t.toFixed(1)}°C`;
}

// Redraws the chips from the latest race state; nothing before the first.
export function refreshStatusBar() {
  if (latestState === null) return;
  const root = isObject(latestState) ? latestState : {};
  const s = isObject(root.session) ? root.session : {};
  const track = text(s.trackName);
  setText(sb.track, track || '—');
  setText(sb.ambient, temperatureText(s.ambientTemp));
  setText(sb.trackTemp, temperatureText(s.trackTemp));
  const qualName = text(root.qualSessionName);
  const qualLeft = num(root.qualSessionRemaining);
  if (qualName !== '' && qualLeft > 0) {
    setText(sb.session, qualName);
    setText(sb.remaining, clockText(qualLeft));
  } else if (track !== '') {
    setText(sb.session, sessionTypeLabel(num(s.sessionType)));
    setText(sb.remaining, sessionLengthText(s));
  } else {
    setText(sb.session, '—');
    setText(sb.remaining, '—');
  }
}

// A vertical wheel over the bar scrolls it sideways instead of scrolling the page.
$('status-bar').addEventListener('wheel', (e) => {
  if (e.deltaY === 0 || Math.abs(e.deltaX) > Math.abs(e.deltaY)) return;
  e.currentTarget.scrollLeft += e.deltaY;
  e.preventDefault();
}, { passive: false });

export function clearFlagDisplay() {
  flagChip.className = 'chip';
  setPulsing(flagChip, null);
  flagChip.textContent = '';
  flagBand.className = '';
}

function showFlag(flag) {
  clearFlagDisplay();
  const look = Object.prototype.hasOwnProperty.call(FLAG_LOOKS, flag) ? FLAG_LOOKS[flag] : null;
  if (look === null) {
    flagChip.textContent = 'GREEN FLAG';
    flagChip.classList.add('flag-green');
    return;
  }
  const [label, colour, pulse] = look;
  flagChip.textContent = label;
  flagChip.classList.add('flag-' + colour);
  setPulsing(flagChip, PULSES[pulse]);
  flagBand.className = 'band-' + colour;
}

// The fast lanes never change the chip; their calls, as every flag's, come from the call-outs.
// A replayed flag is race control's present: shown as it stands, without a call.
function onFlag(d, replay) {
  callOuts.flag(d, replay);
  const flag = text(d.flag);
  if (flag === 'fastlane_hyper' || flag === 'fastlane_gt3' || flag === '') return;
  showFlag(flag);
}

handle('state', (d, msg) => {
  if (isObject(msg.data)) latestState = msg.data;
  callOuts.state(msg.data);
});
handle('flag', (d, msg) => onFlag(d, msg.replay === true));
