// Where the widgets stand and how they look: the stored layout, opacity, size and panel gap of
// the profile, the telemetry row (one scale, parts flush, hidden parts leave no gap), and edit
// mode with its dragging and resizing. The control page's messages change all of these.
import { byId as el, isObject } from '/shared/common.js';
import { KEY, readStoredMap, readStoredJSON, storeSetting, currentProfile, useProfile, seedFromStore } from './settings.js';
import { handle, send } from './connection.js';

export const TRACK_ALERT = 'track-alert';
export const EDIT_SET = Object.freeze(['flag-indicator', 'flag-indicator-left', 'tel-graph', 'tel-bars', 'tel-gauge', TRACK_ALERT]);
export const TEL_PARTS = Object.freeze(['tel-graph', 'tel-bars', 'tel-gauge']);
// The widgets the Overlay tab can switch off.
const SWITCHABLE = Object.freeze([...TEL_PARTS, TRACK_ALERT]);
// The track alert's bar keeps the shape of the bars over the flag panels, and is never taller
// than they are at the panels' size: race control's flags stay the larger sign.
const ALERT_RATIO = 0.15, ALERT_MIN = 160;
export function alertWidthLimit() { return Math.max(ALERT_MIN, 2 * panelsWidth()); }
const panelsWidth = () => el('flag-indicator').offsetWidth || 140;
export const FLAG_PANELS = Object.freeze(['flag-indicator', 'flag-indicator-left']);

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const toNumber = (v) => { const n = Number(v); return Number.isFinite(n) ? n : 0; };
const panels = FLAG_PANELS.map((id) => el(id));

let telGroupScale = 1;
const telHidden = { 'tel-graph': false, 'tel-bars': false, 'tel-gauge': false, [TRACK_ALERT]: false };
let editModeActive = false;
const editWasHidden = {};
const draggable = new Set();
const editStartListeners = [];
const layoutListeners = [];
let drag = null;

export function isEditing() { return editModeActive; }
// `fn()` as edit mode begins, before the widgets are laid out for it.
export function onEditStart(fn) { editStartListeners.push(fn); }
// `fn()` after widgets moved, changed size or took their stored look: a drag, leaving edit mode,
// the stored layout at start, a size or gap message.
export function onLayoutChange(fn) { layoutListeners.push(fn); }
const layoutChanged = () => { for (const fn of layoutListeners) fn(); };

// A widget's opacity ('' for the stylesheet's). A widget at opacity 0 is marked, so that nothing
// animates on it while no one can see it.
function setOpacity(node, value) {
  node.style.opacity = value;
  node.classList.toggle('faded', value !== '' && Number(value) === 0);
}

function post(path) { fetch(path, { method: 'POST' }).catch(() => {}); }

const isHidden = (node) => node.style.display === 'none';
const targetsOf = (id) => (id === 'flag-indicator' ? FLAG_PANELS : [id]);

// ---------------------------------------------------------------------------------------------
// The telemetry row.

// The three parts sit flush in one row at one scale, anchored at the graph's top-left; a
// hidden part leaves no gap (in edit mode every part keeps its place).
function layoutTelGroup() {
  const graph = el('tel-graph');
  let left = parseFloat(graph.style.left), top = parseFloat(graph.style.top);
  if (!Number.isFinite(left) || !Number.isFinite(top)) {
    const rect = measure(graph);
    if (!Number.isFinite(left)) left = rect.left;
    if (!Number.isFinite(top)) top = rect.top;
  }
  let x = left;
  for (const id of TEL_PARTS) {
    const part = el(id);
    part.style.width = '';
    part.style.height = '';
    part.style.transform = telGroupScale === 1 ? '' : `scale(${telGroupScale})`;
    part.style.bottom = '';
    part.style.right = '';
    part.style.top = Math.round(top) + 'px';
    part.style.left = (Math.round(x) - (id === 'tel-graph' ? 0 : 1)) + 'px';
    if (!telHidden[id] || editModeActive) x += part.offsetWidth * telGroupScale;
  }
}

// The on-screen rectangle, also of a part that is hidden at the moment.
function measure(node) {
  if (!isHidden(node)) return node.getBoundingClientRect();
  const visibility = node.style.visibility;
  node.style.visibility = 'hidden';
  node.style.display = '';
  const rect = node.getBoundingClientRect();
  node.style.display = 'none';
  node.style.visibility = visibility;
  return rect;
}

