/*
 * Watches successive snapshots and keeps the list of hazards shown to the player: stopped or slow
 * cars and contacts ahead, and faster traffic under a blue flag. update samples every car's speed,
 * then, while the player is racing, lets the three detectors raise or refresh scenes. publish ends
 * old scenes, turns the rest into sorted alerts and reports whether the list changed. Distances
 * are measured from playerDist_, so update sets it before the detectors run. trackAlertsMessage
 * writes such a list as JSON.
 */
#include "race/track_alerts.hpp"

#include <algorithm>
#include <cmath>

#include "core/json.hpp"
#include "race/race_state.hpp"

namespace kov::race {

using namespace json::literals;
namespace {

constexpr std::uint8_t kGreenPhase = 5, kCautionPhase = 6;  // green flag, full-course yellow
constexpr std::uint8_t kBlueFlag = 6;
constexpr std::int8_t kReplayControl = 3;
// The order of the codes matters: offTrack takes everything from entering upwards, while a car
// that has merely requested a stop is still on track.
constexpr std::uint8_t kPitRequest = 1, kEnteringPits = 2;
constexpr double kGapFloorMs = 5;  // below this the car behind gives no gap worth showing
constexpr double kLongestLap = 100'000;

double speedOf(const game::LMUVect3& v) { return std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z); }

// In the pit lane or garage, after the flag, or at a lap distance that does not read.
bool offTrack(const game::LMUVehicleScoring& c) {
  // The negated comparison also catches NaN, which a plain LapDist < 0 would let through.
  return c.InPits || c.InGarageStall || !(c.LapDist >= 0) || c.PitState >= kEnteringPits || c.FinishStatus != 0;
}

// How far `to` lies ahead of `from` along the lap, across the line.
double ahead(double from, double to, double length) {
  // On a 5000 m lap, from 4900 to 100 fmod gives -4800, and adding the length gives 200. A car 50
  // m behind comes out as 4950, so callers tell behind from ahead by size.
  double d = std::fmod(to - from, length);
  return d < 0 ? d + length : d;
}

// Rounds up to the next ten: 41 becomes 50 and 40 stays 40. The tiny subtraction stops rounding
// noise from lifting an exact multiple by a whole step.
int tenMetreSteps(double d) { return static_cast<int>(std::ceil(d / 10 - 1e-9)) * 10; }

}  // namespace

std::string_view alertKindName(AlertKind kind) {
  switch (kind) {
    case AlertKind::Stopped: return "stopped";
    case AlertKind::Contact: return "contact";
    case AlertKind::Slow: return "slow";
    case AlertKind::Blue: return "blue";
  }
  return "stopped";
}

// A ring buffer: head is the next slot to write, so once it is full the oldest sample is
// overwritten and count stays at the array's size.
void TrackAlertWatcher::Car::add(double et, double speed) {
  samples[head] = {et, speed};
  head = (head + 1) % static_cast<int>(std::size(samples));
  count = std::min(count + 1, static_cast<int>(std::size(samples)));
}

// The mean of the newest samples that span the window and number at least kMinSamples.
bool TrackAlertWatcher::Car::average(double& out) const {
  const int size = static_cast<int>(std::size(samples));
  double sum = 0;
  const double newest = samples[(head + size - 1) % size].et;
  for (int n = 1; n <= count; ++n) {
    const Sample& s = samples[(head + size - n) % size];
    sum += s.speed;
    // The walk runs from newest to oldest and stops as soon as both conditions hold, so older
    // samples do not weigh in. On false, out is left unset and callers must not read it.
    if (n >= kMinSamples && newest - s.et >= kWindow) {
      out = sum / n;
      return true;
    }
  }
  return false;
}

// Leaves alerts_ alone, so the next publish can still notice that the old alerts went away. Scene
// numbers also run on, so a new session does not reuse them.
void TrackAlertWatcher::reset(const game::LMUScoringInfo& info) {
  cars_.clear();
  scenes_.clear();
  handled_.clear();
  session_ = info.Session;
  trackLength_ = info.LapDist;
  lastEt_ = -1;
}

