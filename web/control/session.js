// The race session: the driver name from the game (else the login), joining the head steward's
// lobby on the relay by a lobby code, leaving it, and joining it again at every opening of the
// socket with the code in memory or in storage.
import { byId as $, store, text } from '/shared/common.js';
import { handle, onSocketOpen, socketOpen, send, raceControlReachable, onReachChange } from './connection.js';
import { callOuts } from './audio.js';
import { clearFlagDisplay } from './status-bar.js';
import { loginName } from './login.js';

const SESSION_CODE_KEY = 'kov_driver_session_code';

const race = { joined: false, code: '', name: '' };
let detectedName = '';
const sessionEl = {
  pill: $('session-name-pill'), code: $('lobby-code'), error: $('join-error'), join: $('join-btn'),
  joinCard: $('join-card'), joinedCard: $('joined-card'), joinedName: $('joined-name'), joinedMeta: $('joined-meta'),
  joinedDot: $('joined-dot'), joinedStatus: $('joined-status'),
};

// The driver name the game reports, '' before the first player_info.
export function detectedDriverName() { return detectedName; }

function sessionDriverName() { return detectedName || loginName() || ''; }

function drawNamePill() {
  const name = sessionDriverName();
  sessionEl.pill.textContent = name || 'Waiting for LMU…';
  sessionEl.pill.classList.toggle('has-name', name !== '');
  if (race.joined) sessionEl.joinedName.textContent = name || '—';
}

function setJoinButton(joining) {
  sessionEl.join.classList.toggle('joining', joining);
  if (joining) {
    const ring = document.createElement('span');
    ring.className = 'spinner';
    sessionEl.join.replaceChildren(ring, document.createTextNode('Joining…'));
  } else {
    sessionEl.join.replaceChildren(document.createTextNode('Join Session'));
  }
}

function showJoinError(message) { sessionEl.error.textContent = message; sessionEl.error.hidden = false; }
function hideJoinError() { sessionEl.error.hidden = true; sessionEl.error.textContent = ''; }

function join() {
  hideJoinError();
  const code = sessionEl.code.value.trim();
  const name = sessionDriverName();
  let error = '';
  if (name === '') error = 'No driver detected — start LMU (or log in with your LMU name) first.';
  else if (code === '') error = 'Enter the lobby code from your head steward.';
  else if (!socketOpen()) error = 'Not connected to the relay — try again in a moment.';
  if (error !== '') { showJoinError(error); setJoinButton(false); return; }
  race.code = code;
  store.set(SESSION_CODE_KEY, code);
  setJoinButton(true);
  send('driver_auth', { inGameName: name, password: code });
}

function onAuthResult(success, reason, session) {
  setJoinButton(false);
  if (success) {
    race.joined = true;
    race.name = session;
    hideJoinError();
  } else {
    race.joined = false;
    store.remove(SESSION_CODE_KEY);
    showJoinError(reason || 'Could not join — check the lobby code.');
  }
  redrawSession();
}

function onSessionInfo(name) {
  if (!race.joined) return;
  if (name !== '') {
    race.name = name;
  } else {
    race.joined = false;
    clearFlagDisplay();
  }
  redrawSession();
}

function leave() {
  send('leave_session');
  race.joined = false;
  race.name = '';
  store.remove(SESSION_CODE_KEY);
  clearFlagDisplay();
  redrawSession();
}

function onPlayerInfo(name) {
  const hadName = sessionDriverName() !== '';
  detectedName = name;
  drawNamePill();
  if (!hadName) onSessionNameAppeared();
}

// After a login (`league`) or a logout (null); `previousName` is the login name before it.
export function loginChanged(league, previousName) {
  const hadName = (detectedName || previousName) !== '';
  drawNamePill();
  if (league !== null && !hadName) onSessionNameAppeared();
}

// The first session driver name, from the game or from the restored or new login, runs the
// auto-rejoin that the socket's opening could not send without a name. Whichever of the two
// comes last sends it, so each opening of the socket joins once.
function onSessionNameAppeared() {
  if (sessionDriverName() !== '' && !race.joined) autoRejoin();
}

// Repeats the join with the code in memory (else the stored one) on every opening of the socket.
function autoRejoin() {
  const code = race.code || text(store.get(SESSION_CODE_KEY));
  if (code === '') return;
  race.code = code;
  const name = sessionDriverName();
  if (name === '' || !socketOpen()) return;
  send('driver_auth', { inGameName: name, password: code });
}

function redrawSession() {
  sessionEl.joinCard.hidden = race.joined;
  sessionEl.joinedCard.hidden = !race.joined;
  // Joined, but race control cannot reach the driver while the link is down: said so.
  const reachable = raceControlReachable();
  sessionEl.joinedStatus.textContent = reachable
    ? 'In session — receiving race control' : 'In session — link to race control lost, reconnecting…';
  sessionEl.joinedDot.classList.toggle('link-lost', !reachable);
  if (race.joined) {
    sessionEl.joinedName.textContent = sessionDriverName() || '—';
    sessionEl.joinedMeta.textContent = race.name ? `${race.name} · Code ${race.code}` : `Code ${race.code}`;
  } else {
    setJoinButton(false);
  }
}

export function initSession() {
  const code = text(store.get(SESSION_CODE_KEY));
  if (code !== '') { sessionEl.code.value = code; race.code = code; }
  drawNamePill();
  redrawSession();
}

sessionEl.join.addEventListener('click', join);
sessionEl.code.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); join(); } });
$('leave-btn').addEventListener('click', leave);

onSocketOpen(autoRejoin);
onReachChange(redrawSession);
handle('player_info', (d) => { callOuts.playerInfo(d); onPlayerInfo(text(d.driverName)); });
handle('session_info', (d) => { callOuts.sessionInfo(d); onSessionInfo(text(d.name)); });
handle('auth_result', (d) => onAuthResult(d.success === true, text(d.reason), text(d.session)), { needsData: true });
