// Race control's flags as both pages follow them: the flag state machine (a repeated flag does
// nothing, a caution holds the driver's own qualifying flag until green, a fresh full-course
// yellow counts down), the driver's flag during qualifying from the race state, the pit fast
// lanes, and which call-out each change asks for. The overlay page draws what it decides; the
// control page voices its call-outs.
import { isObject, classKey, carsOf, playerCar } from '/shared/common.js';

// What applying a race-control flag does: the picture drawn, the call-out, the safety-car
// call-out shown in the overlay's bars, and whether a fresh full-course yellow first shows green
// for 2 s and counts down. A flag not listed draws itself (all dots unlit), silently.
const FLAG_RULES = {
  green: { draw: 'green', clip: 'GREENFLAG.mp3' },
  fcy: { draw: 'fcy', clip: 'FCYSTART.mp3', countdown: true },
  fcy_ending: { draw: 'fcy_ending', clip: 'FCYENDING.mp3' },
  ready_for_green: { draw: 'fcy', clip: 'MAKEREADYFORGOINGGREEN.mp3' },
  sc: { draw: 'sc', clip: 'SCDEPLOYED.mp3' },
  sc_inlap: { draw: 'sc', clip: 'SCINLAP.mp3', banner: 'SC IN THIS LAP' },
  sc_pace: { draw: 'sc', clip: 'SCPACE.mp3' },
  sc_catch: { draw: 'sc', clip: 'CATCHSC.mp3', banner: 'CATCH SC' },
};
const ruleOf = (flag) => (Object.hasOwn(FLAG_RULES, flag) ? FLAG_RULES[flag] : { draw: flag });
// The fast-lane flags touch nothing above: they open or close one class's pit fast lane.
const FAST_LANES = {
  fastlane_hyper: { cls: 'hyper', clip: 'HYPERFLOPEN.mp3' },
  fastlane_gt3: { cls: 'gt3', clip: 'GT3FLOPEN.mp3' },
};
const QUAL_OPEN_CLIPS = {
  hyper: { qualifying: 'HYPERQOPEN.mp3', hyperpole: 'HYPERHOPEN.mp3' },
  gt3: { qualifying: 'GT3QOPEN.mp3', hyperpole: 'GT3HOPEN.mp3' },
};
const QUAL_CLOSE_CLIPS = { hyper: 'HYPERQCLOSED.mp3', gt3: 'GT3QCLOSED.mp3' };

export function sessionType(state) {
  const t = state && isObject(state.session) ? Number(state.session.sessionType) : 0;
  return Number.isFinite(t) ? t : 0;
}
export const isQualifyingType = (t) => t >= 5 && t <= 8;