bool TrackAlertWatcher::update(const game::LMUObjectOut& s, bool streamRead) {
  const game::LMUScoringInfo& info = s.Scoring.ScoringInfo;
  const double now = info.CurrentET;
  if (!std::isfinite(now)) return false;
  // A clock that steps back by up to one second is tolerated; a larger step counts as a restart
  // and drops everything learnt.
  if (info.Session != session_ || info.LapDist != trackLength_ || now < lastEt_ - 1) reset(info);
  // Without this, looking twice at the same scoring would add the same sample again and fill the
  // ring with repeats.
  const bool fresh = now > lastEt_;  // the game wrote new scoring since the last look
  lastEt_ = std::max(lastEt_, now);

  const int n = game::carCount(s);
  const bool racing = info.GamePhase == kGreenPhase || info.GamePhase == kCautionPhase;
  // A block that names ever new cars must not grow the table without end.
  if (cars_.size() > 2 * game::kMaxVehicles) cars_.clear();
  for (int j = 0; j < n; ++j) {
    const game::LMUVehicleScoring& c = s.Scoring.VehScoringInfo[j];
    Car& car = cars_[c.ID];
    const double speed = speedOf(c.LocalVel);
    if (fresh && std::isfinite(speed)) car.add(now, speed);
    if (offTrack(c)) {
      // Renewed on every look while the car is off track, so the settling time runs from the
      // moment it was last seen there.
      car.settleUntil = now + kSettle;
      continue;
    }
    double avg;
    // Stays set once reached. Until then judgeCars ignores the car, so one that has not yet moved
    // at speed is not reported as stopped.
    if (racing && !car.running && car.average(avg) && avg > kRunningMs) car.running = true;
  }

  const int player = game::findPlayer(s);
  // A lap no circuit has (the longest is some 25 km) is a block not written by the game.
  bool active = player >= 0 && info.InRealtime && racing && trackLength_ > 0 && trackLength_ < kLongestLap;
  if (active) {
    const game::LMUVehicleScoring& p = s.Scoring.VehScoringInfo[player];
    active = !offTrack(p) && p.Control != kReplayControl;
    playerDist_ = p.LapDist;
  }
  if (!active) {
    // Still goes through publish, so the driver's list is emptied and that change is reported.
    scenes_.clear();
    return publish(now);
  }
  judgeCars(s, player, info.GamePhase == kGreenPhase, now);
  if (streamRead) readContacts(s, player, now);
  watchBlueFlag(s, player, now);
  return publish(now);
}

TrackAlertWatcher::Scene TrackAlertWatcher::newScene(AlertKind kind, std::int32_t car, double now) {
  Scene sc;
  sc.kind = kind;
  sc.id = nextScene_++;
  sc.car = car;
  sc.raisedAt = sc.heldAt = now;
  return sc;
}

TrackAlertWatcher::Scene& TrackAlertWatcher::sceneFor(AlertKind kind, std::int32_t car, double now) {
  for (Scene& sc : scenes_) {
    if (sc.kind == AlertKind::Contact || sc.car != car) continue;
    // Blue matches blue alone, while slow and stopped match each other, so a car holds one scene
    // for both. Contacts were skipped above and can exist beside it.
    if (kind == AlertKind::Blue ? sc.kind != AlertKind::Blue : sc.kind == AlertKind::Blue) continue;
    // A slow car that stops is news; a stopped car that crawls on is still the same hazard.
    if (sc.kind == AlertKind::Slow && kind == AlertKind::Stopped) sc = newScene(kind, car, now);
    return sc;
  }
  return scenes_.emplace_back(newScene(kind, car, now));
}

