// Submitting a run to the league (the finished run, or in test-driver mode a viewed saved one)
// and the answer to it, and the class change that deletes every run here and on the server.
import { byId as $, isObject, text } from '/shared/common.js';
import { openModal } from '../ui.js';
import { handle, send } from '../connection.js';
import { loginName } from '../login.js';
import { currentRun, forgetChampionship } from './run.js';
import {
  viewedRun, viewedRunOwnsButton, setViewed, mayBeSubmitted, recordSubmission, forgetSubmission, loadRuns,
} from './runs.js';
import { runState, setState, showStatus, redraw } from './state.js';

const SUBMIT_TIMEOUT_MS = 18000;

const submission = { lastSubmitted: null, timer: 0 };

export function submit() {
  const run = viewedRunOwnsButton() ? viewedRun() : currentRun();
  if (!isObject(run) || run.completed !== true) return;
  if (!mayBeSubmitted(run)) { showStatus('You can only submit a run faster than your current submission.'); return; }
  if (!setState('submitting')) return;
  submission.lastSubmitted = run;
  redraw();
  showStatus('Submitting your run…');
  send('signup_submission', run);
  clearTimeout(submission.timer);
  submission.timer = setTimeout(() => {
    submission.timer = 0;
    onSignupResult({ ok: false, rejected: false, reason: 'No response from the app' });
  }, SUBMIT_TIMEOUT_MS);
}

function onSignupResult(r) {
  if (runState() !== 'submitting') return;
  clearTimeout(submission.timer);
  submission.timer = 0;
  if (r.ok) {
    recordSubmission(submission.lastSubmitted);
    setState('submitted');
    showStatus("Submission saved ✓ — you're entered. Take new tyres to start another run.");
  } else if (r.rejected) {
    setState('completed');
    showStatus(r.reason || 'Sign-up rejected.');
  } else {
    setState('completed');
    showStatus('Could not submit (' + (r.reason || 'unknown') + '). Please try again.');
  }
  redraw();
}

// --- class change ------------------------------------------------------------------------------
function askChangeClass() {
  openModal({
    title: 'Change Class?',
    message: '⚠ Changing your class will permanently DELETE ALL of your runs — both on this PC and on the standings server. This cannot be undone.',
    confirmLabel: 'Change',
    onConfirm: () => {
      showStatus('Deleting all your runs…');
      send('change_class', { driver: loginName() });
    },
  });
}

function onChangeClassResult(r) {
  if (!r.ok) {
    showStatus('Could not delete all your runs: ' + (r.reason || 'unknown') + '. Please try again.');
    return;
  }
  forgetSubmission();
  forgetChampionship();
  setViewed(null);
  if (runState() !== 'running' && runState() !== 'idle') setState('idle');
  loadRuns();
  redraw();
  showStatus('Class cleared — all runs deleted. Set up your new class, then start a fresh sign-up.');
}

$('su-change-class').addEventListener('click', askChangeClass);
handle('signup_result', (d) => onSignupResult({ ok: d.ok === true, reason: text(d.reason), rejected: d.rejected === true }), { needsData: true });
handle('change_class_result', (d) => onChangeClassResult({ ok: d.ok === true, reason: text(d.reason) }), { needsData: true });
