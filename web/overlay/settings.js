// The overlay's stored settings: the layout profile in use (the one named in the page's address
// until the player's car class picks another), its keys in local storage, and the copy the
// application's settings store keeps of every write, which a browser with an empty local
// storage starts from.
import { store, isObject, fetchStoredSettings, postStoredSetting } from '/shared/common.js';

const OPENED = new URLSearchParams(location.search).get('profile') || 'default';
let profile = OPENED;

const PREFIX = {
  layout: 'kov_overlay_layout_v1_',
  opacity: 'kov_overlay_opacity_v1_',
  size: 'kov_overlay_size_v3_',
  gap: 'kov_overlay_gap_v1_',
  telVisible: 'kov_tel_visible_v1_',
  telScale: 'kov_tel_scale_v1_',
  telWindow: 'kov_tel_window_v1_',
};
// Each key of the profile in use (the prefix and the profile id), read at the moment of use.
const keys = {};
for (const [name, prefix] of Object.entries(PREFIX)) Object.defineProperty(keys, name, { get: () => prefix + profile, enumerable: true });
export const KEY = Object.freeze(keys);

export function openedProfile() { return OPENED; }
export function currentProfile() { return profile; }
// From now on every key names profile `id`.
export function useProfile(id) { profile = id; }

export function readStoredJSON(key) { return store.getJSON(key); }
export function readStoredMap(key) {
  const v = store.getJSON(key);
  return isObject(v) ? v : {};
}

// Every write of the page's own code comes through here, so the application's settings store
// keeps a copy of the overlay's keys, under the profile in use at the write.
export function storeSetting(key, value) {
  store.set(key, value);
  if (key.startsWith('kov_overlay_') || key.startsWith('kov_tel_')) mirror(profile, key, value);
}

// One POST at a time, in write order: parallel requests could reach the store out of order and
// leave an older value there. A key written again before its turn is sent once, newest value.
// (A key names its profile, so one key never goes to two profiles.)
const mirrorQueue = new Map();
let mirroring = false;
function mirror(name, key, value) {
  mirrorQueue.delete(key);
  mirrorQueue.set(key, { name, value });
  if (!mirroring) drainMirror();
}
async function drainMirror() {
  mirroring = true;
  while (mirrorQueue.size) {
    const [key, { name, value }] = mirrorQueue.entries().next().value;
    mirrorQueue.delete(key);
    await postStoredSetting(name, key, value);
  }
  mirroring = false;
}

// Fills local storage from the application's copy of profile `id` (the one in use by default)
// where it has no value of its own, or over it with `replace` (another page has just written the
// newer copy); resolves when done, whether or not the store answered.
export async function seedFromStore(id = profile, { replace = false } = {}) {
  const stored = await fetchStoredSettings(id);
  if (stored === null) return;
  for (const [key, value] of Object.entries(stored)) {
    if (typeof value !== 'string') continue;
    try { if (replace || localStorage.getItem(key) === null) localStorage.setItem(key, value); } catch { /* keep going */ }
  }
}
