// The flag panels' pulse: a picture's opacity eased between 1 and 0.55 and back over 0.9 s, in
// 15 steps a second. Run by the stylesheet, the pulse asked for a frame at the display's rate (60
// or 144 a second), each one a whole frame composited over the game, for an opacity the eye
// follows as well at 15. Nothing is written for a panel no one sees (at opacity 0), and nothing
// pulses when the system asks for reduced motion.
const PERIOD_MS = 900;
const STEP_MS = 1000 / 15;
const LOW = 0.55;
const reducedMotion = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
const pulsing = new Set();
let timer = 0;

const seen = (canvas) => !canvas.parentElement?.classList.contains('faded');

function step() {
  const phase = (performance.now() % PERIOD_MS) / PERIOD_MS;
  const opacity = ((1 + LOW) / 2 + (1 - LOW) / 2 * Math.cos(2 * Math.PI * phase)).toFixed(2);
  for (const canvas of pulsing) {
    const value = seen(canvas) ? opacity : '';
    if (canvas.style.opacity !== value) canvas.style.opacity = value;
  }
}

// Starts or stops `canvas` pulsing.
export function setPulsing(canvas, on) {
  canvas.classList.toggle('pulsing', on);
  if (on && !reducedMotion?.matches) {
    pulsing.add(canvas);
  } else {
    pulsing.delete(canvas);
    canvas.style.opacity = '';
  }
  if (pulsing.size > 0 && timer === 0) {
    step();
    timer = setInterval(step, STEP_MS);
  } else if (pulsing.size === 0 && timer !== 0) {
    clearInterval(timer);
    timer = 0;
  }
}
