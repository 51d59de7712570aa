// The overlay page's start-up and its frame loop: the panels' first picture, the connection,
// one drawing of the telemetry widgets and call-outs per frame, a redraw once the web font has
// loaded, and the stored layout once the settings store has seeded local storage.
import { seedFromStore } from './settings.js';
import { connect } from './connection.js';
import { restoreLayout } from './layout.js';
import { FONT, drawFlag, repaintFlag } from './flags.js';
import { updateBars, redrawBars } from './callouts.js';
import { drawTelemetry, restoreGraphWindow } from './telemetry.js';

// In the application's own overlay window the panels' black is see-through.
if (window.kovOverlayWindow === true) document.documentElement.classList.add('see-through-black');

drawFlag('');
connect();
const frame = (now) => {
  try { drawTelemetry(now); updateBars(); } catch { /* draw again next frame */ }
  requestAnimationFrame(frame);
};
requestAnimationFrame(frame);

// Canvas text uses the web font only once it has loaded: redraw what was painted before.
if (document.fonts && document.fonts.load) {
  Promise.all([document.fonts.load(`700 82px ${FONT}`), document.fonts.load(`800 34px ${FONT}`)])
    .then(() => { repaintFlag(); redrawBars(); })
    .catch(() => {});
}

seedFromStore().finally(() => {
  restoreLayout();
  restoreGraphWindow();
});
