// The tab bar: which tab is shown. The status bar's connection and game fields lead to the
// diagnostics, whose refresh runs only while their tab is shown.
import { byId as $ } from '/shared/common.js';
import { diagnosticsShown } from './diagnostics.js';

export function showTab(id) {
  for (const b of document.querySelectorAll('.tab-btn')) b.classList.toggle('active', b.dataset.tab === id);
  for (const c of document.querySelectorAll('.tab-content')) c.classList.toggle('active', c.id === id);
  diagnosticsShown(id === 'tab-diag');
}

for (const btn of document.querySelectorAll('.tab-btn')) btn.addEventListener('click', () => showTab(btn.dataset.tab));
for (const id of ['ws-status', 'sb-track']) $(id).parentElement.addEventListener('click', () => showTab('tab-diag'));
