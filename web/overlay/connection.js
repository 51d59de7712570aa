// The overlay page's connection to the application: its socket (every message type, the HUD
// telemetry included) and the routing of incoming messages to the handlers that the widgets
// register for their own types, and the widgets' notice that a message has been handled.
import { openSocket, messageRouter } from '/shared/common.js';

const router = messageRouter();
const watchers = [];
let socket = null;

// `run(data, envelope)` for every message of `type`.
export function handle(type, run) { router.add(type, run); }

// `fn(type)` after every handled message: a widget whose picture depends on several
// message types asks for a redraw here instead of redrawing on every display frame.
export function afterEach(fn) { watchers.push(fn); }

function route(frame) {
  const type = router.route(frame);
  if (type === null) return;
  for (const fn of watchers) {
    try { fn(type); } catch { /* the other watchers still run */ }
  }
}

export function send(type, data) { if (socket !== null) socket.send(type, data); }

// The application's own overlay window says so, ahead of a streaming program's copy of the page,
// for the choice of the voice.
export function connect() {
  socket = openSocket({ page: window.kovOverlayWindow === true ? 'overlay-window' : 'overlay', onFrame: route });
}
