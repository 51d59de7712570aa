// The tab bar: which tab is shown. The status bar's connection and game fields lead to the
// diagnostics. The diagnostics' refresh and the sign-up checklist's poll run only while their
// tab is shown.
import { byId as $ } from '/shared/common.js';
import { diagnosticsShown } from './diagnostics.js';

const tabListeners = [];
// `fn(id)` each time a tab is shown.
export function onTabShown(fn) { tabListeners.push(fn); }

export function showTab(id) {
  for (const b of document.querySelectorAll('.tab-btn')) b.classList.toggle('active', b.dataset.tab === id);
  for (const c of document.querySelectorAll('.tab-content')) c.classList.toggle('active', c.id === id);
  diagnosticsShown(id === 'tab-diag');
  for (const fn of tabListeners) fn(id);
}

for (const btn of document.querySelectorAll('.tab-btn')) btn.addEventListener('click', () => showTab(btn.dataset.tab));
for (const id of ['ws-status', 'sb-track']) $(id).parentElement.addEventListener('click', () => showTab('tab-diag'));
