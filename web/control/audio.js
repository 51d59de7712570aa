// Audio cues at the master volume: the volume control and its test cue, and every call-out of
// the application, which sound one after another from one queue. Race control's calls (its flags
// and pit fast lanes) go before waiting qualifying and sign-up calls; a waiting call that a newer
// one on the same topic makes wrong (a green flag still waiting when a full-course yellow comes)
// is dropped; no call waits longer than 10 s. Which flag and qualifying calls to make comes from
// the flag state, fed by the handlers of those messages.
import { byId as $, store } from '/shared/common.js';
import { flagState } from '/shared/flag-state.js';
import { onSlider } from './ui.js';
import { handle } from './connection.js';

const VOLUME_KEY = 'kov_driver_audio_volume';
const MAX_WAIT_MS = 10000;
// A clip that never reports its end (a load that stalls) holds the queue this long at most; once
// its length is known, that length and a little more.
const NO_END_MS = 30000;
const END_SLACK_MS = 1500;
const RACE_CONTROL = new Set(['flag', 'fastlane_hyper', 'fastlane_gt3']);

let volume = 0.8;
let testPlayer = null;
const waiting = [];     // calls not yet sounding: { file, topic, at, onEnd }, in the order they will sound
let sounding = null;    // { call, player, timer }
let expiryTimer = 0;

function cueUrl(file) { return '/audio/' + file; }

// A call is over: sounded, failed, dropped or expired. Its end notification runs once.
function over(call) {
  const fn = call.onEnd;
  call.onEnd = null;
  if (typeof fn === 'function') { try { fn(); } catch { /* the caller's fault, not the queue's */ } }
}

function dropExpired() {
  const now = performance.now();
  for (let i = waiting.length - 1; i >= 0; i--) {
    if (now - waiting[i].at >= MAX_WAIT_MS) over(waiting.splice(i, 1)[0]);
  }
  clearTimeout(expiryTimer);
  if (waiting.length > 0) {
    const oldest = Math.min(...waiting.map((c) => c.at));
    expiryTimer = setTimeout(dropExpired, oldest + MAX_WAIT_MS - now);
  }
}

// The next waiting call starts once nothing sounds.
function soundNext() {
  dropExpired();
  if (sounding !== null || waiting.length === 0) return;
  const call = waiting.shift();
  let player;
  try { player = new Audio(cueUrl(call.file)); } catch { over(call); soundNext(); return; }
  const now = { call, player, timer: 0 };
  sounding = now;
  const ended = () => {
    if (sounding !== now) return;
    clearTimeout(now.timer);
    sounding = null;
    over(call);
    soundNext();
  };
  player.addEventListener('ended', ended);
  player.addEventListener('error', ended);
  player.addEventListener('loadedmetadata', () => {
    if (sounding !== now || !Number.isFinite(player.duration)) return;
    clearTimeout(now.timer);
    now.timer = setTimeout(ended, player.duration * 1000 + END_SLACK_MS);
  });
  now.timer = setTimeout(ended, NO_END_MS);
  player.volume = volume;
  try {
    const started = player.play();
    if (started && typeof started.catch === 'function') started.catch(ended);
  } catch { ended(); }
}

// Queues a call on `topic`: a waiting call on the same topic is wrong now and is dropped. A
// `file` of null only drops. Race control's calls go before every waiting call of another kind.
function callOut(file, topic, onEnd) {
  for (let i = waiting.length - 1; i >= 0; i--) {
    if (waiting[i].topic === topic) over(waiting.splice(i, 1)[0]);
  }
  if (file === null) { soundNext(); return; }
  const call = { file, topic, at: performance.now(), onEnd };
  const before = RACE_CONTROL.has(topic) ? waiting.findIndex((c) => !RACE_CONTROL.has(c.topic)) : -1;
  if (before < 0) waiting.push(call); else waiting.splice(before, 0, call);
  soundNext();
}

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
export function stopCountdownCue() {
  for (let i = waiting.length - 1; i >= 0; i--) {
    if (waiting[i].topic === 'countdown') waiting.splice(i, 1);
  }
  if (sounding === null || sounding.call.topic !== 'countdown') return;
  const { call, player, timer } = sounding;
  call.onEnd = null;
  clearTimeout(timer);
  sounding = null;
  try { player.pause(); player.currentTime = 0; } catch { /* already gone */ }
  soundNext();
}

// A track alert's call (a stopped or slow car, contact, the blue flag): after race control's, and
// a newer one of the same kind drops one still waiting.
export function playTrackAlert(file) { callOut(file, 'track:' + file); }

// Race control's flags and the qualifying sessions, as the overlay follows them, for their calls.
const flags = flagState({ call: (clip, topic) => callOut(clip, topic) });
// For the handlers of `flag`, `state`, `session_info` and `player_info` (owned by the status bar
// and the session).
export const callOuts = Object.freeze({
  flag: (d) => flags.onFlag(d),
  state: (data) => flags.onState(data),
  sessionInfo: (d) => flags.onSessionInfo(d),
  playerInfo: (d) => flags.onPlayerInfo(d),
});
handle('qual_session', (d) => flags.onQualSession(d), { needsData: true });

function showVolume() {
  const pct = Math.round(volume * 100);
  $('volume-slider').value = String(pct);
  $('volume-val').textContent = pct + '%';
}

export function loadVolume() {
  const stored = store.get(VOLUME_KEY);
  const v = stored !== null && stored.trim() !== '' ? Number(stored) : NaN;
  volume = Number.isNaN(v) ? 0.8 : Math.min(1, Math.max(0, v));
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
