// The overlay page's start-up: the panels' first picture, the connection, the telemetry widgets'
// first drawing (after that each widget asks for the frames it needs), a redraw once the web
// font has loaded, and the stored layout once the settings store has seeded local storage.
import { seedFromStore } from './settings.js';
import { connect } from './connection.js';
import { restoreLayout } from './layout.js';
import { FONT, drawFlag, repaintFlag } from './flags.js';
import { redrawBars } from './callouts.js';
import { wake as drawTelemetry, redraw as redrawTelemetry, restoreGraphWindow } from './telemetry.js';
import './class-profile.js';
import { redrawTrackAlert } from './track-alert.js';

// In the application's own overlay window the panels' black is see-through.
if (window.kovOverlayWindow === true) document.documentElement.classList.add('see-through-black');

drawFlag('');
connect();
drawTelemetry();

// Canvas text uses the web font only once it has loaded: redraw what was painted before.
if (document.fonts && document.fonts.load) {
  Promise.all([document.fonts.load(`700 82px ${FONT}`), document.fonts.load(`800 34px ${FONT}`)])
    .then(() => { repaintFlag(); redrawBars(); redrawTelemetry(); redrawTrackAlert(); })
    .catch(() => {});
}

seedFromStore().finally(() => {
  restoreLayout();
  restoreGraphWindow();
});
