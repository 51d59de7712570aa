// What the control page and the overlay page share: the socket to the application with its
// reconnect and skip list, the guards every incoming message passes, the readers of message
// members, local storage that never throws, and the player and class rules.

export const byId = (id) => document.getElementById(id);

export function isObject(v) { return v !== null && typeof v === 'object' && !Array.isArray(v); }
// Message members as a page reads them: absent texts are empty, absent numbers 0.
export function text(v) { return typeof v === 'string' ? v : (typeof v === 'number' || typeof v === 'boolean' ? String(v) : ''); }
export function num(v) { return typeof v === 'number' && Number.isFinite(v) ? v : 0; }
export function isNum(v) { return typeof v === 'number' && Number.isFinite(v); }
// Writes a node's text only when it differs: an unchanged text costs no layout and no paint.
export function setText(node, value) { if (node.textContent !== value) node.textContent = value; }

// The master volume of the call-outs (0 to 1), set on the control page; 0.8 until it is.
export const VOLUME_KEY = 'kov_driver_audio_volume';
export function storedVolume() {
  let stored = null;
  try { stored = localStorage.getItem(VOLUME_KEY); } catch { /* no storage: the default */ }
  const v = stored !== null && stored.trim() !== '' ? Number(stored) : NaN;
  return Number.isNaN(v) ? 0.8 : Math.min(1, Math.max(0, v));
}

// The key the control page writes to send the overlay check page back to the overlay.
export const OVERLAY_CHECK_BACK_KEY = 'kov_overlay_check_back';

// ---------------------------------------------------------------------------------------------
// Local storage: a missing, unreadable or unparsable value counts as absent; failed writes are
// ignored, so a page without storage runs on its defaults.
export const store = Object.freeze({
  get(key) { try { return localStorage.getItem(key); } catch { return null; } },
  set(key, value) { try { localStorage.setItem(key, String(value)); } catch { /* ignored */ } },
  remove(key) { try { localStorage.removeItem(key); } catch { /* ignored */ } },
  getJSON(key) {
    const stored = store.get(key);
    if (stored === null) return null;
    try { return JSON.parse(stored); } catch { return null; }
  },
  setJSON(key, value) { store.set(key, JSON.stringify(value)); },
  // Merges members into a stored object, keeping the others.
  mergeJSON(key, members) {
    const current = store.getJSON(key);
    store.setJSON(key, { ...(isObject(current) ? current : {}), ...members });
  },
});

// ---------------------------------------------------------------------------------------------
// The connection to the application: one WebSocket at /ws, a new attempt 2000 ms after every
// close (a socket that cannot even be made counts as closed). `skip` names the message types the
// page asks not to receive. Only the newest socket is heard. Messages are sent only while the
// socket is open and are otherwise dropped.
const RECONNECT_MS = 2000;

// `page` says what the page is ("control", "overlay", "overlay-window"): the application names one
// page the voice by it.
export function openSocket({ skip = [], page = '', onOpen = () => {}, onClose = () => {}, onFrame = () => {} } = {}) {
  const query = [];
  if (skip.length > 0) query.push('skip=' + skip.map(encodeURIComponent).join(','));
  if (page !== '') query.push('page=' + encodeURIComponent(page));
  const address = () => 'ws://' + location.host + '/ws' + (query.length > 0 ? '?' + query.join('&') : '');
  let ws = null;

  function connect() {
    let sock;
    try {
      sock = new WebSocket(address());
    } catch {
      closed(null);
      return;
    }
    ws = sock;
    sock.onopen = () => { if (ws === sock) onOpen(); };
    sock.onmessage = (ev) => { if (ws === sock) onFrame(ev.data); };
    sock.onerror = () => { /* a close follows */ };
    sock.onclose = () => closed(sock);
  }

  function closed(sock) {
    if (sock !== null && ws !== sock) return;
    ws = null;
    onClose();
    setTimeout(connect, RECONNECT_MS);
  }

  const isOpen = () => ws !== null && ws.readyState === WebSocket.OPEN;
  connect();
  return Object.freeze({
    isOpen,
    // One envelope; without `data` the envelope has none.
    send(type, data) {
      if (!isOpen()) return;
      try { ws.send(JSON.stringify(data === undefined ? { type } : { type, data })); } catch { /* dropped */ }
    },
  });
}

// ---------------------------------------------------------------------------------------------
// Message guards. A frame is a text holding a JSON object with a string `type`; a type without a
// handler is ignored; a handler marked `needsData` never sees an envelope without `data`. Each
// handler gets `data` as an object ({} when it is none) and the whole envelope. A bad frame or a
// failing handler drops that frame only.
function envelopeOf(frame) {
  if (typeof frame !== 'string') return null;
  let msg;
  try { msg = JSON.parse(frame); } catch { return null; }
  return isObject(msg) && typeof msg.type === 'string' ? msg : null;
}