void TrackAlertWatcher::judgeCars(const game::LMUObjectOut& s, int player, bool green, double now) {
  struct Judged {
    std::int32_t id;
    bool stopped, slow;
    double distance;
  };
  Judged judged[game::kMaxVehicles];
  int count = 0, running = 0, slowish = 0;
  // One more bin than the division gives, to hold the last, partly filled stretch of the lap.
  const auto bins = static_cast<std::size_t>(trackLength_ / kPlaceBin) + 1;
  for (int j = 0; j < game::carCount(s); ++j) {
    const game::LMUVehicleScoring& c = s.Scoring.VehScoringInfo[j];
    if (j == player || offTrack(c)) continue;
    Car& car = cars_[c.ID];
    double avg;
    if (!car.running || !car.average(avg)) continue;
    // passMin is cleared along with the new table, because otherwise the old bin number could be
    // used to write into it below.
    if (car.pace.size() != bins) car.pace.assign(bins, 0), car.passMin = -1;
    const auto bin = static_cast<std::size_t>(std::min(c.LapDist / kPlaceBin, static_cast<double>(bins - 1)));
    const float pace = car.pace[bin];
    const bool stopped = avg < kStoppedMs;
    // With no pace remembered for this bin the share is 0, so the fixed floor alone decides.
    const bool slow = !stopped && avg < std::max(kSlowShare * pace, kSlowFloorMs);
    const bool settled = now >= car.settleUntil;
    ++running;
    slowish += slow;
    // The pace remembered is the car's normal running there: never a slow pass, a caution or an out lap.
    const bool clean = green && settled && !stopped && !slow;
    if (bin != car.bin) {
      // The pass through the previous bin is complete, so its lowest average is stored now. A
      // passMin of -1 means the pass was spoilt or not recorded.
      if (car.passMin > 0) {
        float& kept = car.pace[car.bin];
        // Later passes count half: a kept 40 and a new 44 give 42. The first pass is taken whole.
        kept = static_cast<float>(kept > 0 ? 0.5 * kept + 0.5 * car.passMin : car.passMin);
      }
      car.bin = bin;
      car.passMin = clean ? avg : -1;
    } else if (car.passMin > 0) {
      // One unclean look spoils the pass: at -1 this branch is no longer entered, so recording
      // resumes in the next bin.
      car.passMin = clean ? std::min(car.passMin, avg) : -1;
    }
    if (!slow) car.slowSince = -1;
    else if (car.slowSince < 0) car.slowSince = now;
    const bool slowLong = slow && now - car.slowSince >= kSlowFor;
    // Slow needs its minimum duration, green, a settled car and no pit request. Stopped needs none
    // of these and is reported under caution too.
    judged[count++] = {c.ID, stopped, slowLong && green && settled && c.PitState != kPitRequest,
                       ahead(playerDist_, c.LapDist, trackLength_)};
  }
  // When at least half of three or more running cars are slow, the field as a whole has slowed and
  // single slow cars are no news: 2 of 4 qualifies, 2 of 5 does not. Stopped cars are still
  // reported.
  const bool neutralised = running >= 3 && 2 * slowish >= running;
  for (int i = 0; i < count; ++i) {
    const Judged& c = judged[i];
    if (!(c.stopped || (c.slow && !neutralised)) || !(c.distance > 0 && c.distance <= kRange)) continue;
    // Refreshing heldAt keeps the scene alive; without it publish ends the scene after kHold,
    // which bridges short gaps in detection.
    sceneFor(c.stopped ? AlertKind::Stopped : AlertKind::Slow, c.id, now).heldAt = now;
  }
  for (Scene& sc : scenes_) {
    if (sc.kind != AlertKind::Stopped && sc.kind != AlertKind::Slow) continue;
    const game::LMUVehicleScoring* c = nullptr;
    for (int j = 0; j < game::carCount(s) && !c; ++j)
      if (s.Scoring.VehScoringInfo[j].ID == sc.car) c = &s.Scoring.VehScoringInfo[j];
    const double d = c ? ahead(playerDist_, c->LapDist, trackLength_) : 0;
    // Distances wrap, so a car just passed reads as nearly a full lap ahead: 100 m behind on a
    // 5000 m lap is 4900, beyond half.
    sc.gone = !c || offTrack(*c) || d > trackLength_ / 2;  // a car behind has been passed
    if (sc.gone) continue;
    sc.shown.distance = tenMetreSteps(d);
    sc.shown.carNumber = carNumber(game::trimBytes(c->VehicleName));
    sc.shown.vehicleClass = game::trimBytes(c->VehicleClass);
  }
}

void TrackAlertWatcher::readContacts(const game::LMUObjectOut& s, int player, double now) {
  // Kept for twice the time a contact is accepted, so a repeat in the stream still finds its
  // earlier entry.
  std::erase_if(handled_, [&](const game::Contact& c) { return c.et < now - 2 * kContactFresh; });
  const std::int32_t playerId = s.Scoring.VehScoringInfo[player].ID;
  for (const game::Contact& c : game::parseContacts(game::trimBytes(s.Scoring.ScoringStream))) {
    if (c.et < now - kContactFresh || c.et > now + 1) continue;
    const bool handled = std::any_of(handled_.begin(), handled_.end(), [&](const game::Contact& h) {
      // The same two cars in either order, within one second, count as one contact.
      return ((h.first == c.first && h.second == c.second) || (h.first == c.second && h.second == c.first)) &&
             std::abs(h.et - c.et) <= 1;
    });
    if (handled) continue;
    // Remembered before the checks below, so a contact dropped for involving the player or lying
    // out of range is not raised later.
    handled_.push_back(c);
    if (c.first == playerId || c.second == playerId) continue;  // the driver knows
    const game::LMUVehicleScoring* nearest = nullptr;
    // Starting at the range makes it the limit as well: of the two cars, the nearer one ahead
    // within it is named.
    double nearestDistance = kRange;
    for (int j = 0; j < game::carCount(s); ++j) {
      const game::LMUVehicleScoring& car = s.Scoring.VehScoringInfo[j];
      if ((car.ID != c.first && car.ID != c.second) || offTrack(car)) continue;
      const double d = ahead(playerDist_, car.LapDist, trackLength_);
      if (d > 0 && d <= nearestDistance) nearest = &car, nearestDistance = d;
    }
    if (!nearest) continue;
    Scene& sc = scenes_.emplace_back(newScene(AlertKind::Contact, nearest->ID, now));
    // The place is fixed at this moment; the alert marks where the contact was seen and does not
    // follow the car.
    sc.place = nearest->LapDist;
    sc.shown.carNumber = carNumber(game::trimBytes(nearest->VehicleName));
    sc.shown.vehicleClass = game::trimBytes(nearest->VehicleClass);
  }
}

