// The league login: the login screen with its saved-login suggestions, the Account tab's card,
// the login restored at start and logging out. The password is checked by the application; the
// page never holds one. What a login changes elsewhere is told through `onLoginChange`.
import { byId as $, store, isObject, text } from '/shared/common.js';
import { leagues, leagueEntry } from './app-config.js';
import { showTab } from './tabs.js';

const KEYS = { logins: 'kov_logins_login-name', creds: 'kov_driver_creds', league: 'kov_driver_league' };

const auth = { authenticated: false, inGameName: '' };
const loginEl = {
  overlay: $('login-overlay'), name: $('login-name'), password: $('login-password'), button: $('login-btn'),
  error: $('login-error'), suggest: $('login-suggest'),
};
let loginPending = false;
let changeListener = () => {};

// The LMU name given at login, '' while logged out.
export function loginName() { return auth.inGameName; }

// `fn(league, previousName)` after every login (the league entry) and logout (null).
export function onLoginChange(fn) { changeListener = fn; }

function showLoginError(message) { loginEl.error.textContent = message; loginEl.error.hidden = false; }
function hideLoginError() { loginEl.error.hidden = true; loginEl.error.textContent = ''; }

async function logIn() {
  if (loginPending) return;
  hideLoginError();
  const name = loginEl.name.value.trim();
  if (name === '') { showLoginError('Enter your LMU name'); return; }
  const password = loginEl.password.value;
  if (password.trim() === '') { showLoginError('Unknown league password'); return; }
  loginPending = true;
  let league = null;
  try {
    const res = await fetch('/league-login', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ password }),
    });
    if (res.status === 401) { showLoginError('Unknown league password'); return; }
    if (!res.ok) { showLoginError('Could not check the password — try again.'); return; }
    league = leagueEntry(await res.json());
  } catch {
    showLoginError('Could not check the password — try again.');
    return;
  } finally {
    loginPending = false;
  }
  if (league.id === '') { showLoginError('Unknown league password'); return; }
  store.setJSON(KEYS.creds, { name });
  rememberLogin(name);
  loginEl.password.value = '';
  activateLeague(league, name);
}

function activateLeague(league, name) {
  const previousName = auth.inGameName;
  auth.authenticated = true;
  auth.inGameName = name;
  store.set(KEYS.league, league.id);
  loginEl.overlay.hidden = true;
  $('diag-login').hidden = true;
  closeSuggestions();
  $('account-name').textContent = name || '—';
  $('account-league').textContent = `${league.fullName} (${league.name})`;
  $('account-card').hidden = false;
  changeListener(league, previousName);
}

// The saved login, once the league registry has come (or failed to); else the login screen.
export function restoreLogin() {
  const creds = store.getJSON(KEYS.creds);
  const savedName = isObject(creds) ? text(creds.name) : '';
  const leagueId = store.get(KEYS.league);
  if (savedName !== '') loginEl.name.value = savedName;
  const league = leagues().find((l) => l.id === leagueId);
  if (savedName !== '' && league) activateLeague(league, savedName);
  else loginEl.overlay.hidden = false;
}

function logOut() {
  const previousName = auth.inGameName;
  auth.authenticated = false;
  auth.inGameName = '';
  store.remove(KEYS.league);
  store.remove(KEYS.creds);
  $('account-card').hidden = true;
  changeListener(null, previousName);
  hideLoginError();
  loginEl.password.value = '';
  loginEl.overlay.hidden = false;
}

loginEl.button.addEventListener('click', logIn);
for (const field of [loginEl.name, loginEl.password]) {
  field.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); logIn(); } });
}
$('logout-btn').addEventListener('click', logOut);

// Before a login the diagnostics are reached from the login screen, and lead back to it.
$('login-diag').addEventListener('click', () => {
  loginEl.overlay.hidden = true;
  $('diag-login').hidden = false;
  showTab('tab-diag');
});
$('diag-login').addEventListener('click', () => {
  $('diag-login').hidden = true;
  if (!auth.authenticated) loginEl.overlay.hidden = false;
});

// ---------------------------------------------------------------------------------------------
// Saved-login suggestions, in place of the web view's own autofill list.
function savedLogins() {
  const list = store.getJSON(KEYS.logins);
  return Array.isArray(list) ? list.filter((n) => typeof n === 'string' && n !== '') : [];
}

function rememberLogin(name) {
  const n = name.trim();
  if (n === '') return;
  const lower = n.toLowerCase();
  const list = [n, ...savedLogins().filter((x) => x.toLowerCase() !== lower)].slice(0, 6);
  store.setJSON(KEYS.logins, list);
}

function forgetLogin(name) {
  store.setJSON(KEYS.logins, savedLogins().filter((x) => x !== name));
}

function closeSuggestions() { loginEl.suggest.hidden = true; loginEl.suggest.replaceChildren(); }

function showSuggestions() {
  const query = loginEl.name.value.trim().toLowerCase();
  const names = savedLogins().filter((n) => query === '' || n.toLowerCase().includes(query));
  if (names.length === 0) { closeSuggestions(); return; }
  const head = document.createElement('div');
  head.className = 'suggest-head';
  const title = document.createElement('span');
  title.textContent = 'Saved logins';
  const hide = document.createElement('button');
  hide.type = 'button';
  hide.className = 'suggest-x';
  hide.title = 'Hide';
  hide.textContent = '✕';
  hide.addEventListener('click', closeSuggestions);
  head.append(title, hide);
  const rows = names.map((name) => {
    const row = document.createElement('div');
    row.className = 'suggest-row';
    const label = document.createElement('span');
    label.textContent = name;
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'suggest-x';
    remove.title = 'Remove';
    remove.textContent = '✕';
    remove.addEventListener('click', (e) => { e.stopPropagation(); forgetLogin(name); showSuggestions(); });
    row.addEventListener('click', () => {
      loginEl.name.value = name;
      closeSuggestions();
      loginEl.password.focus();
    });
    row.append(label, remove);
    return row;
  });
  loginEl.suggest.replaceChildren(head, ...rows);
  loginEl.suggest.hidden = false;
}

loginEl.name.addEventListener('input', showSuggestions);
loginEl.name.addEventListener('focus', showSuggestions);
// Clicks inside the box stop here: a removed row is no longer inside it when the document sees the click.
loginEl.suggest.addEventListener('click', (e) => e.stopPropagation());
document.addEventListener('click', (e) => {
  if (loginEl.suggest.hidden) return;
  if (e.target === loginEl.name || loginEl.suggest.contains(e.target)) return;
  closeSuggestions();
});
