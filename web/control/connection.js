// The page's connection to the application: its socket (everything but `hud_telemetry`, which
// the page never shows), the Relay chip, and the routing of incoming messages to the handlers
// that the concerns register for their own types.
//
// The Relay chip shows the league relay's link as the application reports it (connected, or
// lost and being dialled again); while the page's own socket to the application is down, that
// comes first.
import { byId as $, openSocket, messageRouter } from '/shared/common.js';

const wsStatus = $('ws-status');
const router = messageRouter();
const openListeners = [];
const linkListeners = [];
let socket = null;
// The relay link as the application last reported it; null before it has said.
let relayLink = null;

function drawChip() {
  let label, look;
  if (socket === null || !socket.isOpen()) {
    [label, look] = ['Disconnected', 'danger'];
  } else if (relayLink === null || relayLink.connected) {
    [label, look] = ['Connected', 'ok'];
  } else {
    [label, look] = [relayLink.links > 0 ? 'Reconnecting…' : 'Connecting…', 'warn'];
  }
  wsStatus.textContent = label;
  wsStatus.dataset.socket = socket !== null && socket.isOpen() ? 'open' : 'closed';
  wsStatus.classList.toggle('v-ok', look === 'ok');
  wsStatus.classList.toggle('v-warn', look === 'warn');
  wsStatus.classList.toggle('v-danger', look === 'danger');
}

// `run(data, envelope)` for every message of `type`; with `needsData`, only those that carry data.
export function handle(type, run, options) { router.add(type, run, options); }

// Runs at every opening of the socket, after the Relay chip shows it.
export function onSocketOpen(fn) { openListeners.push(fn); }

export function socketOpen() { return socket !== null && socket.isOpen(); }

// Whether race control can reach the page now: its socket and the application's relay link are
// both up (a page that has not heard of the link yet takes it for up).
export function raceControlReachable() { return socketOpen() && (relayLink === null || relayLink.connected); }
// Runs whenever that may have changed.
export function onReachChange(fn) { linkListeners.push(fn); }
function reachChanged() {
  drawChip();
  for (const fn of linkListeners) { try { fn(); } catch { /* the others still run */ } }
}

// Sends one envelope while the socket is open; otherwise the message is dropped.
export function send(type, data) { if (socket !== null) socket.send(type, data); }

handle('relay_link', (d) => {
  relayLink = { connected: d.connected === true, links: Number(d.links) || 0 };
  reachChanged();
}, { needsData: true });

export function connect() {
  socket = openSocket({
    skip: ['hud_telemetry'],
    page: 'control',
    onOpen: () => {
      reachChanged();
      for (const fn of openListeners) fn();
    },
    onClose: () => {
      // What the application said of the relay is said again at the next connection.
      relayLink = null;
      reachChanged();
    },
    onFrame: router.route,
  });
}
