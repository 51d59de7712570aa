// The overlay page's connection to the application: its socket (every message type, the HUD
// telemetry included) and the routing of incoming messages to the handlers that the widgets
// register for their own types.
import { openSocket, messageRouter } from '/shared/common.js';

const router = messageRouter();
let socket = null;

// `run(data, envelope)` for every message of `type`.
export function handle(type, run) { router.add(type, run); }

export function send(type, data) { if (socket !== null) socket.send(type, data); }

export function connect() { socket = openSocket({ onFrame: router.route }); }
