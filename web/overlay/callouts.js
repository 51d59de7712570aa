// The call-outs around the flag panels: the LED bars above them (the safety-car call-out, the
// driver's fast lane in the pits during qualifying, the qualifying clock), the mark that race
// control's link is lost during a race session, and the penalty popup.
import { byId as el, classKey } from '/shared/common.js';
import { FLAG_PANELS, isEditing, onEditStart, onLayoutChange } from './layout.js';
import { handle, afterEach } from './connection.js';
import { sessionType, isQualifyingType } from '/shared/flag-state.js';
import { FONT, PITCH, drawDot, banner, fastLaneOpen, latestState, myCar, inRaceSession } from './flags.js';

const panels = FLAG_PANELS.map((id) => el(id));
const relayLost = el('relay-lost');
// Whether the application's link to the league relay is down; flags may be missed meanwhile.
let linkDown = false;
const showLinkLost = () => linkDown && inRaceSession();
const bars = [
  { el: el('fl-bar-right'), panel: panels[0], last: '' },
  { el: el('fl-bar-left'), panel: panels[1], last: '' },
];

function barContent() {
  if (banner()) return { style: 'ring', colour: '#FFD700', text: banner() };
  const state = latestState();
  const me = myCar();
  if (isQualifyingType(sessionType(state)) && me) {
    if (me.inPits === true) {
      const open = fastLaneOpen(classKey(me.vehicleClass));
      return { style: 'ring', colour: open ? '#00D42A' : '#FF2800', text: 'FAST LANE' };
    }
    const remaining = Number(state.qualSessionRemaining);
    if (typeof state.qualSessionName === 'string' && state.qualSessionName !== '' && remaining > 0) {
      const secs = Math.floor(remaining);
      return { style: 'timer', colour: '', text: `${Math.floor(secs / 60)}:${String(secs % 60).padStart(2, '0')}` };
    }
  }
  return null;
}

// An LED bar: a grid of dots (a lit ring when `content.style` is 'ring') with its text over it.
export function drawBar(canvas, content) {
  const w = canvas.width, h = canvas.height;
  const ctx = canvas.getContext('2d');
  ctx.clearRect(0, 0, w, h);
  const bezel = 10;
  const cols = Math.max(1, Math.floor((w - 2 * bezel) / PITCH));
  const rows = Math.max(1, Math.floor((h - 2 * bezel) / PITCH));
  const x0 = (w - (cols - 1) * PITCH) / 2, y0 = (h - (rows - 1) * PITCH) / 2;
  for (let r = 0; r < rows; r++)
    for (let c = 0; c < cols; c++) {
      const ring = r === 0 || r === rows - 1 || c === 0 || c === cols - 1;
      drawDot(ctx, x0 + c * PITCH, y0 + r * PITCH, content.style === 'ring' && ring ? content.colour : null);
    }
  let size = Math.round(0.4 * h);
  const spacing = Math.round(0.04 * h);
  const available = w - 2 * bezel - PITCH;
  const measure = () => {
    ctx.font = `bold ${size}px ${FONT}`;
    return ctx.measureText(content.text).width + spacing * Math.max(0, content.text.length - 1);
  };
  let width = measure();
  if (width > available) {
    size = Math.max(8, Math.floor(size * available / width));
    width = measure();
  }
  ctx.save();
  ctx.fillStyle = '#fff';
  ctx.textBaseline = 'middle';
  ctx.shadowColor = 'rgba(255,255,255,0.75)';
  ctx.shadowBlur = 12;
  // Letter by letter, so the spacing is the same in every engine.
  let x = (w - width) / 2;
  const y = h / 2 + 1;
  ctx.textAlign = 'left';
  for (const ch of content.text) {
    ctx.fillText(ch, x, y);
    x += ctx.measureText(ch).width + spacing;
  }
  ctx.restore();
}

// The mark sits right-aligned just above the right panel's bar, clear of what the bar shows.
function updateLinkMark() {
  const rect = panels[0].getBoundingClientRect();
  const shown = showLinkLost() && rect.width > 0 && panels[0].style.display !== 'none';
  if (relayLost.hidden === !shown && !shown) return;
  relayLost.hidden = !shown;
  if (!shown) return;
  relayLost.style.left = '';
  relayLost.style.right = (window.innerWidth - rect.right) + 'px';
  relayLost.style.top = (rect.top - Math.round(0.06 * rect.width) - Math.round(0.3 * rect.width) - 16) + 'px';
  relayLost.style.opacity = panels[0].style.opacity || '1';
}

