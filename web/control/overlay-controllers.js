// The wheel and button-box buttons of the desktop card: each action's binding (device and
// buttons), the capture of a new one, Clear, and the controllers the application sees. A capture
// is one request to /controller-capture that the application answers once the buttons pressed
// are released: the new settings, or why the binding was refused.
import { byId as $, isObject, text } from '/shared/common.js';
import { onDesktopShown, showDesktop, changeDesktop } from './overlay-desktop.js';

const MEMBERS = { showHide: 'showHideButton', edit: 'editButton', repeat: 'repeatButton', silence: 'silenceButton' };
const WAITING = 'Press a button on your wheel…';
let capturing = null;  // the action whose row waits for a press

const rows = () => [...document.querySelectorAll('.button-binding')];

function bindingText(b) {
  if (!isObject(b)) return 'None';
  return text(b.buttons) + ' on ' + text(b.device) + (b.connected === true ? '' : ' (not connected)');
}

function showRefusal(message) {
  $('binding-error').textContent = message;
  $('binding-error').hidden = message === '';
}

function renderControllers(list) {
  const items = (Array.isArray(list) ? list : []).filter(isObject).map((c) => {
    const li = document.createElement('li');
    li.textContent = text(c.name) + (c.readable === true ? ': read' : ': ' + text(c.problem));
    li.className = c.readable === true ? 'v-ok' : 'v-danger';
    return li;
  });
  if (items.length === 0) {
    const li = document.createElement('li');
    li.textContent = 'No wheel or button box seen.';
    items.push(li);
  }
  $('controller-list').replaceChildren(...items);
}

let latest = null;
function render(d) {
  latest = d;
  for (const row of rows()) {
    const action = row.dataset.action;
    const waiting = capturing === action;
    const label = row.querySelector('.binding-text');
    label.textContent = waiting ? WAITING : bindingText(d[MEMBERS[action]]);
    label.classList.toggle('capturing', waiting);
    row.querySelector('.binding-capture').textContent = waiting ? 'Cancel' : 'Set button';
    row.querySelector('.binding-clear').disabled = waiting || !isObject(d[MEMBERS[action]]);
  }
  renderControllers(d.controllers);
}
onDesktopShown(render);

async function capture(action) {
  capturing = action;
  showRefusal('');
  if (latest !== null) render(latest);
  try {
    const res = await fetch('/controller-capture', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ action }) });
    if (capturing !== action) return;  // cancelled or replaced meanwhile
    capturing = null;
    if (res.ok) { showDesktop(await res.json()); return; }
    showRefusal((await res.text()).trim() || 'HTTP ' + res.status);
  } catch (e) {
    if (capturing === action) { capturing = null; showRefusal('The application did not answer: ' + e.message); }
  }
  if (latest !== null) render(latest);
}

async function cancel() {
  capturing = null;
  try {
    const res = await fetch('/controller-capture', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ action: null }) });
    if (res.ok) { showDesktop(await res.json()); return; }
  } catch { /* the row shows its binding again below */ }
  if (latest !== null) render(latest);
}

for (const row of rows()) {
  const action = row.dataset.action;
  row.querySelector('.binding-capture').addEventListener('click', () => {
    if (capturing === action) cancel(); else capture(action);
  });
  row.querySelector('.binding-clear').addEventListener('click', () => {
    showRefusal('');
    changeDesktop({ [MEMBERS[action]]: null });
  });
}
