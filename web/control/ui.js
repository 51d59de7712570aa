// The page's own widgets that several concerns use: the one modal dialog (every confirmation,
// prompt and alert of the page) and the reading of range sliders.
import { byId as $, isObject, text } from '/shared/common.js';

const modal = {
  backdrop: $('modal-backdrop'), box: $('modal'), title: $('modal-title'), row: $('modal-row'),
  label: $('modal-label'), value: $('modal-value'), message: $('modal-message'), input: $('modal-input'),
  cancel: $('modal-cancel'), confirm: $('modal-confirm'), onConfirm: null, focusTimer: 0,
};

export function openModal(opts = {}) {
  modal.box.classList.toggle('accent', opts.tone === 'accent');
  modal.title.textContent = opts.title ?? 'Confirm';
  const hasValue = opts.value !== undefined && opts.value !== null && opts.value !== '';
  modal.row.hidden = !hasValue;
  modal.label.textContent = hasValue ? (opts.label ?? '') : '';
  modal.value.textContent = hasValue ? String(opts.value) : '';
  modal.message.textContent = opts.message ?? '';
  modal.message.hidden = !opts.message;
  const prompt = isObject(opts.input);
  modal.input.hidden = !prompt;
  modal.input.value = prompt ? text(opts.input.value) : '';
  modal.input.placeholder = prompt ? text(opts.input.placeholder) : '';
  modal.cancel.hidden = opts.showCancel === false;
  modal.confirm.textContent = opts.confirmLabel ?? 'Confirm';
  modal.onConfirm = typeof opts.onConfirm === 'function' ? opts.onConfirm : null;
  modal.backdrop.hidden = false;
  clearTimeout(modal.focusTimer);
  modal.focusTimer = setTimeout(() => {
    if (modal.backdrop.hidden) return;
    // Not the confirm button: one stray Enter or Space must not remove a profile or delete runs.
    if (prompt) { modal.input.focus(); modal.input.select(); } else { modal.box.focus(); }
  }, 30);
}

function closeModal() {
  modal.backdrop.hidden = true;
  modal.onConfirm = null;
  clearTimeout(modal.focusTimer);
}

function confirmModal() {
  if (modal.backdrop.hidden) return;
  const action = modal.onConfirm;
  const value = modal.input.hidden ? undefined : modal.input.value;
  closeModal();
  if (action) action(value);
}

modal.confirm.addEventListener('click', confirmModal);
modal.cancel.addEventListener('click', closeModal);
modal.backdrop.addEventListener('click', (e) => { if (e.target === modal.backdrop) closeModal(); });
modal.input.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); confirmModal(); } });
document.addEventListener('keydown', (e) => { if (e.key === 'Escape' && !modal.backdrop.hidden) closeModal(); });

// ---------------------------------------------------------------------------------------------
// A slider's value as a whole number within its own range.
export function sliderValue(el) {
  const v = Math.round(Number(el.value));
  return Math.min(Number(el.max), Math.max(Number(el.min), Number.isFinite(v) ? v : Number(el.min)));
}

export function onSlider(id, handler) { $(id).addEventListener('input', (e) => handler(sliderValue(e.target))); }

// One entry of a drop-down list.
export function option(value, label, selected) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = label;
  o.selected = selected;
  return o;
}
