// The control page's start-up and its 250 ms tick (no drawing while the window is hidden), the
// Quit button, and what a login or logout changes across the page's concerns.
import { byId as $ } from '/shared/common.js';
import { loadAppConfig } from './app-config.js';
import { connect } from './connection.js';
import { loadVolume } from './audio.js';
import { refreshStatusBar } from './status-bar.js';
import { refreshCallOutSilence } from './callout-control.js';
import { onLoginChange, restoreLogin } from './login.js';
import { initSession, loginChanged } from './session.js';
import { showAddons, renderProfiles, restoreOverlayControls } from './overlay-config.js';
import { diagnosticsWindowShown } from './diagnostics.js';
import { loadDesktop } from './overlay-desktop.js';
import './overlay-controllers.js';
import { signupForLeague, signupWindowShown, watchSignup } from './signup/signup.js';
import './class-profiles.js';
import { restoreTrackAlertControls } from './track-alerts.js';

$('quit-btn').addEventListener('click', () => {
  fetch('/shutdown', { method: 'POST', keepalive: true }).catch(() => {});
});

// The league's add-ons first, then the session's driver name, which may rejoin the race session.
function applyLeague(league) {
  showAddons(league);
  signupForLeague(league);
}
onLoginChange((league, previousName) => {
  applyLeague(league);
  loginChanged(league, previousName);
});

// The status bar from the latest race state, then the sign-up watcher. A hidden window (the
// control window minimised) draws nothing: the status bar catches up as it is shown again.
function tick() {
  if (document.visibilityState !== 'hidden') {
    try { refreshStatusBar(); } catch { /* next tick tries again */ }
  }
  try { watchSignup(); } catch { /* next tick tries again */ }
  try { refreshCallOutSilence(); } catch { /* next tick tries again */ }
}
// While the window is hidden no CSS animation runs either (see the stylesheet), nor the sign-up
// checklist's poll, nor the diagnostics' refresh.
function onVisibility() {
  const hidden = document.visibilityState === 'hidden';
  document.documentElement.classList.toggle('page-hidden', hidden);
  signupWindowShown(!hidden);
  diagnosticsWindowShown(!hidden);
  if (!hidden) tick();
}
document.addEventListener('visibilitychange', onVisibility);
onVisibility();

// Everything but the saved login runs at once, before the first tick and the first socket
// event; the saved login waits for the league registry, which has a time limit.
setInterval(tick, 250);
connect();
renderProfiles();
restoreOverlayControls();
restoreTrackAlertControls();
loadDesktop();
loadVolume();
applyLeague(null);
initSession();
loadAppConfig().then(restoreLogin);
