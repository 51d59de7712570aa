// Audio cues at the master volume: the volume control and its test cue, one-off cues, the one
// stoppable countdown cue, and the cues of a qualifying session opening and closing.
import { byId as $, store, text, num, classKey } from '/shared/common.js';
import { onSlider } from './ui.js';
import { handle } from './connection.js';

const VOLUME_KEY = 'kov_driver_audio_volume';
const QUAL_OPEN_CUES = {
  hyper: { qualifying: 'HYPERQOPEN.mp3', hyperpole: 'HYPERHOPEN.mp3' },
  gt3: { qualifying: 'GT3QOPEN.mp3', hyperpole: 'GT3HOPEN.mp3' },
};
const QUAL_CLOSE_CUES = { hyper: 'HYPERQCLOSED.mp3', gt3: 'GT3QCLOSED.mp3' };

let volume = 0.8;
let testPlayer = null;
let countdownPlayer = null;
let activeQualSession = '';

function cueUrl(file) { return '/audio/' + file; }

// Plays one cue over whatever already sounds; a refused start or a missing file is ignored.
export function playCue(file) {
  try {
    const player = new Audio(cueUrl(file));
    player.volume = volume;
    const started = player.play();
    if (started && typeof started.catch === 'function') started.catch(() => {});
  } catch { /* skipped */ }
}

// The one stoppable cue. Returns its player (or null) so the caller can wait for its end; the
// caller listens through `onended`, which stopping clears.
export function playCountdownCue(file, onEnded) {
  stopCountdownCue();
  let player;
  try { player = new Audio(cueUrl(file)); } catch { return null; }
  player.volume = volume;
  if (typeof onEnded === 'function') player.onended = onEnded;
  countdownPlayer = player;
  try {
    const started = player.play();
    if (started && typeof started.catch === 'function') started.catch(() => {});
  } catch { /* skipped */ }
  return player;
}

export function stopCountdownCue() {
  const player = countdownPlayer;
  if (!player) return;
  countdownPlayer = null;
  player.onended = null;
  try { player.pause(); player.currentTime = 0; } catch { /* already gone */ }
}

function onQualSession(name, durationSecs) {
  if (name !== '' && durationSecs > 0) {
    activeQualSession = name;
    const cls = classKey(name);
    const kind = name.toLowerCase().includes('hyperpole') ? 'hyperpole' : 'qualifying';
    if (cls) playCue(QUAL_OPEN_CUES[cls][kind]);
    return;
  }
  if (activeQualSession === '') return;
  const cls = classKey(activeQualSession);
  activeQualSession = '';
  if (cls) playCue(QUAL_CLOSE_CUES[cls]);
}

handle('qual_session', (d) => onQualSession(text(d.name), num(d.durationSecs)), { needsData: true });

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

$('volume-test').addEventListener('click', () => {
  try {
    if (!testPlayer) testPlayer = new Audio(cueUrl('TESTAUDIO.mp3'));
    testPlayer.currentTime = 0;
    testPlayer.volume = volume;
    const started = testPlayer.play();
    if (started && typeof started.catch === 'function') started.catch(() => {});
  } catch { /* skipped */ }
});
