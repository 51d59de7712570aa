// The overlay check page: shows the size it believes it covers, and goes back to the driver's
// overlay (the address in `back`, only an overlay page of this origin) when the control page
// asks through local storage or when its time is up.
import { byId as $, OVERLAY_CHECK_BACK_KEY } from '/shared/common.js';

const CHECK_SECONDS = 90;

// The overlay address to go back to: only /overlay/ on this page's own origin.
function backAddress(search, origin) {
  const fallback = origin + '/overlay/';
  const asked = new URLSearchParams(search).get('back');
  if (!asked) return fallback;
  try {
    const url = new URL(asked, origin);
    return url.origin === origin && url.pathname === '/overlay/' ? url.href : fallback;
  } catch { return fallback; }
}

function showSize() {
  const ratio = Math.round(window.devicePixelRatio * 100) / 100;
  const physical = Math.round(innerWidth * window.devicePixelRatio) + ' \u00d7 ' + Math.round(innerHeight * window.devicePixelRatio);
  $('check-size').textContent = innerWidth + ' \u00d7 ' + innerHeight + ' at ' + ratio + '\u00d7' +
    (ratio !== 1 ? ' (' + physical + ' pixels)' : '');
}

const back = backAddress(location.search, location.origin);
const goBack = () => location.replace(back);
let left = CHECK_SECONDS;
function countDown() {
  $('check-back').textContent = 'Back to your overlay in ' + left + ' s';
  if (left-- <= 0) goBack(); else setTimeout(countDown, 1000);
}

showSize();
addEventListener('resize', showSize);
addEventListener('storage', (e) => { if (e.key === OVERLAY_CHECK_BACK_KEY) goBack(); });
countDown();
