// The Overlay tab: the league's add-on cards, the layout profiles, the overlay's address and its
// window, the overlay check, edit mode, and the add-on controls with their stored values.
import { byId as $, store, isObject, text, isNum, OVERLAY_CHECK_BACK_KEY } from '/shared/common.js';
import { openModal, sliderValue, onSlider, option } from './ui.js';
import { handle, socketOpen, send } from './connection.js';
import { showTab } from './tabs.js';
import { windowSystemName } from './diagnostics.js';

const KEYS = {
  profiles: 'kov_driver_overlay_profiles',
  activeProfile: 'kov_driver_overlay_active',
  widgetOpacity: 'kov_driver_widget_opacity',
  widgetSize: 'kov_driver_widget_size_v3',
  telCfg: 'kov_driver_tel_cfg',
};
const PROFILE_KEY_PREFIXES = ['kov_overlay_layout_v1_', 'kov_overlay_opacity_v1_', 'kov_overlay_size_v3_', 'kov_overlay_gap_v1_'];
const TEL_PARTS = ['tel-graph', 'tel-bars', 'tel-gauge'];
const DEFAULT_PROFILES = () => [{ id: 'default', name: 'Default' }];

// The tab's content for a league (its add-on cards), or the lock without one (null).
export function showAddons(league) {
  $('overlay-locked').hidden = league !== null;
  $('overlay-content').hidden = league === null;
  if (league === null) return;
  $('addons-header').textContent = league.name + ' Add-ons';
  for (const card of document.querySelectorAll('.addon-card')) card.hidden = !league.addons.includes(card.dataset.addon);
}

// ---------------------------------------------------------------------------------------------
// Profiles and the overlay's address.
const profileWatchers = [];
// `fn()` after every change of the profile list or of the active profile, and at the first render.
export function onProfilesChange(fn) { profileWatchers.push(fn); }

export function loadProfiles() {
  const raw = store.getJSON(KEYS.profiles);
  const list = Array.isArray(raw)
    ? raw.filter((p) => isObject(p) && text(p.id) !== '').map((p) => ({ id: text(p.id), name: text(p.name) }))
    : [];
  return list.length > 0 ? list : DEFAULT_PROFILES();
}

function activeProfileId() { return store.get(KEYS.activeProfile) ?? 'default'; }

function newProfileId(list) {
  let t = Date.now();
  while (list.some((p) => p.id === 'p_' + t)) t += 1;
  return 'p_' + t;
}

function overlayAddress(profileId) {
  return 'http://' + location.host + '/overlay/?profile=' + encodeURIComponent(profileId);
}

export function renderProfiles() {
  const list = loadProfiles();
  const activeId = activeProfileId();
  const select = $('profile-select');
  select.replaceChildren(...list.map((p) => option(p.id, p.name, p.id === activeId)));
  const active = list.find((p) => p.id === activeId) ?? list[0];
  if (!list.some((p) => p.id === activeId)) select.selectedIndex = 0;
  $('profile-name').textContent = active.name || '—';
  $('overlay-url').textContent = overlayAddress(active.id);
  for (const fn of profileWatchers) fn();
}

function currentOverlayAddress() { return $('overlay-url').textContent; }

function removeProfile() {
  const list = loadProfiles();
  if (list.length <= 1) {
    openModal({ title: 'Cannot Remove Profile', message: 'This is the last profile — at least one profile must remain.', showCancel: false, confirmLabel: 'OK' });
    return;
  }
  const profile = list.find((p) => p.id === activeProfileId());
  if (!profile) return;
  openModal({
    title: 'Remove Profile', label: 'Profile', value: profile.name,
    message: 'This overlay profile and its saved layout, size and opacity will be permanently removed.',
    confirmLabel: 'Remove Profile',
    onConfirm: () => {
      const current = loadProfiles();
      const index = current.findIndex((p) => p.id === profile.id);
      if (index < 0) return;
      for (const prefix of PROFILE_KEY_PREFIXES) store.remove(prefix + profile.id);
      current.splice(index, 1);
      if (current.length === 0) current.push(...DEFAULT_PROFILES());
      store.setJSON(KEYS.profiles, current);
      store.set(KEYS.activeProfile, current[0].id);
      renderProfiles();
    },
  });
}

// A new profile named by the prompt, made active; `copyFrom` (a profile id) gives it that
// profile's stored layout, else it starts from the defaults.
function createProfile(value, copyFrom) {
  const name = text(value).trim();
  if (name === '') return;
  const list = loadProfiles();
  const id = newProfileId(list);
  list.push({ id, name });
  store.setJSON(KEYS.profiles, list);
  for (const prefix of PROFILE_KEY_PREFIXES) {
    const v = copyFrom === undefined ? null : store.get(prefix + copyFrom);
    if (v === null) store.remove(prefix + id); else store.set(prefix + id, v);
  }
  store.set(KEYS.activeProfile, id);
  renderProfiles();
}

