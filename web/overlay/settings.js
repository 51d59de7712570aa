// The overlay's stored settings: the layout profile named in the page's address, its keys in
// local storage, and the copy the application's settings store keeps of every write, which a
// browser with an empty local storage starts from.
import { store, isObject } from '/shared/common.js';

export const PROFILE = new URLSearchParams(location.search).get('profile') || 'default';
export const KEY = Object.freeze({
  layout: 'kov_overlay_layout_v1_' + PROFILE,
  opacity: 'kov_overlay_opacity_v1_' + PROFILE,
  size: 'kov_overlay_size_v3_' + PROFILE,
  gap: 'kov_overlay_gap_v1_' + PROFILE,
  telVisible: 'kov_tel_visible_v1_' + PROFILE,
  telScale: 'kov_tel_scale_v1_' + PROFILE,
  telWindow: 'kov_tel_window_v1_' + PROFILE,
});

export function readStoredJSON(key) { return store.getJSON(key); }
export function readStoredMap(key) {
  const v = store.getJSON(key);
  return isObject(v) ? v : {};
}

// Every write of the page's own code comes through here, so the application's settings store
// keeps a copy of the overlay's keys.
export function storeSetting(key, value) {
  store.set(key, value);
  if (key.startsWith('kov_overlay_') || key.startsWith('kov_tel_')) mirror(key, value);
}

// One POST at a time, in write order: parallel requests could reach the store out of order and
// leave an older value there. A key written again before its turn is sent once, newest value.
const mirrorQueue = new Map();
let mirroring = false;
function mirror(key, value) {
  mirrorQueue.delete(key);
  mirrorQueue.set(key, value);
  if (!mirroring) drainMirror();
}
async function drainMirror() {
  mirroring = true;
  while (mirrorQueue.size) {
    const [key, value] = mirrorQueue.entries().next().value;
    mirrorQueue.delete(key);
    try {
      await fetch('/overlay-settings?profile=' + encodeURIComponent(PROFILE), {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ key, value }),
      });
    } catch { /* the store is unreachable: local storage alone holds it */ }
  }
  mirroring = false;
}

// Fills local storage from the application's copy where it has no value of its own; resolves
// when done, whether or not the store answered.
export function seedFromStore() {
  return fetch('/overlay-settings?profile=' + encodeURIComponent(PROFILE))
    .then((res) => (res.ok ? res.json() : null))
    .then((stored) => {
      if (!isObject(stored)) return;
      for (const [key, value] of Object.entries(stored)) {
        if (typeof value !== 'string') continue;
        try { if (localStorage.getItem(key) === null) localStorage.setItem(key, value); } catch { /* keep going */ }
      }
    })
    .catch(() => {});
}
