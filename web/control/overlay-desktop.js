// The overlay on the driver's desktop (Overlay tab): the monitor the overlay window covers and
// the global keys (show or hide the overlay, edit mode, repeat and silence the call-outs), with
// what became of each key. The application keeps them (/overlay-desktop) and answers each change
// with the state it took; the wheel buttons beside them are overlay-controllers.js's.
import { byId as $, isObject, text, isNum } from '/shared/common.js';
import { option } from './ui.js';

const KEY_FIELDS = [
  { member: 'showHideKey', field: 'key-show-hide' },
  { member: 'editKey', field: 'key-edit' },
  { member: 'repeatKey', field: 'key-repeat' },
  { member: 'silenceKey', field: 'key-silence' },
];
let latest = null;  // the application's last answer
const shownListeners = [];

// `fn(answer)` after each answer of the application is shown.
export function onDesktopShown(fn) { shownListeners.push(fn); }

function monitorLabel(m) {
  const name = text(m.name) || 'Monitor';
  return name + ' — ' + m.width + ' × ' + m.height + ' at ' + m.x + ', ' + m.y + (m.primary === true ? ' (primary)' : '');
}

function sameMonitor(a, b) {
  return text(a.name) === text(b.name) && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

function stateText(state, windowSystem) {
  switch (state) {
    case 'registered': return 'Active';
    case 'taken': return 'Held by another program: choose another key';
    case 'unavailable':
      if (windowSystem === 'wayland') return 'Unavailable: a Wayland session without X has no global keys';
      if (windowSystem === null) return 'Unavailable: the application runs without windows';
      return 'Unavailable on this desktop';
    default: return '';
  }
}

function renderMonitors(d) {
  const select = $('monitor-select');
  const monitors = Array.isArray(d.monitors) ? d.monitors.filter((m) => isObject(m) && isNum(m.width) && isNum(m.height)) : [];
  const chosen = isObject(d.monitor) ? d.monitor : null;
  const options = [{ label: 'Primary monitor', value: '' }];
  let selected = '';
  monitors.forEach((m, i) => {
    options.push({ label: monitorLabel(m), value: String(i) });
    if (chosen !== null && selected === '' && sameMonitor(chosen, m)) selected = String(i);
  });
  // Chosen but not found by the same name and place: the application may still have matched it
  // by one of the two, and says whether it is connected.
  if (chosen !== null && selected === '') {
    const found = monitors.findIndex((m) => text(m.name) !== '' && text(m.name) === text(chosen.name));
    if (found >= 0 && chosen.connected === true) {
      selected = String(found);
    } else {
      options.push({ label: monitorLabel(chosen) + (chosen.connected === true ? '' : ' — not connected'), value: 'chosen' });
      selected = 'chosen';
    }
  }
  select.replaceChildren(...options.map((o) => option(o.value, o.label, o.value === selected)));
  select.value = selected;
  select.disabled = d.windowSystem === null;
  $('monitor-note').textContent = chosen !== null && chosen.connected !== true
    ? 'That monitor is not connected: the overlay covers the primary monitor until it is back.'
    : (d.windowSystem === null ? 'The application runs without windows.' : '');
  select.dataset.monitors = JSON.stringify(monitors);
}

function renderKeys(d) {
  const windowSystem = typeof d.windowSystem === 'string' ? d.windowSystem : null;
  for (const { member, field } of KEY_FIELDS) {
    const k = isObject(d[member]) ? d[member] : {};
    $(field).value = text(k.key);
    const state = $(field + '-state');
    state.textContent = stateText(text(k.state), windowSystem);
    state.className = 'key-state ' + (k.state === 'registered' ? 'v-ok' : k.state === 'taken' || k.state === 'unavailable' ? 'v-danger' : '');
  }
  $('keys-unavailable').hidden = windowSystem !== 'wayland';
}

function render(d) {
  latest = d;
  renderMonitors(d);
  renderKeys(d);
  for (const fn of shownListeners) fn(d);
}

// An answer of the application's that another route gave (a captured button).
export function showDesktop(d) {
  showError('');
  render(d);
}

function showError(message) {
  $('desktop-error').textContent = message;
  $('desktop-error').hidden = message === '';
}

export async function loadDesktop() {
  try {
    const res = await fetch('/overlay-desktop', { cache: 'no-store' });
    if (res.ok) render(await res.json());
  } catch { /* shown again at the next look */ }
}

async function change(body) {
  try {
    const res = await fetch('/overlay-desktop', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
    if (!res.ok) {
      showError((await res.text()).trim() || 'HTTP ' + res.status);
      if (latest !== null) render(latest);
      return;
    }
    showError('');
    render(await res.json());
  } catch (e) {
    showError('The application did not answer: ' + e.message);
  }
}

$('monitor-select').addEventListener('change', (e) => {
  const value = e.target.value;
  if (value === 'chosen') return;
  const monitors = JSON.parse(e.target.dataset.monitors || '[]');
  const m = value === '' ? null : monitors[Number(value)];
  change({ monitor: m ? { name: text(m.name), x: m.x, y: m.y, width: m.width, height: m.height } : null });
});
// The list may have changed since (a monitor plugged in): read again before it opens.
$('monitor-select').addEventListener('focus', loadDesktop);

// The key's name in the application's table, from the key pressed; null for a modifier alone
// or a key the table does not have.
const NAMED = {
  Space: 'Space', Insert: 'Insert', Delete: 'Delete', Home: 'Home', End: 'End', PageUp: 'PageUp',
  PageDown: 'PageDown', ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
  Pause: 'Pause', ScrollLock: 'ScrollLock', Tab: 'Tab', Backspace: 'Backspace', Enter: 'Enter',
};
export function keyName(code) {
  let m = /^Key([A-Z])$/.exec(code) || /^Digit([0-9])$/.exec(code) || /^(F[0-9]{1,2})$/.exec(code);
  if (m) return m[1];
  m = /^Numpad([0-9])$/.exec(code);
  if (m) return 'Numpad' + m[1];
  return NAMED[code] ?? null;
}

// "Ctrl+Shift+F9" from a key press, in the application's spelling.
export function keyText(e) {
  const key = keyName(e.code);
  if (key === null) return null;
  return (e.ctrlKey ? 'Ctrl+' : '') + (e.shiftKey ? 'Shift+' : '') + (e.altKey ? 'Alt+' : '') + (e.metaKey ? 'Super+' : '') + key;
}

for (const { member, field } of KEY_FIELDS) {
  const input = $(field);
  // The field takes the key pressed in it: Escape leaves it as it was, Backspace or Delete
  // alone clears it, Tab and Shift+Tab move the focus on as anywhere else.
  input.addEventListener('keydown', (e) => {
    if (e.code === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey) return;
    e.preventDefault();
    const bare = !e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey;
    if (e.key === 'Escape' && bare) { input.blur(); return; }
    if ((e.code === 'Backspace' || e.code === 'Delete') && bare) { input.value = ''; change({ [member]: '' }); return; }
    const t = keyText(e);
    if (t === null) return;
    input.value = t;
    change({ [member]: t });
  });
  $(field + '-clear').addEventListener('click', () => { input.value = ''; change({ [member]: '' }); });
}

// A change of the desktop settings from elsewhere on the card (a wheel button cleared).
export { change as changeDesktop };
