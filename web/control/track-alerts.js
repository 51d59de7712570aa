// The Track Alerts card of the Overlay tab (the widget shown or not, its call-outs, opacity and
// size) and the alerts' call-outs: each scene the application reports is called once, after any
// race-control call, unless the call-outs are switched off. A scene already old when the page
// first hears of it (a page opened late) is not called.
import { byId as $, store, isObject, isNum } from '/shared/common.js';
import { onSlider, sliderValue } from './ui.js';
import { handle, send } from './connection.js';
import { playTrackAlert } from './audio.js';

const KEY = 'kov_driver_track_alert';
const ID = 'track-alert';
const CLIPS = { stopped: 'STOPPEDAHEAD.mp3', slow: 'SLOWAHEAD.mp3', contact: 'CONTACTAHEAD.mp3', blue: 'BLUEFLAG.mp3' };
const FRESH_S = 3;
const called = new Set();

function settings() { const s = store.getJSON(KEY); return isObject(s) ? s : {}; }
function remember(members) { store.setJSON(KEY, { ...settings(), ...members }); }
const callsOn = () => settings().calls !== false;

handle('track_alerts', (d) => {
  const alerts = Array.isArray(d.alerts) ? d.alerts.filter(isObject) : [];
  const live = new Set(alerts.map((a) => a.scene));
  for (const scene of called) if (!live.has(scene)) called.delete(scene);
  for (const a of alerts) {
    if (called.has(a.scene) || !Object.hasOwn(CLIPS, a.kind)) continue;
    called.add(a.scene);
    if (callsOn() && !(Number(a.age) > FRESH_S)) playTrackAlert(CLIPS[a.kind]);
  }
});

$('track-alert-visible').addEventListener('change', (e) => {
  remember({ visible: e.target.checked });
  send('tel_part_visible', { id: ID, visible: e.target.checked });
});
$('track-alert-calls').addEventListener('change', (e) => remember({ calls: e.target.checked }));
onSlider('track-alert-opacity', (v) => {
  $('track-alert-opacity-val').textContent = v + '%';
  remember({ opacity: v / 100 });
  send('overlay_opacity', { id: ID, opacity: v / 100 });
});
onSlider('track-alert-size', (v) => {
  $('track-alert-size-val').textContent = String(v);
  remember({ size: v });
  send('overlay_size', { id: ID, width: v });
});

// The card as stored.
export function restoreTrackAlertControls() {
  const s = settings();
  if (typeof s.visible === 'boolean') $('track-alert-visible').checked = s.visible;
  $('track-alert-calls').checked = s.calls !== false;
  for (const [slider, value, scale, suffix] of [['track-alert-opacity', s.opacity, 100, '%'], ['track-alert-size', s.size, 1, '']]) {
    if (!isNum(value)) continue;
    $(slider).value = String(Math.round(value * scale));
    $(slider + '-val').textContent = sliderValue($(slider)) + suffix;
  }
}
