// The Diagnostics tab: fetched every second while the tab is shown in a window that is shown,
// never otherwise. Every text goes in through textContent, so nothing from the application or
// the game is read as markup.
import { byId as $ } from '/shared/common.js';

const diag = { shown: false, tab: false, window: true, timer: null, inFlight: false };

// The tab shown (or another one).
export function diagnosticsShown(shown) { diag.tab = shown; follow(); }
// The window shown (or hidden, minimised).
export function diagnosticsWindowShown(shown) { diag.window = shown; follow(); }

function follow() {
  diag.shown = diag.tab && diag.window;
  clearTimeout(diag.timer);
  diag.timer = null;
  if (diag.shown && !diag.inFlight) refreshDiagnostics();
}

async function refreshDiagnostics() {
  diag.inFlight = true;
  try {
    const res = await fetch('/diagnostics', { cache: 'no-store' });
    if (!res.ok) throw new Error('HTTP ' + res.status);
    renderDiagnostics(await res.json());
    $('diag-error').hidden = true;
  } catch (e) {
    $('diag-error').textContent = 'The application does not answer: ' + e.message;
    $('diag-error').hidden = false;
  } finally {
    diag.inFlight = false;
    if (diag.shown && !diag.timer) diag.timer = setTimeout(() => { diag.timer = null; if (diag.shown) refreshDiagnostics(); }, 1000);
  }
}

function diagTime(ms) { return typeof ms === 'number' ? new Date(ms).toLocaleTimeString() : '—'; }
function diagBytes(n) { return typeof n === 'number' ? (n / 1048576).toFixed(1) + ' MB' : '—'; }

function diagRow(body, label, value, cls) {
  const tr = document.createElement('tr');
  const th = document.createElement('th');
  th.textContent = label;
  const td = document.createElement('td');
  td.textContent = value;
  if (cls) td.className = cls;
  tr.append(th, td);
  body.append(tr);
}

const WINDOW_SYSTEMS = { x11: 'X11', xwayland: 'XWayland', wayland: 'Wayland', windows: 'Windows' };
// The diagnostics' name of a window system as the driver knows it.
export function windowSystemName(system) { return WINDOW_SYSTEMS[system] ?? String(system); }

// The desktop the windows open on: its window system, the system's and the web view's versions
// and each monitor, the primary first.
function renderDisplay(details, display) {
  if (typeof display.windowSystem === 'string') {
    const name = windowSystemName(display.windowSystem);
    const compositing = display.compositing === true ? 'compositing on' : display.compositing === false ? 'no compositing' : '';
    diagRow(details, 'Window system', name + (compositing ? ', ' + compositing : ''), display.compositing === false ? 'v-danger' : '');
  } else {
    diagRow(details, 'Window system', 'none: running without windows');
  }
  diagRow(details, 'System', display.system || '—');
  diagRow(details, 'Web view', display.webViewRuntime || 'not found');
  const monitors = Array.isArray(display.monitors) ? display.monitors : [];
  monitors.forEach((m, i) => {
    const scale = typeof m.scale === 'number' ? Math.round(m.scale * 100) + ' %' : '—';
    diagRow(details, 'Monitor ' + (i + 1), m.width + ' \u00d7 ' + m.height + ' at (' + m.x + ', ' + m.y + '), scale ' + scale +
      (m.primary ? ', primary' : ''));
  });
}

function renderDiagnostics(d) {
  const checks = $('diag-checks');
  checks.replaceChildren();
  for (const c of d.checks || []) {
    const li = document.createElement('li');
    li.className = c.ok ? 'v-ok' : 'v-danger';
    li.textContent = (c.ok ? '\u2713 ' : '\u2717 ') + c.text;
    checks.append(li);
  }
  const b = d.block || {}, r = d.gameRest || {}, relay = d.relay || {}, p = d.process || {}, build = d.build || {};
  const details = $('diag-details');
  details.replaceChildren();
  const blockState = b.live ? 'live' : !b.open ? 'not open' + (b.error ? ': ' + b.error : '')
    : 'frozen since ' + diagTime(b.frozenSince);
  diagRow(details, 'Game block', (b.path || b.name || '') + ' \u2014 ' + blockState, b.live ? 'v-ok' : 'v-danger');
  if (b.open) diagRow(details, 'Block size', String(b.size) + ' bytes');
  if (b.hint) diagRow(details, 'Hint', b.hint);
  diagRow(details, 'Game REST', (r.url || '') + ' \u2014 ' + (r.reachable ? 'reachable' : 'not reachable' + (r.error ? ': ' + r.error : '')),
    r.reachable ? 'v-ok' : 'v-danger');
  diagRow(details, 'Last REST answer', diagTime(r.lastAnswer));
  diagRow(details, 'League relay', (relay.address || '') + ' \u2014 ' + (relay.state || ''), relay.state === 'connected' ? 'v-ok' : 'v-danger');
  diagRow(details, 'Connected since', diagTime(relay.connectedSince));
  diagRow(details, 'Last relay message', typeof relay.lastMessageAgeMs === 'number' ? (relay.lastMessageAgeMs / 1000).toFixed(1) + ' s ago' : '—');
  diagRow(details, 'Reconnects', String(relay.reconnects ?? '—'));
  diagRow(details, 'Pages connected', String(d.pages ?? '—'));
  diagRow(details, 'CPU', typeof p.cpuPercent === 'number' ? p.cpuPercent.toFixed(1) + ' %' : (p.error || '—'));
  diagRow(details, 'Memory', diagBytes(p.memoryBytes));
  renderDisplay(details, d.display || {});
  diagRow(details, 'Version', (build.version || '') + ' (build ' + (build.number || '') + ')');
  diagRow(details, 'Settings file', d.settingsFile || 'none (defaults)');
  diagRow(details, 'Data folder', d.dataDir || '—');
  const rates = $('diag-rates');
  rates.replaceChildren();
  const entries = Object.entries(d.messagesPerSecond || {});
  if (entries.length === 0) diagRow(rates, 'none', '0');
  for (const [type, rate] of entries) diagRow(rates, type, Number(rate).toFixed(1));
  $('diag-log').textContent = (d.log || []).join('\n');
}
