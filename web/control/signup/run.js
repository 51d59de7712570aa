// A sign-up run, from the championship picker to its end: the run record it builds, the out-lap
// countdown with its cues, the watcher (four times a second) that stops a run on a return to the
// pits, a penalty or an invalidated lap, the lap records, and the finish that saves the run.
import { byId as $, isObject, text, num, classLabel } from '/shared/common.js';
import { openModal } from '../ui.js';
import { playCue, playCountdownCue, stopCountdownCue } from '../audio.js';
import { raceState } from '../status-bar.js';
import { loginName } from '../login.js';
import { isReady, driverCar, playerRecord, checklistSnapshot, sessionSnapshot } from './checklist.js';
import { setViewed, saveRun, runAverage, mayBeSubmitted, hasSubmission, fastestPositive } from './runs.js';
import { runState, setState, showStatus, redraw } from './state.js';

const OUT_LAP_CUES = [
  { at: 120, file: '2MINLEFT.mp3' }, { at: 60, file: '1MINLEFT.mp3' },
  { at: 30, file: '30SECLEFT.mp3' }, { at: 10, file: '10SECLEFT.mp3', final: true },
];
const LAP_STEPS = {
  1: { cue: '5LAPS.mp3', status: 'Out lap complete — 5 laps to go.' },
  2: { cue: '4LAPS.mp3', status: '4 laps to go.' },
  3: { cue: '3LAPS.mp3', status: '3 laps to go.' },
  4: { cue: '2LAPS.mp3', status: '2 laps to go.' },
  5: { cue: 'LASTLAP.mp3', status: 'Last lap!' },
};
const STARTED_TEXT = 'Sign-up started — drive your out lap in maximum ';
const RESET_TEXT = 'Reset to the pits and take new tyres to start again.';

const su = {
  run: null,
  watch: { armedLaps: 0, lapsDone: 0, leftPits: false, armedPenalties: 0, championship: '' },
  rememberedChamp: '',
  countdown: { timer: 0, end: 0, cues: [], finalDone: false, limitText: '' },
};
const picker = { backdrop: $('champ-backdrop'), remember: $('champ-remember') };

// The run being driven, or the last one finished, until the next starts or one stops.
export function currentRun() { return su.run; }

// A class change forgets the championship remembered until the application restarts.
export function forgetChampionship() { su.rememberedChamp = ''; }

