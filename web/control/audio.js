// Audio cues at the master volume: the volume control and its test cue, and every call-out of
// the control page through the shared call-out queue, which speaks only while the application
// names this page the voice. Which flag and qualifying calls to make comes from the flag state,
// fed by the handlers of those messages; race control's present, replayed to a page that
// connects, is followed without a call.
import { byId as $, store, VOLUME_KEY, storedVolume } from '/shared/common.js';
import { flagState } from '/shared/flag-state.js';
import { calloutQueue } from '/shared/callout-queue.js';
import { onSlider } from './ui.js';
import { handle } from './connection.js';

let volume = 0.8;
let testPlayer = null;
const queue = calloutQueue({ volume: () => volume });

// The driver's buttons (callout-control.js): while silenced every call is dropped as it comes
// (and those waiting at once); the last call asked for can be said again, silenced or not.
let silenced = false;
let lastCall = null;
function callOut(file, topic, onEnd) {
  if (file !== null) lastCall = { file, topic };
  queue.callOut(silenced ? null : file, topic, onEnd);
}
export function silenceCallOuts(on) {
  silenced = on === true;
  if (silenced) queue.dropWaiting();
}
export function repeatLastCallOut() {
  if (lastCall !== null) queue.callOut(lastCall.file, lastCall.topic);
}

function cueUrl(file) { return '/audio/' + file; }

// A sign-up run's call (start, laps to go, complete, invalid): the run's newest news makes a
// waiting older one wrong. A refused start or a missing file is skipped.
export function playCue(file) { callOut(file, 'run'); }

// The out-lap countdown's call, the one that can be stopped: it replaces a countdown call still
// waiting or sounding. `onEnded` runs when it has sounded, or at once when it cannot sound
// (dropped, expired, refused), so the caller never waits for a call that will not come.
export function playCountdownCue(file, onEnded) {
  stopCountdownCue();
  callOut(file, 'countdown', onEnded);
}

// Stops the countdown call, waiting or sounding, without its end notification.
export function stopCountdownCue() { queue.stopTopic('countdown'); }

// A track alert's call (a stopped or slow car, contact, the blue flag): after race control's, and
// a newer one of the same kind drops one still waiting.
export function playTrackAlert(file) { callOut(file, 'track:' + file); }

// Race control's flags and the qualifying sessions, as the overlay follows them, for their calls.
const flags = flagState({ call: (clip, topic) => callOut(clip, topic) });
// For the handlers of `flag`, `state`, `session_info` and `player_info` (owned by the status bar
// and the session). `replay`: race control's present, followed without a call.
export const callOuts = Object.freeze({
  flag: (d, replay) => flags.onFlag(d, replay),
  state: (data) => flags.onState(data),
  sessionInfo: (d) => flags.onSessionInfo(d),
  playerInfo: (d) => flags.onPlayerInfo(d),
});
handle('qual_session', (d, msg) => flags.onQualSession(d, msg.replay === true), { needsData: true });
handle('voice', (d) => queue.setVoice(d.voice === true), { needsData: true });

function showVolume() {
  const pct = Math.round(volume * 100);
  $('volume-slider').value = String(pct);
  $('volume-val').textContent = pct + '%';
}

export function loadVolume() {
  volume = storedVolume();
  showVolume();
  if (testPlayer) testPlayer.volume = volume;
}

onSlider('volume-slider', (v) => {
  volume = v / 100;
  store.set(VOLUME_KEY, String(volume));
  $('volume-val').textContent = v + '%';
  if (testPlayer) testPlayer.volume = volume;
});

// The test cue stands outside the queue: it sounds at once, at the slider's volume.
$('volume-test').addEventListener('click', () => {
  try {
    if (!testPlayer) testPlayer = new Audio(cueUrl('TESTAUDIO.mp3'));
    testPlayer.currentTime = 0;
    testPlayer.volume = volume;
    const started = testPlayer.play();
    if (started && typeof started.catch === 'function') started.catch(() => {});
  } catch { /* skipped */ }
});
