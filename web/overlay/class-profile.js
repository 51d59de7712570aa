// The layout profile chosen by the player's car class: the control page maps each of the
// league's classes to a profile (or to none); while the player drives a car of a mapped class
// the page shows that profile, otherwise the profile its address names.
import { store, classLabel, CLASS_PROFILES, classProfileMap, newerClassProfiles, fetchStoredSettings } from '/shared/common.js';
import { openedProfile, currentProfile, seedFromStore } from './settings.js';
import { switchProfile } from './layout.js';
import { afterEach } from './connection.js';
import { myCar } from './flags.js';
import { restoreGraphWindow } from './telemetry.js';

let playerClass = null;   // the label of the player's car's class; null before a car is seen
let decision = 0;         // the latest look; an older one still waiting for the store gives way

// The map as the control page last wrote it: of local storage's copy and the settings store's
// (asked only when `askStore`), the one saved later; local storage keeps that one.
async function currentMap(askStore) {
  const stored = askStore ? await fetchStoredSettings(CLASS_PROFILES.store) : null;
  const local = store.get(CLASS_PROFILES.key);
  const newer = newerClassProfiles(local, stored === null ? null : stored[CLASS_PROFILES.key]);
  if (newer !== null && newer !== local) store.set(CLASS_PROFILES.key, newer);
  return classProfileMap(newer);
}

async function follow(askStore) {
  const mine = ++decision;
  const map = await currentMap(askStore);
  const target = (playerClass !== null && map[playerClass]) || openedProfile();
  if (mine !== decision || target === currentProfile()) return;
  await seedFromStore(target);
  if (mine !== decision) return;
  switchProfile(target);
  restoreGraphWindow();
}

// A race state without the player's car (between sessions, say) changes nothing.
function lookAtCar() {
  const car = myCar();
  if (car === null) return;
  const label = classLabel(car.vehicleClass);
  if (label === playerClass) return;
  playerClass = label;
  follow(true);
}

afterEach((type) => { if (type === 'state' || type === 'player_info') lookAtCar(); });
// The control page in the same browser changed the map.
window.addEventListener('storage', (ev) => { if (ev.key === CLASS_PROFILES.key && playerClass !== null) follow(false); });
