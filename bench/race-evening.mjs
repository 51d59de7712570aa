// Runs the race evening (tests/browser/race-evening.mjs) and prints its figures.
import { launchBrowser } from '../tests/browser/lib.mjs';
import { raceEvening, summary } from '../tests/browser/race-evening.mjs';

const rounds = Number(process.env.ROUNDS ?? 3);
const silenceMs = process.env.SILENCE_MS ? Number(process.env.SILENCE_MS) : undefined;
const browser = await launchBrowser();
try {
  const started = Date.now();
  const f = await raceEvening({ browser, rounds, silenceMs, say: (line) => console.log(`  ${line}`) });
  const s = summary(f);
  const ms = (v) => (Number.isFinite(v) ? `${Math.round(v)} ms` : '—');
  console.log(`race evening: ${rounds} rounds in ${Math.round((Date.now() - started) / 1000)} s`);
  console.log(`  flags sent ${s.flagsSent}, delivered ${s.delivered}, shown ${s.shown}, spoken ${s.spoken}` +
    ` (twice ${s.spokenTwice}, by another page ${s.spokenByAnotherPage}, replays spoken ${s.replaysSpoken})`);
  console.log(`  send to panel: p50 ${ms(s.latencyP50)}, p99 ${ms(s.latencyP99)}`);
  console.log(`  losses shown ${s.lossesShown}; joins ${s.joins} over ${s.links} links`);
  console.log(`  noticed (ms): ${s.noticeMs.join(', ')}`);
  console.log(`  rejoined after the link's return (ms): ${s.rejoinMs.join(', ')}`);
} finally {
  await browser.close();
}
