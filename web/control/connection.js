// The page's connection to the application: its socket (everything but `hud_telemetry`, which
// the page never shows), the Relay chip, and the routing of incoming messages to the handlers
// that the concerns register for their own types.
import { byId as $, openSocket, messageRouter } from '/shared/common.js';

const wsStatus = $('ws-status');
const router = messageRouter();
const openListeners = [];
let socket = null;

function setConnection(label, ok) {
  wsStatus.textContent = label;
  wsStatus.classList.toggle('v-ok', ok);
  wsStatus.classList.toggle('v-danger', !ok);
}

// `run(data, envelope)` for every message of `type`; with `needsData`, only those that carry data.
export function handle(type, run, options) { router.add(type, run, options); }

// Runs at every opening of the socket, after the Relay chip shows it.
export function onSocketOpen(fn) { openListeners.push(fn); }

export function socketOpen() { return socket !== null && socket.isOpen(); }

// Sends one envelope while the socket is open; otherwise the message is dropped.
export function send(type, data) { if (socket !== null) socket.send(type, data); }

export function connect() {
  socket = openSocket({
    skip: ['hud_telemetry'],
    onOpen: () => {
      setConnection('Connected', true);
      for (const fn of openListeners) fn();
    },
    onClose: () => setConnection('Disconnected', false),
    onFrame: router.route,
  });
}