function onTelVisible(d) {
  const id = d.id;
  if (!SWITCHABLE.includes(id)) return;
  const visible = d.visible !== false;
  telHidden[id] = !visible;
  const part = el(id);
  if (!editModeActive) {
    part.style.display = visible ? '' : 'none';
  } else {
    // Leaving edit mode restores what was hidden; a change made meanwhile must count.
    editWasHidden[id] = !visible;
    setOpacity(part, visible ? storedOpacity(id) : '0.5');
  }
  const map = readStoredMap(KEY.telVisible);
  map[id] = visible;
  storeSetting(KEY.telVisible, JSON.stringify(map));
  layoutTelGroup();
}

function setGroupScale(value, persist) {
  telGroupScale = clamp(value, 0.5, 2);
  layoutTelGroup();
  if (persist) storeSetting(KEY.telScale, String(telGroupScale));
}

function onTelScale(d) {
  const s = Number(d.scale);
  if (!(s > 0)) return;
  setGroupScale(s, true);
}

function loadTelRow() {
  const visible = readStoredMap(KEY.telVisible);
  for (const id of SWITCHABLE) {
    if (visible[id] === false) { telHidden[id] = true; el(id).style.display = 'none'; }
  }
  const scale = readStoredJSON(KEY.telScale);
  if (typeof scale === 'number' && scale > 0) {
    telGroupScale = clamp(scale, 0.5, 2);
  } else if (isObject(scale)) {
    const first = TEL_PARTS.map((id) => Number(scale[id])).find((v) => v > 0);
    if (first !== undefined) telGroupScale = clamp(first, 0.5, 2);
  }
}

// ---------------------------------------------------------------------------------------------
// Layout, opacity, size and gap.

function storedOpacity(id) {
  const v = Number(readStoredMap(KEY.opacity)[id]);
  return Number.isFinite(v) ? String(clamp(v, 0, 1)) : '';
}

function applyStoredLayout() {
  const layout = readStoredMap(KEY.layout);
  for (const id of EDIT_SET) {
    const entry = layout[id];
    if (!isObject(entry)) continue;
    const w = el(id);
    w.style.bottom = '';
    w.style.right = '';
    w.style.top = toNumber(entry.top) + 'px';
    w.style.left = toNumber(entry.left) + 'px';
    if (toNumber(entry.width)) w.style.width = toNumber(entry.width) + 'px';
    if (toNumber(entry.height)) w.style.height = toNumber(entry.height) + 'px';
  }
}

function saveLayout() {
  const layout = {};
  for (const id of EDIT_SET) {
    const w = el(id);
    const rect = w.getBoundingClientRect();
    layout[id] = {
      top: parseFloat(w.style.top) || 0, left: parseFloat(w.style.left) || 0, width: rect.width, height: rect.height,
    };
  }
  storeSetting(KEY.layout, JSON.stringify(layout));
}

function applyOpacity(id, opacity) {
  const value = Number(opacity);
  if (!Number.isFinite(value)) return;
  const ids = targetsOf(id).filter((t) => el(t) && EDIT_SET.includes(t));
  if (!ids.length) return;
  const map = readStoredMap(KEY.opacity);
  for (const t of ids) {
    // A part shown only because of edit mode keeps its half opacity until edit mode ends.
    if (!(editModeActive && editWasHidden[t])) setOpacity(el(t), String(clamp(value, 0, 1)));
    map[t] = opacity;
  }
  storeSetting(KEY.opacity, JSON.stringify(map));
}

function setWidgetSize(id, width) {
  for (const t of targetsOf(id)) {
    const w = el(t);
    if (!w) continue;
    w.style.width = width ? width + 'px' : '';
    if (FLAG_PANELS.includes(t)) w.style.height = width ? width + 'px' : '';
    if (t === TRACK_ALERT) {
      const fitted = width ? Math.min(Math.max(width, ALERT_MIN), alertWidthLimit()) : 0;
      w.style.width = fitted ? fitted + 'px' : '';
      w.style.height = fitted ? Math.round(fitted * ALERT_RATIO) + 'px' : '';
    }
  }
}

function applySize(id, rawWidth) {
  if (typeof id !== 'string' || id === '' || !EDIT_SET.includes(id)) return;
  const width = Number(rawWidth) > 0 ? Number(rawWidth) : 0;
  setWidgetSize(id, width);
  const map = readStoredMap(KEY.size);
  const key = targetsOf(id)[0];
  if (width) map[key] = width; else delete map[key];
  storeSetting(KEY.size, JSON.stringify(map));
  layoutChanged();
}

function applyGap(rawGap) {
  const g = Number(rawGap);
  if (!Number.isFinite(g)) return;
  const [right, left] = panels;
  Object.assign(right.style, { right: g + 'px', bottom: g + 'px', top: '', left: '' });
  Object.assign(left.style, { left: g + 'px', bottom: g + 'px', top: '', right: '' });
  const layout = readStoredMap(KEY.layout);
  for (const id of FLAG_PANELS) delete layout[id];
  storeSetting(KEY.layout, JSON.stringify(layout));
  storeSetting(KEY.gap, String(g));
  layoutChanged();
}