// A routing table: `add` names each handled type once, `route` hands a frame to its handler and
// returns the type it handled (null when none did).
export function messageRouter() {
  const handlers = new Map();
  return Object.freeze({
    add(type, run, { needsData = false } = {}) {
      if (handlers.has(type)) throw new Error(`two handlers for ${type}`);
      handlers.set(type, { run, needsData });
    },
    route(frame) {
      try {
        const msg = envelopeOf(frame);
        if (msg === null || !handlers.has(msg.type)) return null;
        const h = handlers.get(msg.type);
        if (h.needsData && (msg.data === undefined || msg.data === null)) return null;
        h.run(isObject(msg.data) ? msg.data : {}, msg);
        return msg.type;
      } catch { return null; /* this frame only */ }
    },
  });
}

// ---------------------------------------------------------------------------------------------
// Class and player rules. Two readings of a class: the key (two classes, GT3 tested first) names
// the class of a session or a car for the cues and the overlay's qualifying flag; the label (the
// Hypercar names tested first, five classes) is what the sign-up shows and locks to.
export function classKey(name) {
  const t = String(name || '').toLowerCase();
  if (t.includes('gt3') || t.includes('lmgt3')) return 'gt3';
  if (t.includes('hyper') || t.includes('lmh')) return 'hyper';
  return null;
}

export function classLabel(cls) {
  const c = text(cls).toUpperCase();
  if (['HYPER', 'LMH', 'LMDH', 'GTP'].some((t) => c.includes(t))) return 'Hypercar';
  if (c.includes('LMGT3') || c.includes('GT3')) return 'LMGT3';
  if (c.includes('GTE')) return 'GTE';
  if (c.includes('LMP2')) return 'LMP2';
  if (c.includes('LMP3')) return 'LMP3';
  return text(cls) || '—';
}

export function carsOf(state) {
  return isObject(state) && Array.isArray(state.vehicles) ? state.vehicles.filter(isObject) : [];
}

// The player's car: the one driven by `driverName` when one is given and found, else the one
// marked `isPlayer`. The control page reads only the local game's state and gives no name; the
// overlay also reads race states from the relay, which mark race control's own car as the
// player, so it gives the driver name from player_info.
export function playerCar(state, driverName = '') {
  const cars = carsOf(state);
  if (driverName) {
    const byName = cars.find((c) => c.driverName === driverName);
    if (byName) return byName;
  }
  return cars.find((c) => c.isPlayer === true) ?? null;
}

// ---------------------------------------------------------------------------------------------
// The application's copy of the overlay settings (/overlay-settings), one map of key → text per
// name. Reading answers that map, or null when the store is unreachable or answers with a
// failure; a failed write is ignored (local storage still holds the value).
export function fetchStoredSettings(name) {
  return fetch('/overlay-settings?profile=' + encodeURIComponent(name))
    .then((res) => (res.ok ? res.json() : null))
    .then((stored) => (isObject(stored) ? stored : null))
    .catch(() => null);
}
export function postStoredSetting(name, key, value) {
  return fetch('/overlay-settings?profile=' + encodeURIComponent(name), {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ key, value }),
  }).catch(() => {});
}

// The classes the league races, by their labels, and where the overlay's profile per class is
// kept: a JSON object class label → profile id, with `savedAt` (ms since 1970) when it was
// chosen, in local storage under `key` and in the settings store under the name `store` (no
// profile id looks like it). Of two copies the one saved later holds.
export const LEAGUE_CLASSES = Object.freeze(['Hypercar', 'LMGT3']);
export const CLASS_PROFILES = Object.freeze({ key: 'kov_overlay_class_profiles_v1', store: 'class-profiles' });
// The stored map's text (null when none) read as class label → profile id; anything else is dropped.
export function classProfileMap(stored) {
  let value = null;
  try { value = typeof stored === 'string' ? JSON.parse(stored) : null; } catch { /* none */ }
  const map = {};
  if (isObject(value)) {
    for (const cls of LEAGUE_CLASSES) if (typeof value[cls] === 'string' && value[cls] !== '') map[cls] = value[cls];
  }
  return map;
}
// Of two stored texts of the map, the one saved later (null when neither is one).
export function newerClassProfiles(a, b) {
  const savedAt = (t) => {
    try { const v = JSON.parse(t); return isObject(v) && isNum(v.savedAt) ? v.savedAt : 0; } catch { return -1; }
  };
  if (typeof a !== 'string') return typeof b === 'string' ? b : null;
  if (typeof b !== 'string') return a;
  return savedAt(b) > savedAt(a) ? b : a;
}
