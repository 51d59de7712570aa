// The page configuration from the application: the league registry (without passwords), the
// test-driver name and the partner's setups address, and how a league entry is read.
import { isObject, text } from '/shared/common.js';

const APP_CONFIG_TIMEOUT_MS = 5000;

let appConfig = { leagues: [], testDriverName: '', partnerSetupsUrl: '' };

export function leagues() { return appConfig.leagues; }
export function testDriverName() { return appConfig.testDriverName; }
export function partnerSetupsUrl() { return appConfig.partnerSetupsUrl; }

// Resolves once the configuration has come, or has failed to come within the time limit.
export async function loadAppConfig() {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), APP_CONFIG_TIMEOUT_MS);
  try {
    const res = await fetch('/app-config', { cache: 'no-store', signal: abort.signal });
    if (!res.ok) return;
    const body = await res.json();
    if (!isObject(body)) return;
    appConfig = {
      leagues: Array.isArray(body.leagues) ? body.leagues.map(leagueEntry).filter((l) => l.id !== '') : [],
      testDriverName: text(body.testDriverName),
      partnerSetupsUrl: text(body.partnerSetupsUrl),
    };
  } catch { /* no registry, or none in time: the driver logs in by password */ } finally {
    clearTimeout(timer);
  }
}

export function leagueEntry(raw) {
  const l = isObject(raw) ? raw : {};
  return {
    id: text(l.id),
    name: text(l.name),
    fullName: text(l.fullName),
    addons: Array.isArray(l.addons) ? l.addons.map(text) : [],
    signup: l.signup === true,
  };
}
