// The call-out queue: every clip a page speaks sounds from one queue, each once the one before it
// has ended. Race control's calls (its flags and pit fast lanes) go before waiting calls of other
// kinds; a waiting call that a newer one on the same topic makes wrong (a green flag still
// waiting when a full-course yellow comes) is dropped; no call waits longer than 10 s, and a clip
// that never reports its end holds the queue no longer than that either.
//
// Only the page the application names the voice speaks: the hub names one page at a time, so a
// call is heard once however many pages follow race control. A page that is not the voice drops
// its calls as they come (their end notifications still run), and one that loses the voice stops
// what it was saying.
const MAX_WAIT_MS = 10000;
// Once a clip's length is known it holds the queue that long and a little more.
const END_SLACK_MS = 1500;
const RACE_CONTROL = new Set(['flag', 'fastlane_hyper', 'fastlane_gt3']);

// `volume()` answers the master volume (0 to 1) when a clip starts.
export function calloutQueue({ volume = () => 1 } = {}) {
  const waiting = [];     // calls not yet sounding: { file, topic, at, onEnd }, in the order they will sound
  let sounding = null;    // { call, player, timer }
  let expiryTimer = 0;
  let voice = false;

  // A call is over: sounded, failed, dropped or expired. Its end notification runs once.
  function over(call) {
    const fn = call.onEnd;
    call.onEnd = null;
    if (typeof fn === 'function') { try { fn(); } catch { /* the caller's fault, not the queue's */ } }
  }

  function dropExpired() {
    const now = performance.now();
    for (let i = waiting.length - 1; i >= 0; i--) {
      if (now - waiting[i].at >= MAX_WAIT_MS) over(waiting.splice(i, 1)[0]);
    }
    clearTimeout(expiryTimer);
    if (waiting.length > 0) {
      const oldest = Math.min(...waiting.map((c) => c.at));
      expiryTimer = setTimeout(dropExpired, oldest + MAX_WAIT_MS - now);
    }
  }

  // The next waiting call starts once nothing sounds.
  function soundNext() {
    dropExpired();
    if (sounding === null && waiting.length > 0) startSounding(waiting.shift());
  }

  function startSounding(call) {
    let player;
    try { player = new Audio('/audio/' + call.file); } catch { over(call); soundNext(); return; }
    const current = { call, player, timer: 0 };
    sounding = current;
    const ended = () => {
      if (sounding !== current) return;
      clearTimeout(current.timer);
      sounding = null;
      over(call);
      soundNext();
    };
    player.addEventListener('ended', ended);
    player.addEventListener('error', ended);
    player.addEventListener('loadedmetadata', () => {
      if (sounding !== current || !Number.isFinite(player.duration)) return;
      clearTimeout(current.timer);
      current.timer = setTimeout(ended, player.duration * 1000 + END_SLACK_MS);
    });
    current.timer = setTimeout(ended, MAX_WAIT_MS);
    player.volume = volume();
    try {
      const started = player.play();
      if (started && typeof started.catch === 'function') started.catch(ended);
    } catch { ended(); }
  }

  // Stops what sounds: on `topic` only, or whatever it is; its end notification runs unless
  // `quietly`.
  function stopSounding(topic, quietly) {
    if (sounding === null || (topic !== undefined && sounding.call.topic !== topic)) return;
    const { call, player, timer } = sounding;
    if (quietly) call.onEnd = null;
    clearTimeout(timer);
    sounding = null;
    try { player.pause(); player.currentTime = 0; } catch { /* already gone */ }
    over(call);
  }

  // Queues a call on `topic`: a waiting call on the same topic is wrong now and is dropped. A
  // `file` of null only drops.
  function callOut(file, topic, onEnd) {
    for (let i = waiting.length - 1; i >= 0; i--) {
      if (waiting[i].topic === topic) over(waiting.splice(i, 1)[0]);
    }
    const call = { file, topic, at: performance.now(), onEnd };
    if (file === null || !voice) { over(call); soundNext(); return; }
    const before = RACE_CONTROL.has(topic) ? waiting.findIndex((c) => !RACE_CONTROL.has(c.topic)) : -1;
    if (before < 0) waiting.push(call); else waiting.splice(before, 0, call);
    soundNext();
  }

  // Drops the calls on `topic`, waiting or sounding, without their end notifications.
  function stopTopic(topic) {
    for (let i = waiting.length - 1; i >= 0; i--) {
      if (waiting[i].topic === topic) waiting.splice(i, 1);
    }
    stopSounding(topic, true);
    soundNext();
  }

  // Drops every waiting call (their end notifications run); what sounds goes on.
  function dropWaiting() {
    while (waiting.length > 0) over(waiting.shift());
    clearTimeout(expiryTimer);
  }

  // The page is the voice from now on, or no longer: a page that loses it falls silent at once.
  function setVoice(isVoice) {
    voice = isVoice === true;
    if (voice) return;
    dropWaiting();
    stopSounding(undefined, false);
  }

  return Object.freeze({ callOut, stopTopic, dropWaiting, setVoice, isVoice: () => voice });
}