function applyStoredOpacities() {
  const map = readStoredMap(KEY.opacity);
  for (const id of EDIT_SET) {
    const v = Number(map[id]);
    if (id in map && Number.isFinite(v)) setOpacity(el(id), String(clamp(v, 0, 1)));
  }
}

function applyStoredSizes() {
  const map = readStoredMap(KEY.size);
  for (const id of Object.keys(map)) {
    const w = Number(map[id]);
    if (EDIT_SET.includes(id) && w > 0) setWidgetSize(id, w);
  }
}

// The profile's stored layout, telemetry row, opacities and sizes, once storage is seeded.
export function restoreLayout() {
  applyStoredLayout();
  loadTelRow();
  applyStoredOpacities();
  applyStoredSizes();
  layoutTelGroup();
  layoutChanged();
}

// Every widget back to the stylesheet's place, size and look, the row to scale 1, all shown.
function clearLayout() {
  for (const id of EDIT_SET) {
    const w = el(id);
    for (const prop of ['top', 'left', 'bottom', 'right', 'width', 'height', 'transform', 'display']) w.style[prop] = '';
    setOpacity(w, '');
  }
  for (const id of SWITCHABLE) telHidden[id] = false;
  telGroupScale = 1;
}

// Shows profile `id` in place of the one in use: what edit mode changed so far is saved to the
// profile it was made in first; then the widgets take the new profile's places, sizes and
// opacities (its defaults where it stores none). Edit mode stays on, over the new places.
export function switchProfile(id) {
  if (id === currentProfile()) return;
  if (editModeActive) {
    onDragEnd();
    saveLayout();
  }
  useProfile(id);
  reapplyLayout();
}

// The widgets as the profile's stored settings place them, over whatever edit mode changed.
function reapplyLayout() {
  clearLayout();
  restoreLayout();
  if (editModeActive) prepareForEdit();
}

// ---------------------------------------------------------------------------------------------
// Edit mode.

function enterEditMode() {
  if (editModeActive) return;
  post('/overlay-focus');
  editModeActive = true;
  for (const fn of editStartListeners) fn();
  prepareForEdit();
  el('edit-bar').classList.add('shown');
}

// Every widget shown (a hidden one at half opacity), at an explicit place and size taken from
// where it stands, outlined and draggable.
function prepareForEdit() {
  for (const id of EDIT_SET) {
    const w = el(id);
    editWasHidden[id] = isHidden(w);
    w.style.display = '';
    if (editWasHidden[id]) setOpacity(w, '0.5');
    const rect = w.getBoundingClientRect();
    w.style.bottom = '';
    w.style.right = '';
    w.style.left = rect.left + 'px';
    w.style.top = rect.top + 'px';
    // Layout size, not the on-screen one: a scaled telemetry part would otherwise grow twice.
    if (!w.style.width) w.style.width = w.offsetWidth + 'px';
    if (!w.style.height) w.style.height = w.offsetHeight + 'px';
    w.classList.add('edit-target');
    makeDraggable(w);
  }
}

function leaveEditMode() {
  if (!editModeActive) return;
  onDragEnd();  // a drag under way ends here, as if released
  saveLayout();
  editModeActive = false;
  for (const id of EDIT_SET) {
    const w = el(id);
    w.classList.remove('edit-target');
    setOpacity(w, storedOpacity(id));
    if (editWasHidden[id]) w.style.display = 'none';
  }
  layoutTelGroup();
  el('edit-bar').classList.remove('shown');
  layoutChanged();
  post('/overlay-unfocus');
  send('overlay_edit_done', {});
}

// Another page (a streaming program's copy, say) left edit mode: this one leaves too, without
// saving its own places over the ones just saved there, and shows the profile's stored layout,
// taken from the application's copy, which that page has just written.
function onEditDoneElsewhere() {
  if (!editModeActive) return;
  drag = null;
  editModeActive = false;
  for (const id of EDIT_SET) el(id).classList.remove('edit-target');
  el('edit-bar').classList.remove('shown');
  const profile = currentProfile();
  seedFromStore(profile, { replace: true }).then(() => {
    if (profile === currentProfile()) reapplyLayout();
  });
}