// The bars follow their panels and are drawn again only when what they show changed.
function updateBars() {
  updateLinkMark();
  const content = barContent();
  for (const bar of bars) {
    const rect = bar.panel.getBoundingClientRect();
    if (!content || rect.width <= 0 || bar.panel.style.display === 'none') {
      if (bar.el.style.display !== 'none') bar.el.style.display = 'none';
      bar.el.removeAttribute('aria-label');
      continue;
    }
    const W = rect.width;
    const h = Math.round(0.3 * W);
    bar.el.style.display = 'block';
    bar.el.style.left = rect.left + 'px';
    bar.el.style.top = (rect.top - Math.round(0.06 * W) - h) + 'px';
    bar.el.style.width = W + 'px';
    bar.el.style.height = h + 'px';
    bar.el.style.opacity = bar.panel.style.opacity || '1';
    const canvas = bar.el.firstElementChild;
    const sw = Math.round(2 * W), sh = 2 * h;
    const signature = `${content.style}|${content.colour}|${content.text}|${sw}x${sh}`;
    if (signature === bar.last) continue;
    bar.last = signature;
    canvas.width = sw;
    canvas.height = sh;
    drawBar(canvas, content);
    bar.el.setAttribute('aria-label', content.text);
  }
}

// The bars are looked at again in the next frame after anything they follow may have changed:
// a message other than the HUD telemetry that changed what they show or the panels' opacity or
// display (race state, flags, overlay settings), a drag or the end of edit mode, a resized window.
// Nothing else moves them. A race state that changes none of that (several a second, the game
// paused included) asks for no frame.
let barsRequested = false;
let heard = '';
function afterMessage(type) {
  if (type === 'hud_telemetry') return;
  const content = barContent();
  const now = JSON.stringify([content, showLinkLost(), panels.map((p) => [p.style.opacity, p.style.display])]);
  if (now === heard) return;
  heard = now;
  requestBars();
}
function requestBars() {
  if (barsRequested) return;
  barsRequested = true;
  requestAnimationFrame(() => {
    barsRequested = false;
    try { updateBars(); } catch { /* looked at again on the next change */ }
  });
}
afterEach(afterMessage);
onLayoutChange(requestBars);
window.addEventListener('resize', requestBars);

// The bars are drawn again (once the web font has loaded, say).
export function redrawBars() { for (const b of bars) b.last = ''; requestBars(); }

// ---------------------------------------------------------------------------------------------
// The penalty popup: shown to the penalised driver, or to everyone without a car number.
let penaltyPopup = null, penaltyTimer = null;

function hidePenalty(now) {
  clearTimeout(penaltyTimer);
  penaltyTimer = null;
  const popup = penaltyPopup;
  penaltyPopup = null;
  if (!popup) return;
  if (now) { popup.remove(); return; }
  popup.classList.add('leaving');
  setTimeout(() => popup.remove(), 400);
}

function onPenalty(d) {
  const number = typeof d.carNumber === 'string' ? d.carNumber : '';
  if (number !== '') {
    const me = myCar();
    if (!me || me.carNumber !== number) return;
  }
  if (isEditing()) return;
  const title = (typeof d.penaltyType === 'string' && d.penaltyType !== '' ? d.penaltyType : 'Penalty').toUpperCase();
  const reason = typeof d.reason === 'string' ? d.reason : '';
  if (!penaltyPopup) {
    penaltyPopup = document.createElement('div');
    penaltyPopup.id = 'penalty-popup';
    penaltyPopup.setAttribute('role', 'alert');
    penaltyPopup.innerHTML = '<div class="penalty-title"></div><div class="penalty-reason"></div>';
    document.body.appendChild(penaltyPopup);
    void penaltyPopup.offsetWidth;  // start the slide-in from the hidden state
    penaltyPopup.classList.add('shown');
  }
  penaltyPopup.querySelector('.penalty-title').textContent = title;
  penaltyPopup.querySelector('.penalty-reason').textContent = reason;
  clearTimeout(penaltyTimer);
  penaltyTimer = setTimeout(() => hidePenalty(false), 10000);
}

onEditStart(() => hidePenalty(true));
handle('penalty', (d) => onPenalty(d));
handle('relay_link', (d) => { linkDown = d.connected !== true; });