function copyProfile() {
  const source = loadProfiles().find((p) => p.id === activeProfileId());
  if (!source) return;
  openModal({
    tone: 'accent', title: 'Copy Profile',
    message: 'Duplicate this profile — its layout, size and opacity are copied to the new profile.',
    input: { value: source.name + ' Copy', placeholder: 'Profile name' },
    confirmLabel: 'Copy Profile',
    onConfirm: (value) => createProfile(value, source.id),
  });
}

function addProfile() {
  openModal({
    tone: 'accent', title: 'New Profile',
    message: 'Create a new overlay profile with the standard default layout.',
    input: { value: 'New Profile', placeholder: 'Profile name' },
    confirmLabel: 'Create Profile',
    onConfirm: (value) => createProfile(value),
  });
}

$('profile-select').addEventListener('change', (e) => { store.set(KEYS.activeProfile, e.target.value); renderProfiles(); });
$('profile-remove').addEventListener('click', removeProfile);
$('profile-copy').addEventListener('click', copyProfile);
$('profile-add').addEventListener('click', addProfile);

let copiedTimer = 0;
async function copyAddress() {
  const address = currentOverlayAddress();
  let copied = false;
  try {
    if (navigator.clipboard && navigator.clipboard.writeText) { await navigator.clipboard.writeText(address); copied = true; }
  } catch { /* falls back below */ }
  if (!copied) {
    const area = document.createElement('textarea');
    area.value = address;
    area.setAttribute('readonly', '');
    area.style.cssText = 'position:fixed;left:-9999px;top:0;opacity:0';
    document.body.append(area);
    area.select();
    try { document.execCommand('copy'); } catch { /* nothing more to try */ }
    area.remove();
  }
  const url = $('overlay-url');
  url.classList.add('copied');
  clearTimeout(copiedTimer);
  copiedTimer = setTimeout(() => url.classList.remove('copied'), 1200);
}

function openInWindow() {
  const address = currentOverlayAddress();
  fetch('/open-overlay-window?url=' + encodeURIComponent(address), { method: 'POST' }).catch(() => {
    window.open(address, '_blank', 'width=400,height=200,resizable=yes,menubar=no,toolbar=no,location=no,status=no');
  });
}

// ---------------------------------------------------------------------------------------------
// The overlay check: the overlay window on a test page that goes back to this overlay when asked
// (through local storage, which the application's windows share) or when its time is up.
function checkAddress() {
  return 'http://' + location.host + '/overlay-check/?back=' + encodeURIComponent(currentOverlayAddress());
}

// One line on the desktop the window opens on, from the diagnostics; nothing when they fail.
async function describeDesktop() {
  $('check-desktop').textContent = '';
  try {
    const res = await fetch('/diagnostics', { cache: 'no-store' });
    if (!res.ok) return;
    const d = await res.json();
    const display = isObject(d.display) ? d.display : {};
    if (typeof display.windowSystem !== 'string') {
      $('check-desktop').textContent = 'This desktop: the application runs without windows, so no overlay window can open.';
      return;
    }
    const name = windowSystemName(display.windowSystem);
    const compositing = display.compositing === true ? 'compositing on' : display.compositing === false ? 'compositing OFF: the overlay window stays hidden' : '';
    $('check-desktop').textContent = 'This desktop: ' + name + (compositing ? ', ' + compositing : '') + '.';
  } catch { /* the guidance stands without it */ }
}

async function checkOverlay() {
  $('check-guide').hidden = false;
  $('check-error').hidden = true;
  $('check-body').hidden = false;
  describeDesktop();
  try {
    const res = await fetch('/open-overlay-check?url=' + encodeURIComponent(checkAddress()), { method: 'POST' });
    if (!res.ok) throw new Error((await res.text()) || 'HTTP ' + res.status);
  } catch (e) {
    $('check-error').textContent = 'The overlay window could not be opened: ' + e.message;
    $('check-error').hidden = false;
    $('check-body').hidden = true;
  }
}

function endCheck() {
  store.set(OVERLAY_CHECK_BACK_KEY, String(Date.now()));
  $('check-guide').hidden = true;
}

$('overlay-check').addEventListener('click', checkOverlay);
$('check-return').addEventListener('click', endCheck);
$('check-diag').addEventListener('click', () => showTab('tab-diag'));

$('url-copy').addEventListener('click', copyAddress);
$('url-open').addEventListener('click', () => window.open(currentOverlayAddress(), '_blank'));
$('url-window').addEventListener('click', openInWindow);

