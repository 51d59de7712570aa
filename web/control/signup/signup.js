// The Sign Up tab, the qualifying sign-up: shown for a league with sign-up, where it polls the
// checklist and watches the run on every tick; the main button, whose label and action follow
// the run's state; and the partner's car setups.
import { byId as $ } from '/shared/common.js';
import { partnerSetupsUrl } from '../app-config.js';
import { onTabShown } from '../tabs.js';
import { runState, setRedraw } from './state.js';
import {
  viewedRun, viewedIndex, viewedRunOwnsButton, mayBeSubmitted, hasSubmission, isTestDriver, loadRuns, onRunsChanged,
} from './runs.js';
import { isReady, drawRows, evaluate, startPolling, stopPolling } from './checklist.js';
import { startSignup, askStop, watchRun } from './run.js';
import { submit } from './submission.js';
import { drawPanel, refreshMenu } from './panel.js';

const main = $('su-main');
let active = false;
// The game's settings are polled only while the tab is seen: the poll asks the game's own
// service, which the driver's race does not need asked every 3 s for a tab no one looks at.
const seen = { tab: false, window: true };
function pollWhileSeen() {
  if (active && seen.tab && seen.window) startPolling();
  else stopPolling();
}
onTabShown((id) => { seen.tab = id === 'tab-signup'; pollWhileSeen(); });
// The window shown or hidden.
export function signupWindowShown(windowShown) { seen.window = windowShown; pollWhileSeen(); }

function setMain(label, look, enabled) {
  if (main.textContent !== label) main.textContent = label;
  main.classList.toggle('go', look === 'go');
  main.classList.toggle('stop', look === 'stop');
  main.disabled = !enabled;
}

function refreshMain() {
  if (viewedRunOwnsButton()) {
    if (mayBeSubmitted(viewedRun())) setMain(`Update Submission (Run ${viewedIndex() + 1})`, 'go', true);
    else setMain('Not faster than submission', '', false);
    return;
  }
  switch (runState()) {
    case 'running': setMain('Stop Sign Up', 'stop', true); break;
    case 'completed': setMain(hasSubmission() || isTestDriver() ? 'Update Submission' : 'Submit Run', 'go', true); break;
    case 'submitting': setMain('Submitting…', '', false); break;
    default: setMain('Start Sign Up', isReady() ? 'go' : '', isReady());
  }
}

function onMainClick() {
  if (viewedRunOwnsButton()) { submit(); return; }
  const state = runState();
  if (state === 'running') askStop();
  else if (state === 'completed') submit();
  else if (state === 'idle' || state === 'submitted') startSignup();
}

function openPartnerSetups(cls) {
  let url;
  try { url = new URL(partnerSetupsUrl()); } catch { return; }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return;
  url.searchParams.set('class', cls);
  url.searchParams.set('track', 'Imola');
  window.open(url.href, '_blank', 'noopener');
}

// Shows the tab for a league with sign-up (its poll runs while it is seen); else hides it and stops the poll.
export function signupForLeague(league) {
  const tabButton = $('tab-btn-signup');
  if (league === null || !league.signup) {
    tabButton.hidden = true;
    active = false;
    pollWhileSeen();
    return;
  }
  tabButton.hidden = false;
  active = true;
  $('su-partner').hidden = partnerSetupsUrl().trim() === '';
  drawRows();
  loadRuns();
  pollWhileSeen();
}

// Every tick while a league with sign-up is active: the checklist first, then the run watcher.
export function watchSignup() {
  if (!active) return;
  evaluate();
  watchRun();
}

setRedraw(() => { refreshMain(); drawPanel(); });
onRunsChanged(() => { refreshMenu(); evaluate(); drawPanel(); });
main.addEventListener('click', onMainClick);
for (const btn of document.querySelectorAll('[data-setup-class]')) btn.addEventListener('click', () => openPartnerSetups(btn.dataset.setupClass));
drawPanel();
