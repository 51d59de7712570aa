// Pulses: an element's opacity eased between 1 and a low value and back over a period, in 15
// steps a second from one timer for the whole page. Run by the stylesheet, a pulse asked for a
// frame at the display's rate (60 or 144 a second), each one a whole frame composited, for an
// opacity the eye follows as well at 15. An element no one sees keeps its own opacity and costs
// nothing, the timer stops while the page is hidden (a minimised window, the overlay hidden by
// its key), and nothing pulses while the system asks for reduced motion.
const STEP_MS = 1000 / 15;
const reducedMotion = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
const pulsing = new Map();  // element → { periodMs, low, seen }
let timer = 0;

function opacityAt(now, { periodMs, low }) {
  const phase = (now % periodMs) / periodMs;
  return ((1 + low) / 2 + (1 - low) / 2 * Math.cos(2 * Math.PI * phase)).toFixed(2);
}

const pageHidden = () => document.visibilityState === 'hidden';

function step() {
  const now = performance.now();
  const still = reducedMotion?.matches === true || pageHidden();
  for (const [el, look] of pulsing) {
    const value = still || !look.seen(el) ? '' : opacityAt(now, look);
    if (el.style.opacity !== value) el.style.opacity = value;
  }
}

// Starts `el` pulsing with `look` ({ periodMs, low, seen }: `seen(el)` tells whether anyone sees
// it now), or stops it with null; its own opacity comes back when it stops. The element has the
// class `pulsing` while it pulses.
export function setPulsing(el, look) {
  // The class lets a stylesheet make the pulsing element a layer of its own, where that is cheaper.
  el.classList.toggle('pulsing', Boolean(look));
  if (look) {
    pulsing.set(el, { seen: () => true, ...look });
  } else {
    pulsing.delete(el);
    el.style.opacity = '';
  }
  runTimer();
  if (look) step();
}

// The timer runs while something pulses on a page that is shown.
function runTimer() {
  const wanted = pulsing.size > 0 && !pageHidden();
  if (wanted && timer === 0) {
    timer = setInterval(step, STEP_MS);
  } else if (!wanted && timer !== 0) {
    clearInterval(timer);
    timer = 0;
  }
}

document.addEventListener('visibilitychange', () => { step(); runTimer(); });