// ---------------------------------------------------------------------------------------------
// Edit mode of the overlay page, asked for through the socket and ended by the overlay page.
let editLayout = false;
function setEditButton() { $('edit-toggle').classList.toggle('on', editLayout); }
$('edit-toggle').addEventListener('click', () => {
  // Without the socket the overlay page would never hear of it, and a focused overlay window
  // would hold the mouse over the game: nothing happens until the connection is back.
  if (!socketOpen()) return;
  editLayout = !editLayout;
  setEditButton();
  // The window must take the mouse before the overlay page enters edit mode.
  if (editLayout) fetch('/overlay-focus', { method: 'POST' }).catch(() => {});
  send('overlay_edit', { active: editLayout });
});
handle('overlay_edit_done', () => { editLayout = false; setEditButton(); });
// Edit mode switched by any page, or by the driver's key through the application.
handle('overlay_edit', (d) => { editLayout = d.active === true; setEditButton(); });

// ---------------------------------------------------------------------------------------------
// The add-on controls. At most one add-on dropdown is open; a click outside its card closes it.
let openDropdownId = '';
function showDropdown(id) {
  openDropdownId = id;
  for (const btn of document.querySelectorAll('.edit-btn')) {
    const on = btn.dataset.dropdown === id;
    btn.classList.toggle('lit', on);
    $(btn.dataset.dropdown).hidden = !on;
  }
}
for (const btn of document.querySelectorAll('.edit-btn')) {
  btn.addEventListener('click', () => showDropdown(openDropdownId === btn.dataset.dropdown ? '' : btn.dataset.dropdown));
}
document.addEventListener('click', (e) => {
  if (openDropdownId === '') return;
  const card = $(openDropdownId).closest('.card');
  if (!card.contains(e.target)) showDropdown('');
});

function telCfg() { const c = store.getJSON(KEYS.telCfg); return isObject(c) ? c : {}; }
function storeTelPart(part, members) {
  const cfg = telCfg();
  cfg[part] = { ...(isObject(cfg[part]) ? cfg[part] : {}), ...members };
  store.setJSON(KEYS.telCfg, cfg);
}

onSlider('flag-opacity', (v) => {
  $('flag-opacity-val').textContent = v + '%';
  store.mergeJSON(KEYS.widgetOpacity, { 'flag-indicator': v / 100 });
  send('overlay_opacity', { id: 'flag-indicator', opacity: v / 100 });
});
onSlider('flag-size', (v) => {
  $('flag-size-val').textContent = String(v);
  store.mergeJSON(KEYS.widgetSize, { 'flag-indicator': v });
  send('overlay_size', { id: 'flag-indicator', width: v, height: v });
});
onSlider('tel-scale', (v) => {
  $('tel-scale-val').textContent = v + '%';
  for (const part of TEL_PARTS) {
    storeTelPart(part, { scale: v / 100 });
    send('tel_part_scale', { id: part, scale: v / 100 });
  }
});
onSlider('tel-window', (v) => {
  $('tel-window-val').textContent = v + 's';
  store.mergeJSON(KEYS.telCfg, { window: v });
  send('tel_graph_window', { seconds: v });
});
for (const part of TEL_PARTS) {
  $(part + '-visible').addEventListener('change', (e) => {
    const visible = e.target.checked;
    storeTelPart(part, { visible });
    send('tel_part_visible', { id: part, visible });
  });
  onSlider(part + '-opacity', (v) => {
    $(part + '-opacity-val').textContent = v + '%';
    storeTelPart(part, { opacity: v / 100 });
    send('tel_part_opacity', { id: part, opacity: v / 100 });
  });
}

// Sets a slider from a stored value and its label from where the slider ended up.
function restoreSlider(id, value, suffix) {
  const el = $(id);
  if (!el) return;
  el.value = String(value);
  $(id + '-val').textContent = sliderValue(el) + suffix;
}

export function restoreOverlayControls() {
  const opacity = store.getJSON(KEYS.widgetOpacity);
  if (isObject(opacity)) {
    for (const [widget, v] of Object.entries(opacity)) {
      if (widget === 'flag-indicator' && isNum(v)) restoreSlider('flag-opacity', Math.round(v * 100), '%');
    }
  }
  const size = store.getJSON(KEYS.widgetSize);
  if (isObject(size)) {
    for (const [widget, v] of Object.entries(size)) {
      if (widget === 'flag-indicator' && isNum(v)) restoreSlider('flag-size', v, '');
    }
  }
  const cfg = telCfg();
  if (isNum(cfg.window)) restoreSlider('tel-window', cfg.window, 's');
  let scaleShown = false;
  for (const part of TEL_PARTS) {
    const p = isObject(cfg[part]) ? cfg[part] : {};
    if (typeof p.visible === 'boolean') $(part + '-visible').checked = p.visible;
    if (isNum(p.opacity)) restoreSlider(part + '-opacity', Math.round(p.opacity * 100), '%');
    if (!scaleShown && isNum(p.scale)) { restoreSlider('tel-scale', Math.round(p.scale * 100), '%'); scaleShown = true; }
  }
}
