// The track alert: a stopped or slow car or contact on the road ahead, or the blue flag with the
// class closing from behind, as the application works them out, on an LED bar like the ones
// over the flag panels. The most urgent alert shows; its distance comes in 10 m steps. With no
// alert the bar is empty and unseen; in edit mode it shows a sample so it can be placed.
import { byId as el, isObject } from '/shared/common.js';
import { handle } from './connection.js';
import { drawBar } from './callouts.js';
import { TRACK_ALERT, alertWidthLimit, isEditing, onEditStart, onLayoutChange } from './layout.js';

const widget = el(TRACK_ALERT);
const canvas = widget.querySelector('canvas');
const COLOURS = { stopped: '#FF2800', contact: '#FF2800', slow: '#FFB000', blue: '#1E6BFF' };
const SAMPLE = { kind: 'stopped', distance: 420 };
let alerts = [];
let drawn = '';
let requested = false;

const text = (v) => (typeof v === 'string' ? v : '');
const metres = (a) => (Number.isFinite(a.distance) && a.distance > 0 ? ` ${Math.round(a.distance)} m` : '');

// What the bar says for one alert.
export function alertText(a) {
  switch (a.kind) {
    case 'stopped': return 'STOPPED CAR' + metres(a);
    case 'slow': return 'SLOW CAR' + metres(a);
    case 'contact': return 'CONTACT AHEAD' + metres(a);
    case 'blue': {
      const cls = text(a.vehicleClass).toUpperCase();
      const gap = Number.isFinite(a.gap) && a.gap >= 0 ? ` ${a.gap.toFixed(1)} s` : '';
      return 'BLUE FLAG' + (cls ? ' · ' + cls + gap : '');
    }
    default: return '';
  }
}

function render() {
  const shown = alerts.find((a) => alertText(a) !== '') ?? (isEditing() ? SAMPLE : null);
  widget.classList.toggle('idle', shown === null);
  widget.dataset.kind = shown ? shown.kind : '';
  if (!shown) {
    widget.removeAttribute('aria-label');
    return;
  }
  // A bar made larger than race control's signs is brought back to their size.
  const limit = alertWidthLimit();
  if (widget.offsetWidth > limit) {
    widget.style.width = limit + 'px';
    widget.style.height = Math.round(limit * 0.15) + 'px';
  }
  const content = { style: 'ring', colour: COLOURS[shown.kind], text: alertText(shown) };
  const w = Math.round(2 * widget.offsetWidth), h = Math.round(2 * widget.offsetHeight);
  const signature = `${content.colour}|${content.text}|${w}x${h}`;
  widget.setAttribute('aria-label', content.text);
  if (signature === drawn || w <= 0 || h <= 0) return;
  drawn = signature;
  canvas.width = w;
  canvas.height = h;
  drawBar(canvas, content);
}

function request() {
  if (requested) return;
  requested = true;
  requestAnimationFrame(() => {
    requested = false;
    try { render(); } catch { /* drawn again at the next change */ }
  });
}

// The bar is drawn again (once the web font has loaded, say).
export function redrawTrackAlert() { drawn = ''; request(); }

handle('track_alerts', (d) => {
  alerts = Array.isArray(d.alerts) ? d.alerts.filter(isObject) : [];
  request();
});
onEditStart(request);
onLayoutChange(request);
window.addEventListener('resize', request);
