// The saved runs (kept by the application at /runs), the one viewed in the panel, the record
// of the league submission, the class lock the runs make, and the arithmetic of run records.
import { store, isObject, text, num, isNum, classLabel } from '/shared/common.js';
import { testDriverName } from '../app-config.js';
import { loginName } from '../login.js';
import { runState } from './state.js';

const SU_KEYS = { submitted: 'kov_signup_submitted', submittedAvg: 'kov_signup_submitted_avg' };

let saved = [];
let viewed = null;
let changeListener = () => {};

export function savedRuns() { return saved; }
// The index of the saved run shown in the panel, null for the current run.
export function viewedIndex() { return viewed; }
export function viewedRun() { return viewed === null ? null : saved[viewed]; }
export function setViewed(index) { viewed = index; }

// `fn()` after every change of the saved runs.
export function onRunsChanged(fn) { changeListener = fn; }

export function fastestPositive(values) {
  const positive = values.filter((v) => isNum(v) && v > 0);
  return positive.length === 0 ? 0 : Math.min(...positive);
}

export function runAverage(run) {
  const laps = isObject(run) && Array.isArray(run.laps) ? run.laps : [];
  const times = laps.filter((l) => isObject(l) && l.outlap !== true && l.invalidated !== true && num(l.lapTime) > 0)
    .map((l) => l.lapTime);
  return times.length === 0 ? 0 : times.reduce((a, b) => a + b, 0) / times.length;
}

export function fastestSavedIndex() {
  let index = -1;
  let best = 0;
  saved.forEach((run, i) => {
    const avg = runAverage(run);
    if (avg > 0 && (index < 0 || avg < best)) { index = i; best = avg; }
  });
  return index;
}

// --- the submission record -------------------------------------------------------------------
function storedAverage() {
  const v = Number(store.get(SU_KEYS.submittedAvg) ?? '');
  return Number.isFinite(v) ? v : 0;
}

export function hasSubmission() { return store.get(SU_KEYS.submitted) === '1'; }

export function mayBeSubmitted(run) {
  const avg = runAverage(run);
  const submitted = storedAverage();
  return avg > 0 && (submitted === 0 || avg < submitted);
}

export function recordSubmission(run) {
  const avg = runAverage(run);
  store.set(SU_KEYS.submitted, '1');
  if (avg === 0) store.remove(SU_KEYS.submittedAvg); else store.set(SU_KEYS.submittedAvg, String(avg));
}

export function forgetSubmission() {
  store.remove(SU_KEYS.submitted);
  store.remove(SU_KEYS.submittedAvg);
}

// The class label of the first saved run that names one: a sign-up keeps to one class.
export function lockedClass() {
  const run = saved.find((r) => isObject(r) && text(r.carClass) !== '');
  return run ? classLabel(run.carClass) : '';
}

export function isTestDriver() {
  const name = testDriverName().trim().toLowerCase();
  return name !== '' && loginName().trim().toLowerCase() === name;
}

// In test-driver mode a viewed saved run owns the main button while no run is live.
export function viewedRunOwnsButton() {
  return isTestDriver() && viewed !== null && runState() !== 'running' && runState() !== 'submitting';
}

// --- the application's store -------------------------------------------------------------------
export async function loadRuns() {
  let list;
  try {
    const res = await fetch('/runs', { cache: 'no-store' });
    list = JSON.parse(await res.text());
  } catch { return; }
  saved = Array.isArray(list) ? list : [];
  if (viewed !== null && viewed >= saved.length) viewed = null;
  changeListener();
}

export async function saveRun(run) {
  let answer;
  try {
    const res = await fetch('/runs', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(run) });
    answer = JSON.parse(await res.text());
  } catch {
    saved = [...saved, run];
    changeListener();
    return;
  }
  if (Array.isArray(answer)) saved = answer;
  changeListener();
}