// A flag state with its outlets, each optional:
// - `show(flag)`: the panels show `flag` from now (any countdown stops);
// - `freshFcy()`: a fresh full-course yellow: green for 2 s, then the countdown, then FCY;
// - `call(clip, topic)`: a call-out. `topic` names what it speaks of: "flag" (race control's
//   flag), "fastlane_hyper" or "fastlane_gt3", "qualifying_hyper" or "qualifying_gt3" (one per
//   class, so one class's closing call is not lost to another's opening). A newer call on a
//   topic makes an older one that has not sounded yet wrong; `clip` is null when the change has
//   no call-out of its own but still makes the older one wrong.
//
// A replayed flag or qualifying session (race control's present, sent to a page that connects
// while it stands) is applied as it stands: the picture without a call and without the fresh
// full-course yellow's countdown.
export function flagState({ show = () => {}, freshFcy = () => {}, call = () => {} } = {}) {
  const flags = {
    current: '',              // the flag last applied
    speedLimit: 60,           // km/h under full-course yellow
    banner: '',               // the safety-car call-out in the bars, '' for none
    fastLaneOpen: { gt3: false, hyper: false },
    activeQualName: '',       // the qualifying session announced last, for its closing call
    sessionName: '',          // the race session the driver is in, '' for none
    // The driver's own flag during qualifying; race control's cautions hold it until green.
    qual: { active: false, type: 0, flag: 'red', prevName: '', pendingCheckered: null, myTop10: false, caution: false },
  };
  let raceState = null;
  let playerName = '';
  const myCar = () => playerCar(raceState, playerName);

  function applyQualFlag(q) {
    if (flags.qual.caution || q === flags.current) return;
    flags.current = q;
    show(q);
  }

  function onFlag(d, replay = false) {
    const next = typeof d.flag === 'string' && d.flag !== '' ? d.flag : 'green';
    const limit = Number(d.speedLimit);
    if (limit > 0) flags.speedLimit = limit;
    const say = (clip, topic) => call(replay ? null : clip, topic);

    if (Object.hasOwn(FAST_LANES, next)) {
      const lane = FAST_LANES[next];
      flags.fastLaneOpen[lane.cls] = d.open === true;
      say(d.open === true ? lane.clip : null, next);
      return;
    }
    const qual = flags.qual;
    if (qual.active) {
      if (next === 'green') {
        say(FLAG_RULES.green.clip, 'flag');
        qual.caution = false;
        flags.banner = '';
        flags.current = '';
        applyQualFlag(qual.flag);
        return;
      }
      qual.caution = true;
    }
    if (next === flags.current) return;

    const previous = flags.current;
    const rule = ruleOf(next);
    flags.current = next;
    say(rule.clip ?? null, 'flag');
    flags.banner = rule.banner ?? '';
    // A full-course yellow straight after its own ending is no fresh one: no countdown.
    if (rule.countdown && previous !== 'fcy_ending' && !replay) freshFcy();
    else show(rule.draw);
  }

  // A session's end (no name) shows green, silently; what race control said before is past,
  // its cautions included.
  function onSessionInfo(d) {
    flags.sessionName = typeof d.name === 'string' ? d.name : '';
    if (flags.sessionName !== '') return;
    flags.current = 'green';
    flags.banner = '';
    flags.qual.caution = false;
    call(null, 'flag');
    show('green');
  }

  const qualTopic = (key) => 'qualifying_' + (key ?? 'other');

  function onQualSession(d, replay = false) {
    const name = typeof d.name === 'string' ? d.name : '';
    const duration = Number(d.durationSecs) || 0;
    if (name !== '' && duration > 0) {
      flags.activeQualName = name;
      const key = classKey(name);
      const clip = key ? QUAL_OPEN_CLIPS[key][name.toLowerCase().includes('hyperpole') ? 'hyperpole' : 'qualifying'] : null;
      call(replay ? null : clip, qualTopic(key));
      return;
    }
    if (flags.activeQualName !== '') {
      const key = classKey(flags.activeQualName);
      call(key && !replay ? QUAL_CLOSE_CLIPS[key] : null, qualTopic(key));
    }
    flags.activeQualName = '';
  }

  function inClassTop10(key) {
    const me = myCar();
    if (!key || !me) return false;
    const pos = (c) => (Number(c.position) > 0 ? Number(c.position) : 9999);
    const ranked = carsOf(raceState).filter((c) => classKey(c.vehicleClass) === key).sort((a, b) => pos(a) - pos(b));
    return ranked.slice(0, 10).includes(me);
  }

  function onState(state) {
    raceState = isObject(state) ? state : null;
    const qual = flags.qual;
    if (!isQualifyingType(sessionType(raceState))) {
      qual.active = false;
      qual.prevName = '';
      qual.pendingCheckered = null;
      return;
    }
    // A new qualifying session (the game's, or one the relay opens) starts free of a caution
    // latched in an earlier one.
    const type = sessionType(raceState);
    if (!qual.active || type !== qual.type) qual.caution = false;
    qual.type = type;
    qual.active = true;
    const name = typeof raceState.qualSessionName === 'string' ? raceState.qualSessionName : '';
    const sessionClass = classKey(name);
    const hyperpole = name.toLowerCase().includes('hyperpole');
    const me = myCar();
    const myClass = me ? classKey(me.vehicleClass) : null;
    if (name !== '' && name !== qual.prevName) {
      qual.pendingCheckered = null;
      qual.caution = false;
      if (hyperpole) qual.myTop10 = inClassTop10(myClass);
    } else if (name === '' && qual.prevName !== '') {
      qual.pendingCheckered = classKey(qual.prevName);
    }
    qual.prevName = name;
    if (name !== '') qual.flag = sessionClass === myClass && !(hyperpole && !qual.myTop10) ? 'green' : 'red';
    else qual.flag = qual.pendingCheckered !== null && qual.pendingCheckered === myClass ? 'checkered' : 'red';
    applyQualFlag(qual.flag);
  }

  return Object.freeze({
    onFlag, onSessionInfo, onQualSession, onState,
    onPlayerInfo(d) { playerName = typeof d.driverName === 'string' ? d.driverName : ''; },
    current: () => flags.current,
    speedLimit: () => flags.speedLimit,
    banner: () => flags.banner,
    fastLaneOpen: (cls) => flags.fastLaneOpen[cls] === true,
    inRaceSession: () => flags.sessionName !== '',
    // The latest race state (null before the first) and the driver's car in it.
    latestState: () => raceState,
    myCar,
  });
}
