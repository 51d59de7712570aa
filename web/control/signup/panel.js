// The run-data panel (the current run or a viewed saved one: driver, car, class, the five timed
// laps with their best sectors, total and average) and the menu of saved runs that picks it.
import { byId as $, isObject, text, isNum, classLabel } from '/shared/common.js';
import { raceState } from '../status-bar.js';
import { loginName } from '../login.js';
import { driverCar } from './checklist.js';
import { currentRun } from './run.js';
import { savedRuns, viewedIndex, setViewed, runAverage, fastestSavedIndex, fastestPositive } from './runs.js';
import { redraw } from './state.js';

const panelEl = {
  which: $('su-panel-which'), meta: $('su-panel-meta'), laps: $('su-panel-laps'), total: $('su-panel-total'), avg: $('su-panel-avg'),
};
const menuEl = { button: $('su-runs-btn'), menu: $('su-runs-menu') };
let panelKey = '';

// Lap times in the panel and the menu: "1:05.123"; nothing driven is "—".
function lapTimeText(t) {
  if (!isNum(t) || t <= 0) return '—';
  const ms = Math.round(t * 1000);
  const min = Math.floor(ms / 60000);
  const rest = ms - min * 60000;
  return `${min}:${String(Math.floor(rest / 1000)).padStart(2, '0')}.${String(rest % 1000).padStart(3, '0')}`;
}

// --- runs menu ---------------------------------------------------------------------------------
function menuItem(label, right, classes, onChoose) {
  const item = document.createElement('button');
  item.type = 'button';
  item.className = ['su-menu-item', ...classes].join(' ');
  item.setAttribute('role', 'menuitem');
  const name = document.createElement('span');
  name.textContent = label;
  item.append(name);
  if (right !== null) {
    const avg = document.createElement('span');
    avg.className = 'su-menu-avg';
    avg.textContent = right;
    item.append(avg);
  }
  item.addEventListener('click', onChoose);
  return item;
}

function buildMenu() {
  const fastest = fastestSavedIndex();
  const viewed = viewedIndex();
  const items = [menuItem('Current run', null, viewed === null ? ['active'] : [], () => viewRun(null))];
  savedRuns().forEach((run, i) => {
    const classes = [];
    if (i === fastest) classes.push('fastest');
    if (viewed === i) classes.push('active');
    items.push(menuItem('Run ' + (i + 1), lapTimeText(runAverage(run)), classes, () => viewRun(i)));
  });
  if (savedRuns().length === 0) {
    const empty = document.createElement('div');
    empty.className = 'su-menu-empty';
    empty.textContent = 'No saved runs yet';
    items.push(empty);
  }
  menuEl.menu.replaceChildren(...items);
}

// The open menu follows a change of the saved runs.
export function refreshMenu() { if (!menuEl.menu.hidden) buildMenu(); }

function viewRun(index) {
  setViewed(index);
  buildMenu();
  redraw();
  menuEl.menu.hidden = true;
}

function toggleMenu() {
  if (menuEl.menu.hidden) buildMenu();
  menuEl.menu.hidden = !menuEl.menu.hidden;
}

menuEl.button.addEventListener('click', toggleMenu);
document.addEventListener('click', (e) => {
  if (menuEl.menu.hidden) return;
  if (menuEl.button.contains(e.target) || menuEl.menu.contains(e.target)) return;
  menuEl.menu.hidden = true;
});

// --- run-data panel ----------------------------------------------------------------------------
function panelModel() {
  const viewed = viewedIndex();
  const viewedRun = viewed !== null && isObject(savedRuns()[viewed]) ? savedRuns()[viewed] : null;
  const run = viewedRun ?? (isObject(currentRun()) ? currentRun() : null);
  const live = driverCar(raceState()) ?? {};
  const r = run ?? {};
  const meta = [
    ['Driver', text(r.driver) || loginName() || text(live.driverName) || '—'],
    ['Car', text(r.carModel) || text(live.vehicleModel) || text(r.car) || text(live.vehicleName) || '—'],
    ['Class', classLabel(text(r.carClass) || text(live.vehicleClass))],
  ];
  if (text(r.championship) !== '') meta.push(['Sign-up', text(r.championship)]);
  const timed = (Array.isArray(r.laps) ? r.laps : []).filter((l) => isObject(l) && l.outlap !== true).slice(0, 5);
  // Bests are compared as shown, to the millisecond: the game's times carry float noise, and
  // two laps that read the same must look the same.
  const shownMs = (t) => (isNum(t) && t > 0 ? Math.round(t * 1000) : 0);
  const bestOf = (member) => shownMs(fastestPositive(timed.map((l) => l[member])));
  const best = { sector1: bestOf('sector1'), sector2: bestOf('sector2'), sector3: bestOf('sector3'), lapTime: bestOf('lapTime') };
  const rows = [];
  for (let i = 0; i < 5; i += 1) {
    const lap = timed[i];
    rows.push(lap === undefined ? null : ['sector1', 'sector2', 'sector3', 'lapTime'].map((m) => ({
      text: lapTimeText(lap[m]), best: best[m] > 0 && shownMs(lap[m]) === best[m],
    })));
  }
  const positive = timed.map((l) => l.lapTime).filter((t) => isNum(t) && t > 0);
  const total = positive.reduce((a, b) => a + b, 0);
  return {
    which: viewedRun ? 'Run ' + (viewed + 1) : 'Current run',
    meta, rows, total: lapTimeText(total), avg: lapTimeText(positive.length === 0 ? 0 : total / positive.length),
  };
}

// Redrawn four times a second, so the DOM is touched only when something changed.
export function drawPanel() {
  const model = panelModel();
  const key = JSON.stringify(model);
  if (key === panelKey) return;
  panelKey = key;
  panelEl.which.textContent = model.which;
  panelEl.meta.replaceChildren(...model.meta.map(([label, value]) => {
    const row = document.createElement('div');
    row.className = 'su-meta';
    const l = document.createElement('span');
    l.textContent = label;
    const v = document.createElement('span');
    v.textContent = value;
    row.append(l, v);
    return row;
  }));
  panelEl.laps.replaceChildren(...model.rows.map((cells, i) => {
    const tr = document.createElement('tr');
    if (cells === null) tr.className = 'pending';
    const name = document.createElement('td');
    name.textContent = 'Lap ' + (i + 1);
    tr.append(name);
    for (const cell of cells ?? [{ text: '—' }, { text: '—' }, { text: '—' }, { text: '—' }]) {
      const td = document.createElement('td');
      td.textContent = cell.text;
      if (cell.best) td.className = 'best';
      tr.append(td);
    }
    return tr;
  }));
  panelEl.total.textContent = model.total;
  panelEl.avg.textContent = model.avg;
}
