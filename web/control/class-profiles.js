// The Overlay tab's profile per car class: for each of the league's classes, the overlay profile
// the overlay page switches to while the player drives a car of that class, or none. The map is
// kept in local storage and in the application's settings store, where an overlay page in
// another browser finds it.
import {
  byId as $, store, LEAGUE_CLASSES, CLASS_PROFILES, classProfileMap, newerClassProfiles, fetchStoredSettings, postStoredSetting,
} from '/shared/common.js';
import { option } from './ui.js';
import { loadProfiles, onProfilesChange } from './overlay-config.js';

let listed = new Set();   // the profile ids of the last render: one gone since has been removed

const readMap = () => classProfileMap(store.get(CLASS_PROFILES.key));

function saveMap(map) {
  const value = JSON.stringify({ ...map, savedAt: Date.now() });
  store.set(CLASS_PROFILES.key, value);
  postStoredSetting(CLASS_PROFILES.store, CLASS_PROFILES.key, value);
}

function render() {
  const profiles = loadProfiles();
  const ids = new Set(profiles.map((p) => p.id));
  const map = readMap();
  // A class whose profile was removed keeps the overlay's own profile again.
  const removed = Object.keys(map).filter((cls) => listed.has(map[cls]) && !ids.has(map[cls]));
  for (const cls of removed) delete map[cls];
  if (removed.length > 0) saveMap(map);
  listed = ids;
  $('class-profile-rows').replaceChildren(...LEAGUE_CLASSES.map((cls) => {
    const select = document.createElement('select');
    select.dataset.class = cls;
    select.setAttribute('aria-label', 'Profile for ' + cls);
    const mapped = map[cls] ?? '';
    select.append(option('', 'No switch', mapped === ''));
    for (const p of profiles) select.append(option(p.id, p.name || p.id, p.id === mapped));
    // A profile this page does not list (made in another browser) stays chosen, and shows so.
    if (mapped !== '' && !ids.has(mapped)) select.append(option(mapped, 'Other profile (' + mapped + ')', true));
    select.addEventListener('change', () => {
      const next = readMap();
      if (select.value === '') delete next[cls]; else next[cls] = select.value;
      saveMap(next);
    });
    const label = document.createElement('label');
    const name = document.createElement('span');
    name.textContent = cls;
    label.append(name, select);
    return label;
  }));
}

onProfilesChange(render);
render();
// The application's copy holds when it was saved later than this browser's (in another browser).
fetchStoredSettings(CLASS_PROFILES.store).then((stored) => {
  const local = store.get(CLASS_PROFILES.key);
  const newer = newerClassProfiles(local, stored === null ? null : stored[CLASS_PROFILES.key]);
  if (newer === null || newer === local) return;
  store.set(CLASS_PROFILES.key, newer);
  render();
});
