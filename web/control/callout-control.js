// The call-outs as the driver's keys and wheel buttons drive them (`callout_control` from the
// application): say the last call again, or silence every call until the next session (a second
// press gives them back). The status bar shows the silence.
import { byId as $, isObject, text } from '/shared/common.js';
import { handle } from './connection.js';
import { raceState } from './status-bar.js';
import { repeatLastCallOut, silenceCallOuts } from './audio.js';

let silencedIn = undefined;  // the session when silenced (null: none running); undefined: not silenced

// The game's session as far as a new one can be told: its track and kind, and its clock, which
// starts again with a new session of the same kind.
function session(state) {
  if (!isObject(state) || !isObject(state.session)) return null;
  const s = state.session;
  return { key: text(s.trackName) + '|' + String(s.sessionType), et: typeof s.currentET === 'number' ? s.currentET : 0 };
}

// Whether `now` is another session than `then` (null: no session).
export function nextSession(then, now) {
  if (now === null) return false;
  if (then === null) return true;
  return now.key !== then.key || now.et + 1 < then.et;
}

function setSilenced(on) {
  silencedIn = on ? session(raceState()) : undefined;
  silenceCallOuts(on);
  $('callouts-chip').hidden = !on;
}

handle('callout_control', (d) => {
  if (d.action === 'repeat') repeatLastCallOut();
  else if (d.action === 'silence') setSilenced(silencedIn === undefined);
});

// From the page's tick: a new session gives the call-outs back.
export function refreshCallOutSilence() {
  if (silencedIn === undefined) return;
  const now = session(raceState());
  if (nextSession(silencedIn, now)) setSilenced(false);
  else if (now !== null) silencedIn = { key: now.key, et: Math.max(silencedIn.et, now.et) };  // the clock it has reached
}