// "2:50": whole seconds rounded up, never below zero.
function countdownText(t) {
  const s = Math.ceil(Math.max(0, t));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

function canStart() { return (runState() === 'idle' || runState() === 'submitted') && isReady(); }

export function startSignup() {
  if (!canStart()) return;
  if (su.rememberedChamp !== '') { startRun(su.rememberedChamp); return; }
  picker.remember.checked = false;
  picker.backdrop.hidden = false;
}

function closePicker() { picker.backdrop.hidden = true; }

function pickChampionship(champ) {
  if (picker.remember.checked) su.rememberedChamp = champ;
  closePicker();
  startRun(champ);
}

function startRun(championship) {
  if (!canStart()) return;
  const car = driverCar(raceState());
  const pl = playerRecord(raceState());
  setViewed(null);
  const hyper = classLabel(car ? car.vehicleClass : '') === 'Hypercar';
  const limit = hyper ? 160 : 170;
  const limitText = hyper ? '2 minutes and 40 seconds' : '2 minutes and 50 seconds';
  if (!setState('running')) return;
  playCue(hyper ? 'SIGNUPSTARTHY.mp3' : 'SIGNUPSTARTGT3.mp3');
  su.watch = { armedLaps: car ? num(car.totalLaps) : 0, lapsDone: 0, leftPits: false, armedPenalties: pl ? num(pl.numPenalties) : 0, championship };
  su.run = {
    driver: loginName().trim() || (car ? text(car.driverName) : ''),
    car: car ? text(car.vehicleName) : '',
    carModel: car ? text(car.vehicleModel) : '',
    carNumber: car ? text(car.carNumber) : '',
    carClass: car ? text(car.vehicleClass) : '',
    league: 'KOV',
    championship,
    startedAt: new Date().toISOString(),
    completed: false,
    anyInvalidated: false,
    allChecksPassedAtStart: isReady(),
    checklist: checklistSnapshot(),
    session: sessionSnapshot(),
    laps: [],
  };
  startCountdown(limit, limitText);
  redraw();
  showStatus(STARTED_TEXT + limitText + '. Time left: ' + countdownText(limit));
}

function startCountdown(limit, limitText) {
  cancelCountdown();
  const cd = su.countdown;
  cd.end = performance.now() + limit * 1000;
  cd.cues = OUT_LAP_CUES.filter((c) => c.at < limit);
  cd.finalDone = false;
  cd.limitText = limitText;
  cd.timer = setInterval(countdownTick, 250);
}

function cancelCountdown() {
  const cd = su.countdown;
  clearInterval(cd.timer);
  cd.timer = 0;
  cd.cues = [];
  cd.end = 0;
  cd.finalDone = false;
  stopCountdownCue();
}

function countdownTick() {
  const cd = su.countdown;
  if (runState() !== 'running') { cancelCountdown(); return; }
  const remaining = (cd.end - performance.now()) / 1000;
  showStatus(STARTED_TEXT + cd.limitText + '. Time left: ' + countdownText(remaining));
  let due = null;
  while (cd.cues.length > 0 && cd.cues[0].at >= remaining) due = cd.cues.shift();
  if (due !== null) {
    // Only the most urgent of the cues due sounds; it cuts off one still sounding. The final
    // cue's end is reported also when it cannot sound at all.
    playCountdownCue(due.file, due.final ? () => { cd.finalDone = true; } : undefined);
  }
  if (cd.cues.length === 0 && remaining <= 0 && (cd.finalDone || remaining <= -20)) {
    stopCountdownCue();
    stopRun('Out lap not completed in time — sign-up ended. ' + RESET_TEXT);
  }
}

function stopRun(message) {
  cancelCountdown();
  setState('idle');
  su.run = null;
  su.watch.lapsDone = 0;
  su.watch.leftPits = false;
  redraw();
  showStatus(message || 'Sign-up stopped.');
}

export function askStop() {
  openModal({
    title: 'Stop Sign Up?',
    message: 'If you stop your sign up now you need to reset back to pit and choose new tyres.',
    confirmLabel: 'Stop Sign Up',
    onConfirm: () => { if (runState() === 'running') stopRun('Sign-up stopped. ' + RESET_TEXT); },
  });
}

// One look at the latest race state while a run is live.
export function watchRun() {
  const latest = raceState();
  if (runState() !== 'running' || !isObject(latest)) return;
  const p = driverCar(latest);
  const pl = playerRecord(latest);
  const w = su.watch;
  if (p && p.inPits !== true) w.leftPits = true;
  if (w.leftPits && ((p && p.inPits === true) || (pl && pl.inGarageStall === true))) {
    stopRun('Returned to the pits — sign-up cancelled. Take new tyres and start again.');
    return;
  }
  if (num(pl ? pl.numPenalties : 0) > w.armedPenalties) {
    playCue('INVALIDRUN.mp3');
    stopRun('Penalty received — sign-up stopped. ' + RESET_TEXT);
    return;
  }
  if (pl && pl.lapInvalidated === true) {
    playCue('INVALIDRUN.mp3');
    stopRun('Lap invalidated — sign-up stopped. ' + RESET_TEXT);
    return;
  }
  if (!p) return;
  const done = num(p.totalLaps) - w.armedLaps;
  if (done > w.lapsDone) {
    w.lapsDone = done;
    lapCompleted(done, p);
  }
}

function lapRecord(n, p) {
  const s1 = num(p.lastSector1);
  const s2 = num(p.lastSector2);
  const lap = num(p.lastLapTime);
  return {
    lap: n, type: n === 1 ? 'outlap' : 'lap ' + (n - 1), outlap: n === 1, lapTime: lap,
    sector1: s1, sector2: s2 > s1 ? s2 - s1 : 0, sector3: lap > s2 ? lap - s2 : 0, invalidated: false,
  };
}

function lapCompleted(n, p) {
  su.run.laps.push(lapRecord(n, p));
  // Any crossing means the out lap is behind the driver, even when a jump hid the first one.
  cancelCountdown();
  redraw();
  const step = LAP_STEPS[n];
  if (step) {
    playCue(step.cue);
    showStatus(step.status);
    return;
  }
  finishRun();
}

function finishRun() {
  cancelCountdown();
  const run = su.run;
  run.completed = true;
  run.completedAt = new Date().toISOString();
  const timed = run.laps.filter((l) => !l.outlap);
  const best = fastestPositive(timed.map((l) => l.lapTime));
  run.bestLap = best > 0 ? timed.find((l) => l.lapTime === best) : null;
  run.bestSectors = {
    sector1: fastestPositive(timed.map((l) => l.sector1)),
    sector2: fastestPositive(timed.map((l) => l.sector2)),
    sector3: fastestPositive(timed.map((l) => l.sector3)),
  };
  run.avgLap = runAverage(run);
  const submittable = mayBeSubmitted(run);
  run.isPersonalBest = submittable;
  playCue('SIGNUPC.mp3');
  saveRun(run);
  if (submittable) {
    setState('completed');
    showStatus(hasSubmission() ? 'New personal best! Update your submission below.' : 'Run complete! Submit your run below.');
  } else {
    setState('idle');
    showStatus('Run saved — but not faster than your current submission, so your existing submission stays. Take new tyres to try again.');
  }
  redraw();
}

for (const btn of document.querySelectorAll('[data-champ]')) btn.addEventListener('click', () => pickChampionship(btn.dataset.champ));
$('champ-cancel').addEventListener('click', closePicker);
picker.backdrop.addEventListener('click', (e) => { if (e.target === picker.backdrop) closePicker(); });
document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && !picker.backdrop.hidden) closePicker(); });