function makeDraggable(w) {
  if (draggable.has(w)) return;
  draggable.add(w);
  const handle = document.createElement('div');
  handle.className = 'resize-handle';
  handle.title = 'Drag to resize';
  w.appendChild(handle);
  w.addEventListener('mousedown', (ev) => {
    if (!editModeActive || ev.button !== 0) return;
    ev.preventDefault();
    const resizing = ev.target === handle;
    drag = {
      widget: w, resizing, x: ev.clientX, y: ev.clientY,
      left: parseFloat(w.style.left) || 0, top: parseFloat(w.style.top) || 0,
      width: w.offsetWidth, height: w.offsetHeight, scale: telGroupScale,
      parts: TEL_PARTS.map((id) => ({ id, left: parseFloat(el(id).style.left) || 0, top: parseFloat(el(id).style.top) || 0 })),
    };
  });
}

function mirrorFlagPanel(moved) {
  const other = panels[moved === panels[0] ? 1 : 0];
  const left = parseFloat(moved.style.left) || 0;
  other.style.top = moved.style.top;
  other.style.bottom = '';
  other.style.right = '';
  other.style.left = (window.innerWidth - left - moved.offsetWidth) + 'px';
}

function onDragMove(ev) {
  if (!drag || !editModeActive) return;
  const dx = ev.clientX - drag.x, dy = ev.clientY - drag.y;
  const w = drag.widget;
  if (drag.resizing) {
    if (TEL_PARTS.includes(w.id)) {
      // The row scales as one: the corner follows the pointer along the diagonal.
      const s = drag.scale + (dx + dy) / (drag.width + drag.height);
      setGroupScale(Math.round(clamp(s, 0.5, 2) * 20) / 20, false);
    } else if (FLAG_PANELS.includes(w.id)) {
      const size = clamp(Math.round(Math.max(drag.width + dx, drag.height + dy) / 5) * 5, 80, 300);
      setWidgetSize('flag-indicator', size);
      mirrorFlagPanel(w);
    } else if (w.id === TRACK_ALERT) {
      setWidgetSize(TRACK_ALERT, Math.round(Math.max(drag.width + dx, (drag.height + dy) / ALERT_RATIO) / 5) * 5);
    }
    layoutChanged();
    return;
  }
  if (TEL_PARTS.includes(w.id)) {
    const graph = drag.parts[0];
    el('tel-graph').style.left = (graph.left + dx) + 'px';
    el('tel-graph').style.top = (graph.top + dy) + 'px';
    layoutTelGroup();
  } else {
    w.style.left = (drag.left + dx) + 'px';
    w.style.top = (drag.top + dy) + 'px';
    if (FLAG_PANELS.includes(w.id)) mirrorFlagPanel(w);
  }
  layoutChanged();
}

// A resize writes what the control page's size controls write, for the overlay's profile
// and for the control page's own sliders.
function storeResize(w) {
  if (w.id === TRACK_ALERT) {
    const map = readStoredMap(KEY.size);
    map[TRACK_ALERT] = w.offsetWidth;
    storeSetting(KEY.size, JSON.stringify(map));
  } else if (FLAG_PANELS.includes(w.id)) {
    const size = panels[0].offsetWidth;
    const map = readStoredMap(KEY.size);
    map['flag-indicator'] = size;
    storeSetting(KEY.size, JSON.stringify(map));
    const sliders = readStoredMap('kov_driver_widget_size_v3');
    sliders['flag-indicator'] = size;
    storeSetting('kov_driver_widget_size_v3', JSON.stringify(sliders));
  } else {
    storeSetting(KEY.telScale, String(telGroupScale));
    const cfg = readStoredMap('kov_driver_tel_cfg');
    for (const id of TEL_PARTS) cfg[id] = { ...(isObject(cfg[id]) ? cfg[id] : {}), scale: telGroupScale };
    storeSetting('kov_driver_tel_cfg', JSON.stringify(cfg));
  }
}

function onDragEnd() {
  if (!drag) return;
  const done = drag;
  drag = null;
  if (done.resizing) storeResize(done.widget);
  saveLayout();
}

window.addEventListener('mousemove', onDragMove);
window.addEventListener('mouseup', onDragEnd);
el('edit-done').addEventListener('click', () => leaveEditMode());

handle('overlay_edit', (d) => { if (d.active === true) enterEditMode(); else leaveEditMode(); });
handle('overlay_edit_done', () => onEditDoneElsewhere());
handle('overlay_opacity', (d) => { if ('id' in d) applyOpacity(d.id, d.opacity); });
handle('tel_part_opacity', (d) => { if ('id' in d) applyOpacity(d.id, d.opacity); });
handle('overlay_size', (d) => { if (d.id) applySize(d.id, d.width); });
handle('overlay_gap', (d) => { if ('gap' in d) applyGap(d.gap); });
handle('tel_part_visible', (d) => { if (d.id) onTelVisible(d); });
handle('tel_part_scale', (d) => { if (d.id) onTelScale(d); });