void TrackAlertWatcher::watchBlueFlag(const game::LMUObjectOut& s, int player, double now) {
  const game::LMUVehicleScoring& p = s.Scoring.VehScoringInfo[player];
  if (p.Flag != kBlueFlag) return;
  // The id -1 stands for no particular car, so one scene lasts through the whole flag even when
  // the car named in it changes.
  Scene& sc = sceneFor(AlertKind::Blue, -1, now);
  sc.heldAt = now;
  const std::string_view playerClass = game::trimBytes(p.VehicleClass);
  const game::LMUVehicleScoring* nearest = nullptr;
  double nearestDistance = trackLength_;
  for (int j = 0; j < game::carCount(s); ++j) {
    const game::LMUVehicleScoring& c = s.Scoring.VehScoringInfo[j];
    if (j == player || offTrack(c) || game::trimBytes(c.VehicleClass) == playerClass) continue;
    // The arguments are swapped compared with the other detectors: this is how far the car lies
    // behind the player.
    const double d = ahead(c.LapDist, playerDist_, trackLength_);
    if (d > 0 && d < nearestDistance) nearest = &c, nearestDistance = d;
  }
  TrackAlert& shown = sc.shown;
  // Cleared before the search result is used, so a car named earlier does not linger when none is
  // found. A gap of -1 means none is known.
  shown.gap = -1;
  shown.carNumber.clear();
  shown.vehicleClass.clear();
  if (!nearest) return;
  shown.carNumber = carNumber(game::trimBytes(nearest->VehicleName));
  shown.vehicleClass = game::trimBytes(nearest->VehicleClass);
  double avg;
  // The time the car behind needs at its own average speed, to a tenth: 60 m at 50 m/s gives 1.2.
  if (cars_[nearest->ID].average(avg) && avg > kGapFloorMs) shown.gap = std::round(nearestDistance / avg * 10) / 10;
}

// Ends the scenes that are over, brings the others' distances up to date and answers whether
// what the driver sees changed.
bool TrackAlertWatcher::publish(double now) {
  std::erase_if(scenes_, [&](Scene& sc) {
    if (sc.kind == AlertKind::Blue) return now - sc.heldAt > kHold;
    if (sc.kind == AlertKind::Contact) {
      const double d = ahead(playerDist_, sc.place, trackLength_);
      sc.shown.distance = tenMetreSteps(d);
      return !(d > 0 && d <= kRange) || now - sc.raisedAt > kContactLife;  // passed, or long gone
    }
    return sc.gone || now - sc.heldAt > kHold;
  });
  std::vector<TrackAlert> next;
  next.reserve(scenes_.size());
  for (Scene& sc : scenes_) {
    TrackAlert a = sc.shown;
    a.kind = sc.kind;
    a.scene = sc.id;
    a.age = std::round((now - sc.raisedAt) * 10) / 10;
    next.push_back(std::move(a));
  }
  // Kinds sort in the order of the enumeration, then the nearer comes first; ties keep the order
  // of the scenes.
  std::stable_sort(next.begin(), next.end(), [](const TrackAlert& a, const TrackAlert& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.distance < b.distance;
  });
  // Passing both ends of both lists makes a different number of alerts count as a change.
  const bool changed = !std::equal(next.begin(), next.end(), alerts_.begin(), alerts_.end(),
                                   [](const TrackAlert& a, const TrackAlert& b) { return a.sameAs(b); });
  alerts_ = std::move(next);
  return changed;
}

// An empty list is still a full message, with an empty alerts array, which tells the receiver to
// clear its display. A writer failure is returned as an error in place of the text.
Result<std::string> trackAlertsMessage(const std::vector<TrackAlert>& alerts) {
  std::string out;
  json::Writer w(out);
  w.beginObject().key("data"_key).beginObject().key("alerts"_key).beginArray();
  for (const TrackAlert& a : alerts) {
    w.beginObject().member("kind"_key, alertKindName(a.kind)).member("scene"_key, a.scene);
    w.member("distance"_key, a.distance).member("carNumber"_key, a.carNumber);
    w.member("vehicleClass"_key, a.vehicleClass).member("gap"_key, a.gap).member("age"_key, a.age).endObject();
  }
  w.endArray().endObject().member("type"_key, "track_alerts"_text).endObject();
  if (w.failed()) return Error{w.errorText()};
  return out;
}

}  // namespace kov::race
