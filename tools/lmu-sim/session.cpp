/*
 * Simulates a field of cars lapping a track and presents it as the game would. restart() sets the
 * clock and builds the field from the configuration, then advance(dt) moves the clock, takes each
 * car through track, pit lane and garage, and ranks the field. On track a car's state is its time
 * along a lap profile, tau, from which distance and speed follow. Commands edit the cars or the
 * configuration between frames, and fill() and status() read the result. Failing checks alter what
 * is reported, not how the cars drive.
 */
#include "session.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/text.hpp"

namespace lmusim {

namespace {

// Indexed by the numeric value of Check, so the order must follow the enum. These names are also
// the ones the control commands accept.
constexpr std::string_view kCheckNames[kCheckCount] = {
    "track", "class", "session", "damage", "tire-wear", "tyre-warmers", "fuel-usage", "start-time", "grip",
    "realroad-wet", "realroad-timescale", "sky", "temperature", "time-scale", "track-limits", "compound", "tread",
};

// Where sectors one and two end, as shares of the lap distance. makeCar also uses them as shares
// of lap time when it invents splits for a lap already under way.
constexpr double kS1Fraction = 0.32, kS2Fraction = 0.655;
// The box must lie before the exit, since the drive out interpolates from one to the other.
constexpr double kPitBoxFraction = 0.02, kPitExitFraction = 0.06;
constexpr double kPitLimitKmh = 60;

// Holds 26 names, as does the list below; makeCar's modulo arithmetic depends on both lengths.
const char* const kFirstNames[] = {"Lena", "Marco", "Yuki", "Tom", "Ines", "Pavel", "Sofia", "Rui", "Hana",
                                   "Jonas", "Clara", "Arjun", "Elise", "Mateo", "Nora", "Felix", "Amara",
                                   "Oskar", "Lucia", "Kai", "Mira", "Hugo", "Zoe", "Emil", "Aiko", "Dario"};
const char* const kLastNames[] = {"Brandt", "Okafor", "Lindqvist", "Moreau", "Takeda", "Novak", "Ferreira",
                                  "Castell", "Hale", "Rossi", "Weber", "Kowalski", "Dumont", "Sato", "Varga",
                                  "Ibarra", "Nyberg", "Costa", "Fischer", "Laurent", "Reyes", "Holm", "Ricci",
                                  "Janssen", "Bauer", "Quinn"};
// The team and model tables have eight entries per class and are indexed modulo 8, so changing a
// length means changing makeCar too.
const char* const kHyperTeams[] = {"Apex Hypersport", "Scuderia Vento", "Nordring Racing", "Blue Horizon",
                                   "Team Meridian", "Falcon Endurance", "Red Arrow Racing", "Atlas Prototypes"};
const char* const kHyperModels[] = {"Toyota GR010 Hybrid", "Ferrari 499P", "Porsche 963", "Cadillac V-Series.R",
                                    "BMW M Hybrid V8", "Alpine A424", "Peugeot 9X8", "Lamborghini SC63"};
// Eighteen numbers, all below 100, which keeps them apart from the 100 + index used once the table
// runs out.
const int kHyperNumbers[] = {7, 8, 50, 51, 6, 5, 2, 12, 20, 15, 35, 36, 93, 94, 63, 83, 99, 38};
const char* const kGt3Teams[] = {"Iron Coast Racing", "Vantage Works", "GT Alliance", "Silverline Motorsport",
                                 "Kestrel Racing", "Orbit GT Team", "Harbour Lights Racing", "Summit GT"};
const char* const kGt3Models[] = {"Ferrari 296 LMGT3", "Porsche 911 GT3 R LMGT3", "BMW M4 LMGT3",
                                  "Aston Martin Vantage AMR LMGT3", "Lexus RC F LMGT3", "McLaren 720S LMGT3 Evo",
                                  "Ford Mustang LMGT3", "Corvette Z06 LMGT3.R"};
const int kGt3Numbers[] = {21, 54, 92, 27, 87, 59, 77, 88, 31, 46, 55, 60, 61, 78, 81, 85, 91, 95, 33, 10};

// The field's size is deduced from the array, so a pointer will not compile. Zeroing first leaves
// no old bytes behind a shorter text, and a longer one is cut at N bytes.
template <std::size_t N>
void copyText(char (&field)[N], std::string_view text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));  // a full field keeps no terminator
}

std::string upper(std::string_view s) {
  return kov::text::asciiUppered(s);
}

}  // namespace

std::string_view checkName(Check check) { return kCheckNames[static_cast<int>(check)]; }

// Matches exactly, case included; an unknown name gives nullopt.
std::optional<Check> checkByName(std::string_view name) {
  for (int i = 0; i < kCheckCount; ++i)
    if (kCheckNames[i] == name) return static_cast<Check>(i);
  return std::nullopt;
}

std::string checkNameList() {
  std::string out;
  for (std::string_view n : kCheckNames) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// config_ is initialised from the parameter and rng_ then seeds from config_, so config_ has to be
// declared ahead of rng_ in the class.
Session::Session(SessionConfig config) : config_(std::move(config)), rng_(config_.seed) {
  // Classes in the order of profileFor's answers.
  classes_ = {
      {"Hypercar", 7, 9000, 3000, 90, {34, 34, 35, 35}},
      {"LMGT3", 6, 7800, 2200, 100, {34, 34, 35, 35}},
      {"LMP2", 6, 8800, 2600, 75, {33, 33, 34, 34}},
  };
  // Must stay in the order of classes_, because a car's single profile index selects from both
  // lists.
  const CarClassSpec specs[] = {{300, 1.0, 10.5, 33}, {268, 0.9, 8.5, 27}, {285, 0.97, 11, 31}};
  for (const CarClassSpec& carClass : specs) profiles_.emplace_back(config_.lapLength, imolaCorners(), carClass);
  // Distances are set before restart(), whose makeCar calls use them. On a 5000 m lap the sectors
  // end at 1600 m and 3275 m, the box is at 100 m and the pit exit at 300 m.
  s1Dist_ = kS1Fraction * config_.lapLength;
  s2Dist_ = kS2Fraction * config_.lapLength;
  pitBoxDist_ = kPitBoxFraction * config_.lapLength;
  pitExitDist_ = kPitExitFraction * config_.lapLength;
  restart();
}

// Matches fragments regardless of letter case: "lmgt3" gives 1 and "LMP2" gives 2. Any other text,
// even an empty one, falls back to 0, the Hypercar entry, so the result is a valid index for
// classes_ and profiles_.
int Session::profileFor(std::string_view carClass) const {
  std::string u = upper(carClass);
  if (u.find("GT3") != std::string::npos) return 1;
  if (u.find("LMP") != std::string::npos) return 2;
  return 0;
}

const Session::ClassInfo& Session::classOf(const Car& car) const { return classes_[car.profile]; }

// Starts a new session with a new field. rng_ is not reseeded, so a rebuilt field draws fresh
// numbers, and the failing checks stay as they were.
void Session::restart() {
  stream_.clear();
  // The session lasts at least 60 seconds. Sixty minutes give an end of 3600 and a start at 600;
  // twelve minutes give 720 and 120.
  endET_ = std::max(60.0, config_.sessionMinutes * 60);
  et_ = std::min(600.0, endET_ / 6);  // the session has been running a while: the field has times
  buildField();
}

void Session::buildField() {
  cars_.clear();
  // The field is capped at the vehicles the block can hold, even when more are configured.
  int entries = std::min(config_.cars, kov::game::kMaxVehicles);
  // The player takes index 4, or the last place in a smaller field: three cars put the player at
  // 2. With no entries the index is -1 and there is no player.
  int playerIndex = entries > 0 ? std::min(4, entries - 1) : -1;
  for (int i = 0; i < entries; ++i) cars_.push_back(makeCar(i, i == playerIndex));
  for (Car& c : cars_) {  // the first frame already shows running engines
    if (c.where == Where::Track) c.speed = profileOf(c).at(c.tau).speed;
    // A dt of 0 leaves the pedals alone and just derives gear and revs from the speed, which is
    // why the speed is set first.
    updateDrivetrain(c, 0, 0, 0);
  }
  rankField();
}

// Creates one car with a plausible past. Its random draws come from the shared rng_ in a fixed
// order, so adding or moving a draw changes the rest of the field for the same seed.
Session::Car Session::makeCar(int index, bool isPlayer) {
  std::uniform_real_distribution<double> unit(0, 1);
  Car c;
  c.id = index;
  c.player = isPlayer;
  if (isPlayer) {
    c.driver = config_.playerName;
    c.carClass = config_.playerClass;
    c.profile = profileFor(c.carClass);
    c.vehicle = c.profile == 1 ? "KOV Racing #44" : "KOV Racing #28";
    c.model = c.profile == 1 ? "BMW M4 LMGT3" : c.profile == 2 ? "Oreca 07 Gibson" : "Ferrari 499P";
  } else {
    // Even indexes are Hypercars and odd ones LMGT3, with k counting within the class: indexes 6
    // and 7 are both the fourth entry of their tables.
    bool hyper = index % 2 == 0;
    int k = index / 2;
    c.profile = hyper ? 0 : 1;
    c.carClass = classes_[c.profile].name;
    // Stepping by 7, which shares no factor with 26, goes through all the last names before
    // repeating. The added index / 26 shifts the pairing on the next round: car 0 is Lena Brandt
    // and car 26 is Lena Okafor.
    c.driver = std::string(kFirstNames[index % 26]) + " " + kLastNames[(index * 7 + index / 26) % 26];
    int number = hyper ? (k < 18 ? kHyperNumbers[k] : 100 + index) : (k < 20 ? kGt3Numbers[k] : 100 + index);
    c.vehicle = std::string(hyper ? kHyperTeams[k % 8] : kGt3Teams[k % 8]) + " #" + std::to_string(number);
    c.model = hyper ? kHyperModels[k % 8] : kGt3Models[k % 8];
  }
  const ClassInfo& info = classOf(c);
  // The tank starts between 50 and 90 percent full.
  c.fuel = info.fuelLitres * (0.5 + 0.4 * unit(rng_));
  c.energy = 0.6 + 0.4 * unit(rng_);
  // Index 1 is Medium and 0 is Soft, as named in fillCar. The player starts on Medium without
  // using a draw; about 70 percent of the others get it too.
  c.compound = c.player ? 1 : (unit(rng_) < 0.7 ? 1 : 0);
  double natural = profileOf(c).lapTime();
  // Base pace lies between the profile's own lap time and 2.8 percent slower.
  c.baseLap = natural * (1.0 + 0.028 * unit(rng_));
  c.runLength = 3 + static_cast<int>(unit(rng_) * 4);
  // Replaces the drawn pace with the configured lap time or, when that is 0, with 0.4 percent over
  // the profile's: 100 s becomes 100.4 s.
  if (c.player) {
    c.baseLap = config_.lapTime > 0 ? config_.lapTime : natural * 1.004;
    c.lapTarget = c.baseLap;
    if (config_.startInGarage) {
      c.where = Where::Garage;
      c.dist = pitBoxDist_;
      c.whereUntil = 1e300;  // stays until told to leave
    } else {
      c.tau = profileOf(c).timeAt(0.4 * config_.lapLength);
      // Backdates the lap start to match the position. With a warp of 0.8, a tau of 40 means 50
      // seconds have already passed.
      c.lapStart = et_ - c.tau / warp(c);
      c.outLap = true;  // this lap began before we joined: it sets no best
    }
    return c;
  }
  // Everyone else has done a run or two already, so places and gaps exist from the start.
  c.totalLaps = 1 + static_cast<int>(unit(rng_) * 4);
  c.bestLap = c.baseLap * (1.0 + 0.01 * unit(rng_));
  // Splits are cumulative from the line, so the second, at 64 to 65 percent of the lap, includes
  // the first at 30 to 31.
  c.bestLapS1 = c.bestLap * (0.30 + 0.01 * unit(rng_));
  c.bestLapS2 = c.bestLap * (0.64 + 0.01 * unit(rng_));
  c.bestS1 = c.bestLapS1 * (1.0 - 0.004 * unit(rng_));
  c.bestS2 = c.bestLapS2 * (1.0 - 0.004 * unit(rng_));
  c.lastLap = c.bestLap * (1.0 + 0.006 * unit(rng_));
  c.lastS1 = c.bestLapS1 * (1.0 + 0.006 * unit(rng_));
  c.lastS2 = c.bestLapS2 * (1.0 + 0.006 * unit(rng_));
  for (double& w : c.wear) w = 0.93 + 0.05 * unit(rng_);
  // About a quarter of the others begin in the garage and leave 5 to 45 seconds later, so they do
  // not all come out together.
  if (unit(rng_) < 0.25) {
    c.where = Where::Garage;
    c.dist = pitBoxDist_;
    c.whereUntil = et_ + 5 + 40 * unit(rng_);
    c.lapsInRun = 0;
  } else {
    // Has to come before warp(), which depends on the lap target just chosen.
    nextLapTarget(c);
    c.tau = profileOf(c).lapTime() * unit(rng_);
    c.lapStart = et_ - c.tau / warp(c);
    c.dist = profileOf(c).at(c.tau).dist;
    // Sectors are numbered 1, 2 and then 0 for the last one.
    c.sector = c.dist < s1Dist_ ? 1 : c.dist < s2Dist_ ? 2 : 0;
    // Fills in the splits this car would already have set, since completeLap counts a lap only
    // with both present and rising. A target of 100 s gives 32 and 65.5.
    if (c.sector != 1) c.curS1 = c.lapTarget * kS1Fraction;
    if (c.sector == 0) c.curS2 = c.lapTarget * kS2Fraction;
    c.lapsInRun = 1;
  }
  return c;
}

// Profile seconds driven per real second. A 90 s profile with a 100 s target gives 0.9, so tau
// takes 100 real seconds to cover the lap. Before a target exists, the base lap stands in.
double Session::warp(const Car& car) const {
  double target = car.lapTarget > 0 ? car.lapTarget : car.baseLap;
  return profileOf(car).lapTime() / target;
}

// A tenth of the base lap, held between 0.5 and 12 seconds, so very short test laps get a short
// pit lane: 100 s gives 10 and 2 s gives 0.5.
double Session::pitLaneSeconds(const Car& car) const { return std::clamp(0.1 * car.baseLap, 0.5, 12.0); }

void Session::nextLapTarget(Car& car) {
  if (car.player) {
    car.lapTarget = car.baseLap;  // the player drives the asked pace exactly: tests rely on it
    return;
  }
  std::normal_distribution<double> spread(0, 0.004);
  std::uniform_real_distribution<double> unit(0, 1);
  double scrappy = unit(rng_) < 0.1 ? 0.015 : 0.0;
  // Normal variation is clamped to between -0.6 and +1 percent, and about one lap in ten loses a
  // further 1.5. A 100 s base therefore gives targets from 99.4 to 102.5.
  car.lapTarget = car.baseLap * (1.0 + std::clamp(spread(rng_), -0.006, 0.01) + scrappy);
}

// Points into cars_, so the result is void once restart() rebuilds the field. It is null when
// there are no cars.
Session::Car* Session::player() {
  for (Car& c : cars_)
    if (c.player) return &c;
  return nullptr;
}

const Session::Car* Session::player() const {
  for (const Car& c : cars_)
    if (c.player) return &c;
  return nullptr;
}

void Session::advance(double dt) {
  if (dt <= 0) return;
  et_ += dt;
  // The step that reaches the end starts a new session instead of moving the cars, and the rest of
  // dt is dropped.
  if (et_ >= endET_) {
    restart();
    return;
  }
  for (Car& c : cars_) advanceCar(c, dt);
  // Ranking waits until the whole field has moved, so places and gaps belong to the same instant.
  rankField();
  ++frame_;
}

// The cycle is Track, PitIn, Garage, PitOut and back to Track. Away from the track whereUntil is
// the time of the next change, and a call makes at most one change.
void Session::advanceCar(Car& car, double dt) {
  switch (car.where) {
    case Where::Track:
      return driveOnTrack(car, dt);
    case Where::PitIn:
      updateDrivetrain(car, dt, 0.25, 0.0);
      car.speed = kPitLimitKmh / 3.6;
      if (et_ >= car.whereUntil) {
        car.where = Where::Garage;
        car.dist = pitBoxDist_;
        car.speed = 0;
        car.pitstops += 1;
        car.wear = {1, 1, 1, 1};  // new tyres in the garage
        car.compound = 1;
        car.fuel = classOf(car).fuelLitres;
        car.energy = 1;
        // The player waits in the garage until leavePits() resets the timer; the others go again
        // after 15 to 45 seconds.
        car.whereUntil = car.player ? 1e300 : et_ + 15 + 30 * std::uniform_real_distribution<double>(0, 1)(rng_);
      }
      return;
    case Where::Garage:
      car.speed = 0;
      updateDrivetrain(car, dt, 0, 0);
      if (et_ >= car.whereUntil) {
        car.where = Where::PitOut;
        car.whereUntil = et_ + pitLaneSeconds(car);
        car.lapStart = et_;  // the out lap runs from the garage
        car.curS1 = car.curS2 = 0;
        car.sector = 1;
        car.invalid = false;
        car.outLap = true;
      }
      return;
    case Where::PitOut: {
      car.speed = kPitLimitKmh / 3.6;
      // The remaining share of the lane time sets the position between box and exit. With the box
      // at 100 m and the exit at 300 m, half the time left means 200 m. The floor at 0 keeps a
      // late frame from passing the exit.
      double left = std::max(0.0, car.whereUntil - et_);
      double span = pitLaneSeconds(car);
      car.dist = pitExitDist_ - (pitExitDist_ - pitBoxDist_) * (span > 0 ? left / span : 0);
      updateDrivetrain(car, dt, 0.3, 0.0);
      if (et_ >= car.whereUntil) {
        car.where = Where::Track;
        car.lapsInRun = 0;
        nextLapTarget(car);
        // tau must match the exit distance, because driveOnTrack works out the distance from tau
        // on the next frame.
        car.tau = profileOf(car).timeAt(pitExitDist_);
        car.dist = pitExitDist_;
      }
      return;
    }
  }
}

// Moves the car by advancing tau and reading the profile there. Split and lap crossings are
// handled first, then the position, a requested stop, consumption and the pedals.
void Session::driveOnTrack(Car& car, double dt) {
  const LapProfile& p = profileOf(car);
  // While halted, tau stands still but lapStart is untouched, so the stop is counted in the lap
  // time.
  if (car.halted) {
    car.speed = 0;
    updateDrivetrain(car, dt, 0, 0);
    if (et_ >= car.haltUntil) car.halted = false, car.haltUntil = -1;
    return;
  }
  // A slowdown takes precedence over the hurry set by blueFlag, which makes a car 15 percent
  // faster.
  const double share = et_ < car.slowUntil ? car.slowShare : et_ < car.hurryUntil ? 1.15 : 1;
  const double was = car.dist;
  double w = warp(car) * share;
  double before = car.tau;
  car.tau += dt * w;
  double t1 = p.timeAt(s1Dist_), t2 = p.timeAt(s2Dist_);
  // Crossing times are interpolated inside the frame so lap and sector times do not depend on
  // the frame rate.
  auto crossedAt = [&](double mark) { return et_ - (car.tau - mark) / w; };
  // A mark fires on the frame where tau goes from below it to it or beyond, so once per pass. If
  // tau ends 0.01 past the mark at time 600 with w at 1, the crossing is timed at 599.99.
  if (before < t1 && car.tau >= t1) {
    car.curS1 = crossedAt(t1) - car.lapStart;
    car.sector = 2;
  }
  if (before < t2 && car.tau >= t2) {
    car.curS2 = crossedAt(t2) - car.lapStart;
    car.sector = 0;
  }
  // Checked after both split marks, since wrapping tau first would lose a split crossed in the
  // same frame.
  if (car.tau >= p.lapTime()) {
    double cross = crossedAt(p.lapTime());
    car.tau -= p.lapTime();
    completeLap(car, cross);
    // completeLap may have sent the car to the pits and placed it there; going on would overwrite
    // that position from the profile.
    if (car.where != Where::Track) return;
    car.tau = (et_ - cross) * warp(car);  // the new lap at its own pace
  }
  ProfileSample s = p.at(car.tau);
  car.dist = s.dist;
  car.speed = s.speed * share;
  // The first case covers a stop ahead on this lap, the second one beyond the line. On a 5000 m
  // lap, going from 4990 to 10 catches a stop at 4995 through the first and one at 5 through the
  // second. A stopAt of -1 means none, while 0 is a valid place.
  if (car.stopAt >= 0 && (was <= car.stopAt ? car.stopAt <= car.dist || car.dist < was : car.stopAt <= car.dist && car.dist < was)) {
    car.halted = true;
    car.haltUntil = car.haltFor > 0 ? et_ + car.haltFor : 1e300;
    // The car is put back exactly on the mark, in tau as well, so it resumes from there.
    car.tau = p.timeAt(car.stopAt);
    car.dist = car.stopAt;
    car.speed = 0;
    car.stopAt = -1;
  }
  // Consumption follows the distance covered. A 5000 m lap costs 0.006 of tyre wear, 0.45 litres
  // of fuel and 0.0375 of energy, and none of them drops below 0.
  for (double& wr : car.wear) wr = std::max(0.0, wr - 0.0000012 * car.speed * dt);
  car.fuel = std::max(0.0, car.fuel - 0.00009 * car.speed * dt);
  car.energy = std::max(0.0, car.energy - 0.0000075 * car.speed * dt);

  // Every third braking zone a front wheel locks as the driver stamps on the brakes, and at
  // every fourth corner exit the rears spin as the throttle goes down: often enough to see
  // within a lap, rare enough to look like driving.
  if (s.brake > 0.5 && car.brake < 0.2 && car.speed > 20 && ++car.brakeZones % 3 == 1) car.lockUntil = et_ + 0.35;
  // Both tests compare the profile's demand with the pedal left by the previous frame, so they
  // must run before updateDrivetrain. The counters rise only when the other conditions hold; this
  // one picks exits 2, 6, 10 and so on.
  if (s.throttle > 0.9 && car.throttle < 0.7 && car.speed < 38 && ++car.exits % 4 == 2) car.spinUntil = et_ + 0.4;
  updateDrivetrain(car, dt * w, s.throttle, s.brake);  // pedals keep their shape on a sped-up lap
}

// Books the lap that ended at cross, an interpolated time that may lie before et_, and opens the
// next one there.
void Session::completeLap(Car& car, double cross) {
  double lap = cross - car.lapStart;
  car.totalLaps += 1;
  car.lastLap = lap;
  car.lastS1 = car.curS1;
  car.lastS2 = car.curS2;
  // An out lap, an invalidated lap or one lacking a split still becomes the last lap but sets no
  // best.
  bool counts = !car.outLap && !car.invalid && car.curS1 > 0 && car.curS2 > car.curS1;
  if (counts) {
    if (car.bestS1 == 0 || car.curS1 < car.bestS1) car.bestS1 = car.curS1;
    double s2 = car.curS2 - car.curS1;
    if (car.bestS2 == 0 || s2 < car.bestS2 - car.bestS1) car.bestS2 = car.bestS1 + s2;
    // A best of 0 means none yet. The two splits stored here belong to this very lap, whatever the
    // separate sector bests are.
    if (car.bestLap == 0 || lap < car.bestLap) {
      car.bestLap = lap;
      car.bestLapS1 = car.curS1;
      car.bestLapS2 = car.curS2;
    }
  }
  // The next lap starts at the crossing and not at the frame, so lap times add up without gaps.
  // The splits were saved as last ones above, before this reset.
  car.lapStart = cross;
  car.curS1 = car.curS2 = 0;
  car.sector = 1;
  car.invalid = false;
  car.outLap = false;
  car.lapsInRun += 1;
  nextLapTarget(car);
  // The others pit once their run is long enough and draw a new length of 3 to 6 laps. The player
  // pits only on command.
  if (!car.player && car.lapsInRun >= car.runLength) {
    car.where = Where::PitIn;
    car.whereUntil = et_ + pitLaneSeconds(car);
    car.dist = pitBoxDist_;
    car.runLength = 3 + static_cast<int>(std::uniform_real_distribution<double>(0, 4)(rng_));
  }
}

// Moves the pedals towards their targets and derives gear and revs from the speed the car has at
// this moment.
void Session::updateDrivetrain(Car& car, double dt, double targetThrottle, double targetBrake) {
  const ClassInfo& info = classOf(car);
  // A 20 ms frame covers a third of the remaining way: full throttle from 0 gives 0.33 and then
  // 0.56. From 60 ms on, the pedal arrives at once.
  double k = std::min(1.0, dt / 0.06);  // pedals move in about 60 ms, not instantly
  car.throttle += (targetThrottle - car.throttle) * k;
  car.brake += (targetBrake - car.brake) * k;
  // The approach shrinks without reaching its target, so tiny remainders are cut to a true 0.
  if (car.throttle < 1e-4) car.throttle = 0;
  if (car.brake < 1e-4) car.brake = 0;
  if (car.speed <= 0) {
    car.gear = 0;
    car.rpm = info.idleRpm;
    return;
  }
  // The 2 percent margin leaves the top gear at about 98 percent of maximum revs at the profile's
  // top speed.
  double top = profileOf(car).topSpeed() * 1.02;
  // Speed at maximum revs, rising evenly from 34 percent of top in first gear to all of it in the
  // last. With seven gears, second reaches 45 percent.
  auto gearTop = [&](int g) { return top * (0.34 + 0.66 * (g - 1) / (info.gears - 1)); };
  // Shifts go up at 96 percent of maximum revs and down only if the lower gear would turn below
  // 86. That gap stops the gearbox from hopping between two gears.
  if (car.gear < 1) car.gear = 1;
  while (car.gear < info.gears && info.maxRpm * car.speed / gearTop(car.gear) >= 0.96 * info.maxRpm) ++car.gear;
  while (car.gear > 1 && info.maxRpm * car.speed / gearTop(car.gear - 1) < 0.86 * info.maxRpm) --car.gear;
  // At walking pace first gear would turn slower than idle, so the revs are held between idle and
  // maximum.
  car.rpm = std::clamp(info.maxRpm * car.speed / gearTop(car.gear), info.idleRpm, info.maxRpm);
}

// Sorts pointers and leaves cars_ in its own order, because fill() uses that order for the slots
// in the block.
void Session::rankField() {
  std::vector<Car*> order;
  for (Car& c : cars_) order.push_back(&c);
  std::stable_sort(order.begin(), order.end(), [](const Car* a, const Car* b) {
    // Cars with a time come before those without; equal or missing times fall back to the id, so
    // places do not flicker between frames.
    if ((a->bestLap > 0) != (b->bestLap > 0)) return a->bestLap > 0;
    if (a->bestLap > 0 && a->bestLap != b->bestLap) return a->bestLap < b->bestLap;
    return a->id < b->id;
  });
  for (std::size_t i = 0; i < order.size(); ++i) {
    Car& c = *order[i];
    c.place = static_cast<int>(i + 1);
    bool timed = c.bestLap > 0 && order[0]->bestLap > 0;
    // Gaps are differences between best laps, not distances on track. Bests of 90, 91 and 91.5 put
    // the third car 1.5 behind the leader and 0.5 behind the next; untimed cars get 0.
    c.behindLeader = timed ? c.bestLap - order[0]->bestLap : 0;
    c.behindNext = (timed && i > 0 && order[i - 1]->bestLap > 0) ? c.bestLap - order[i - 1]->bestLap : 0;
  }
}

// --- Commands -------------------------------------------------------------------------------

kov::Result<void> Session::setPlayer(std::optional<std::string> name, std::optional<std::string> carClass) {
  // Both arguments are checked before either is stored, so a bad class leaves the name unchanged.
  // An empty name is allowed, an empty class is not.
  if (name && name->size() > 32) return kov::Error{"player name: longer than the game's 32 bytes"};
  if (carClass && (carClass->empty() || carClass->size() > 32))
    return kov::Error{"player class: must be 1 to 32 bytes"};
  // Kept in the configuration too, so the change outlives a restart and is stored even when no
  // player car exists.
  if (name) config_.playerName = *name;
  if (carClass) config_.playerClass = *carClass;
  Car* p = player();
  if (p == nullptr) return {};
  if (name) p->driver = *name;
  if (carClass) {
    // tau counts the old profile's seconds, so the share of the lap is taken before the switch and
    // applied afterwards: 45 of 90 becomes 50 of 100.
    double fraction = p->tau / profileOf(*p).lapTime();
    p->carClass = *carClass;
    p->profile = profileFor(*carClass);
    p->vehicle = p->profile == 1 ? "KOV Racing #44" : "KOV Racing #28";
    p->model = p->profile == 1 ? "BMW M4 LMGT3" : p->profile == 2 ? "Oreca 07 Gibson" : "Ferrari 499P";
    if (config_.lapTime <= 0) p->baseLap = p->lapTarget = profileOf(*p).lapTime() * 1.004;
    p->tau = fraction * profileOf(*p).lapTime();
    // Moving from a Hypercar to an LMGT3 can leave seventh gear selected in a car with six.
    if (p->gear > classOf(*p).gears) p->gear = classOf(*p).gears;
  }
  return {};
}

// Restarts the session, so penalties, times and pending stops are lost along with the old field.
kov::Result<void> Session::setCars(int count) {
  if (count < 0 || count > kMaxCars) return kov::Error{"cars: must be 0 to " + std::to_string(kMaxCars)};
  config_.cars = count;
  restart();
  return {};
}

kov::Result<void> Session::setLapTime(double seconds) {
  // Written as a negated comparison so that NaN is refused as well.
  if (!(seconds >= 0) || seconds > 3600 || (seconds > 0 && seconds < 1))
    return kov::Error{"lap time: must be 0 (the car's own pace) or 1 to 3600 seconds"};
  config_.lapTime = seconds;
  if (Car* p = player()) {
    p->baseLap = seconds > 0 ? seconds : profileOf(*p).lapTime() * 1.004;
    p->lapTarget = p->baseLap;
    // The lap in progress counts as driven at the new pace, so its time is the asked one.
    if (p->where == Where::Track) p->lapStart = et_ - p->tau / warp(*p);
  }
  return {};
}

// Takes the car to the pit lane at once, wherever it is on the lap. The unfinished lap is not
// booked, and the next one starts on leaving the garage.
kov::Result<void> Session::pit() {
  Car* p = player();
  if (p == nullptr) return kov::Error{"pit: there is no player car"};
  if (p->where != Where::Track) return kov::Error{"pit: the car is not on track"};
  p->where = Where::PitIn;
  p->whereUntil = et_ + pitLaneSeconds(*p);
  p->dist = pitBoxDist_;
  return {};
}

kov::Result<void> Session::leavePits() {
  Car* p = player();
  if (p == nullptr) return kov::Error{"leave-pits: there is no player car"};
  if (p->where != Where::Garage) return kov::Error{"leave-pits: the car is not in the garage"};
  p->whereUntil = et_;  // the next frame drives it out
  return {};
}

Session::Car* Session::carById(int id) {
  for (Car& c : cars_)
    if (c.id == id) return &c;
  return nullptr;
}

// Only records the request; driveOnTrack halts the car when it reaches the distance. The lap
// length itself is refused, being the same place as 0.
kov::Result<void> Session::stopCar(int id, double at, double seconds) {
  Car* c = carById(id);
  if (!c || c->player) return kov::Error{"stop-car: no other car with id " + std::to_string(id)};
  if (!(at >= 0 && at < config_.lapLength)) return kov::Error{"stop-car: at must be a lap distance"};
  c->stopAt = at;
  c->haltFor = std::max(0.0, seconds);
  return {};
}

// Cancels a stop not yet reached as well as one in progress.
kov::Result<void> Session::releaseCar(int id) {
  Car* c = carById(id);
  if (!c) return kov::Error{"release-car: no car with id " + std::to_string(id)};
  c->halted = false;
  c->stopAt = -1;
  return {};
}

kov::Result<void> Session::slowCar(int id, double seconds, double share) {
  Car* c = carById(id);
  if (!c || c->player) return kov::Error{"slow-car: no other car with id " + std::to_string(id)};
  if (!(seconds > 0) || !(share > 0 && share <= 1)) return kov::Error{"slow-car: seconds above 0, share in (0, 1]"};
  // A new slowdown replaces the one running. The share scales both progress along the profile and
  // the reported speed.
  c->slowUntil = et_ + seconds;
  c->slowShare = share;
  return {};
}

// Adds text to the scoring stream and does not touch either car's motion. The lines stay until the
// next restart.
kov::Result<void> Session::contact(int a, int b, double magnitude) {
  const Car* first = carById(a);
  const Car* second = carById(b);
  if (!first || !second || a == b) return kov::Error{"contact: give the ids of two cars"};
  // The game reports a collision once from each car; its names carry the slot id in parentheses.
  char et[32];
  std::snprintf(et, sizeof et, "%.1f", et_);
  char force[32];
  std::snprintf(force, sizeof force, "%.2f", magnitude);
  // Going through the pair in both orders writes one report from each side.
  for (auto [from, to] : {std::pair{first, second}, std::pair{second, first}}) {
    stream_ += "<Incident et=\"" + std::string(et) + "\">" + from->driver + "(" + std::to_string(from->id) +
               ") reported contact (" + force + ") with another vehicle " + to->driver + "(" +
               std::to_string(to->id) + ")</Incident>\n";
  }
  return {};
}

kov::Result<void> Session::blueFlag(double metres) {
  Car* p = player();
  if (!p || p->where != Where::Track) return kov::Error{"blue-flag: the driver is not on track"};
  if (!(metres > 0 && metres < 300)) return kov::Error{"blue-flag: metres between 0 and 300"};
  // The last suitable car in field order is taken. Halted ones are passed over because they would
  // not close in.
  Car* behind = nullptr;
  for (Car& c : cars_)
    if (!c.player && c.where == Where::Track && c.profile != p->profile && !c.halted) behind = &c;
  if (!behind) return kov::Error{"blue-flag: no car of another class on track"};
  const LapProfile& prof = profileOf(*behind);
  // Behind the player may mean before the line: at 100 m, 150 metres back on a 5000 m lap is 4950.
  double at = p->dist - metres;
  if (at < 0) at += config_.lapLength;
  behind->tau = prof.timeAt(at);
  behind->dist = at;
  // Serves twice: driveOnTrack speeds the car up until then, and blueFlagged() looks only at cars
  // with this timer running.
  behind->hurryUntil = et_ + 60;
  return {};
}

// The driver's blue flag: a car of another class close behind.
bool Session::blueFlagged() const {
  const Car* p = player();
  if (!p || p->where != Where::Track) return false;
  for (const Car& c : cars_) {
    if (c.player || c.where != Where::Track || c.profile == p->profile) continue;
    // Once the other car has passed, the gap turns negative and wraps to almost a full lap, which
    // ends the flag.
    double gap = p->dist - c.dist;
    if (gap < 0) gap += config_.lapLength;
    if (gap > 0 && gap < 300 && et_ < c.hurryUntil) return true;
  }
  return false;
}

void Session::penalty() {
  if (Car* p = player()) p->penalties += 1;
}

// Marks the current lap only; finishing it or leaving the garage clears the mark.
void Session::invalidateLap() {
  if (Car* p = player()) p->invalid = true;
}

std::string Session::trackName() const {
  return failing(Check::Track) ? "Circuit de Spa-Francorchamps" : "Autodromo Internazionale Enzo e Dino Ferrari";
}

// The configured class stays intact, so passing the check again brings it back.
std::string Session::playerClassAsShown() const { return failing(Check::CarClass) ? "LMP2" : config_.playerClass; }

boost::json::object Session::status() const {
  boost::json::object o;
  o["elapsed"] = et_;
  o["cars"] = config_.cars;
  o["track"] = trackName();
  boost::json::array failing;
  for (int i = 0; i < kCheckCount; ++i)
    if (failing_[i]) failing.emplace_back(kCheckNames[i]);
  o["failing"] = std::move(failing);
  if (const Car* p = player()) {
    // Indexed by the numeric value of Where, so the words must follow its order, here and in the
    // second table below.
    static constexpr const char* where[] = {"track", "pit lane in", "garage", "pit lane out"};
    boost::json::object pl;
    pl["name"] = p->driver;
    pl["class"] = playerClassAsShown();
    pl["where"] = where[static_cast<int>(p->where)];
    pl["totalLaps"] = p->totalLaps;
    pl["lastLapTime"] = p->lastLap;
    pl["bestLapTime"] = p->bestLap;
    pl["lapTarget"] = p->lapTarget;
    pl["penalties"] = p->penalties;
    pl["lapInvalidated"] = p->invalid;
    pl["place"] = p->place;
    pl["id"] = p->id;
    pl["lapDist"] = p->dist;
    o["player"] = std::move(pl);
  }
  // Where every car is, for the scenes of the track alerts.
  static constexpr const char* kWhere[] = {"track", "pit lane in", "garage", "pit lane out"};
  boost::json::array field;
  for (const Car& c : cars_) {
    boost::json::object car;
    car["id"] = c.id;
    car["class"] = c.carClass;
    car["where"] = kWhere[static_cast<int>(c.where)];
    car["lapDist"] = c.dist;
    car["speed"] = c.speed;
    car["stopped"] = c.halted;
    field.emplace_back(std::move(car));
  }
  o["field"] = std::move(field);
  o["lapLength"] = config_.lapLength;
  return o;
}

// --- The block ------------------------------------------------------------------------------

void Session::fill(kov::game::LMUObjectOut& block) const {
  using namespace kov::game;
  // Clears the whole block first, so unused vehicle slots and fields not set below read as 0.
  std::memset(&block, 0, sizeof block);
  block.Generic.GameVersion = 1100;
  block.Generic.Events.SME_UPDATE_SCORING = frame_;
  block.Generic.Events.SME_UPDATE_TELEMETRY = frame_;
  block.Generic.AppInfo.Width = 2560;
  block.Generic.AppInfo.Height = 1440;
  block.Generic.AppInfo.RefreshRate = 144;

  LMUScoringInfo& si = block.Scoring.ScoringInfo;
  copyText(si.TrackName, trackName());
  si.Session = failing(Check::SessionType) ? 1 : 5;  // practice 1 instead of qualifying 1
  si.CurrentET = et_;
  si.EndET = endET_;
  si.MaxLaps = 2147483647;
  si.LapDist = config_.lapLength;
  si.NumVehicles = config_.cars;  // may exceed the entries, as a game with a huge field would say
  si.GamePhase = 5;  // green flag
  si.YellowFlagState = 0;
  si.InRealtime.raw = 1;
  copyText(si.PlayerName, config_.playerName);
  copyText(si.PlrFileName, "player");
  si.DarkCloud = failing(Check::Sky) ? 0.35 : 0.0;
  si.Raining = 0.0;
  si.AmbientTemp = failing(Check::Temperature) ? 27.0 : 25.0;
  // Drifts by up to 0.4 degrees either side of the base, completing a swing in roughly 1885
  // seconds.
  si.TrackTemp = (failing(Check::Temperature) ? 38.0 : 34.0) + 0.4 * std::sin(et_ / 300.0);
  si.Wind = {1.2, 0.0, -0.8};
  si.GameMode = 1;
  si.MaxPlayers = 1;
  si.StartET = 0;
  si.SessionTimeRemaining = static_cast<float>(std::max(0.0, endET_ - et_));
  si.TimeOfDay = failing(Check::StartTime) ? 15.0f * 3600 : 14.0f * 3600;  // time scale "None": the clock stands
  si.TrackGripLevel = failing(Check::Grip) ? 2 : 4;
  si.CloudCoverage = failing(Check::Sky) ? 2 : 0;
  si.TrackLimitsStepsPerPenalty = 4;
  si.TrackLimitsStepsPerPoint = 1;

  // When the stream outgrows its field the newest bytes are kept. One byte is left for the zero
  // already written by memset.
  const std::size_t streamBytes = std::min(stream_.size(), sizeof block.Scoring.ScoringStream - 1);
  std::memcpy(block.Scoring.ScoringStream, stream_.data() + stream_.size() - streamBytes, streamBytes);

  int entries = static_cast<int>(cars_.size());
  block.Telemetry.ActiveVehicles = static_cast<std::uint8_t>(entries);
  for (int i = 0; i < entries; ++i) {
    // The game fills the two arrays separately; their orders need not agree.
    const int slot = config_.shuffleTelemetry ? (i + 1) % entries : i;
    // With shuffling on, three cars land in telemetry slots 1, 2 and 0, so a reader has to pair
    // the arrays by ID and not by index.
    fillCar(cars_[i], block.Scoring.VehScoringInfo[i], block.Telemetry.TelemInfo[slot]);
    if (cars_[i].player) {
      // An index into the telemetry array, hence slot and not i.
      block.Telemetry.PlayerVehicleIdx = static_cast<std::uint8_t>(slot);
      block.Telemetry.PlayerHasVehicle.raw = 1;
    }
  }
}

// Writes one car's scoring and telemetry entries from the same state, so the two agree within a
// frame. It relies on fill() having cleared both.
void Session::fillCar(const Car& c, kov::game::LMUVehicleScoring& s, kov::game::LMUVehicleTelemetry& t) const {
  const ClassInfo& info = classOf(c);
  bool onTrack = c.where == Where::Track;
  s.ID = c.id;
  copyText(s.DriverName, c.driver);
  copyText(s.VehicleName, c.vehicle);
  s.TotalLaps = static_cast<std::int16_t>(c.totalLaps);
  s.Sector = static_cast<std::int8_t>(c.sector);
  s.LapDist = c.dist;
  s.TrackEdge = 7.5;
  s.BestSector1 = c.bestS1;
  s.BestSector2 = c.bestS2;
  s.BestLapTime = c.bestLap;
  s.LastSector1 = c.lastS1;
  s.LastSector2 = c.lastS2;
  s.LastLapTime = c.lastLap;
  s.CurSector1 = c.curS1;
  s.CurSector2 = c.curS2;
  s.NumPitstops = static_cast<std::int16_t>(c.pitstops);
  s.NumPenalties = static_cast<std::int16_t>(c.penalties);
  s.IsPlayer.raw = c.player ? 1 : 0;
  s.Control = c.player ? 0 : 1;
  s.InPits.raw = onTrack ? 0 : 1;
  s.Place = static_cast<std::uint8_t>(c.place);
  std::string cls = c.player ? playerClassAsShown() : c.carClass;
  copyText(s.VehicleClass, cls);
  s.TimeBehindNext = c.behindNext;
  s.TimeBehindLeader = c.behindLeader;
  s.LapStartET = c.lapStart;
  // The track is laid out as a straight line, with the lap distance on the first axis.
  s.Pos = {c.dist, 0.0, 0.0};
  s.LocalVel = {0.0, 0.0, -c.speed};
  s.PitState = c.where == Where::PitIn ? 2 : c.where == Where::Garage ? 3 : c.where == Where::PitOut ? 4 : 0;
  s.ServerScored = 1;
  s.TimeIntoLap = (c.where == Where::Garage) ? 0.0 : et_ - c.lapStart;
  s.EstimatedLapTime = c.lapTarget > 0 ? c.lapTarget : c.baseLap;
  copyText(s.PitGroup, c.vehicle);
  s.CountLapFlag = 2;
  s.Flag = c.player && blueFlagged() ? 6 : 0;
  s.InGarageStall.raw = c.where == Where::Garage ? 1 : 0;
  s.PitLapDist = static_cast<float>(pitBoxDist_);
  s.BestLapSector1 = static_cast<float>(c.bestLapS1);
  s.BestLapSector2 = static_cast<float>(c.bestLapS2);
  // The fraction is scaled to one byte and cut down: half a tank gives 127.
  s.FuelFraction = static_cast<std::uint8_t>(std::clamp(c.fuel / info.fuelLitres, 0.0, 1.0) * 255);
  copyText(s.VehFilename, c.model);

  t.ID = c.id;
  t.DeltaTime = 0.02;
  t.ElapsedTime = et_;
  t.LapNumber = c.totalLaps;
  t.LapStartET = c.lapStart;
  copyText(t.VehicleName, c.vehicle);
  copyText(t.TrackName, trackName());
  // Copied from the scoring entry, which therefore has to be filled first.
  t.Pos = s.Pos;
  t.LocalVel = s.LocalVel;
  t.Gear = c.gear;
  t.EngineRPM = c.rpm;
  t.EngineWaterTemp = 88;
  t.EngineOilTemp = 96;
  t.ClutchRPM = c.rpm;
  t.UnfilteredThrottle = c.throttle;
  t.UnfilteredBrake = c.brake;
  t.FilteredThrottle = c.throttle;
  t.FilteredBrake = c.brake;
  t.Fuel = c.fuel;
  t.EngineMaxRPM = info.maxRpm;
  t.MaxGears = static_cast<std::uint8_t>(info.gears);
  t.SpeedLimiter = onTrack ? 0 : 1;
  t.SpeedLimiterAvailable = 1;
  t.SpeedLimiterActive.raw = onTrack ? 0 : 1;
  t.FuelCapacity = info.fuelLitres;
  t.CurrentSector = c.sector;
  t.LapInvalidated.raw = c.invalid ? 1 : 0;
  t.VirtualEnergy = static_cast<float>(c.energy);
  t.BatteryChargeFraction = 0.5;
  copyText(t.VehicleModel, c.model);
  t.VehicleClass = static_cast<std::uint8_t>(c.profile);
  // A failing compound check shows the player on Soft in all the tyre fields, while the car's own
  // compound stays unchanged.
  int compound = (c.player && failing(Check::Compound)) ? 0 : c.compound;
  static constexpr const char* compoundNames[] = {"Soft", "Medium", "Hard", "Wet"};
  copyText(t.FrontTireCompoundName, compoundNames[compound]);
  copyText(t.RearTireCompoundName, compoundNames[compound]);
  t.FrontTireCompoundIndex = t.RearTireCompoundIndex = static_cast<std::uint8_t>(compound);

  // The timer alone is not enough: the pedal must still be pressed, so the effect ends early when
  // the driver lifts.
  bool locking = et_ < c.lockUntil && c.brake > 0.3;
  bool spinning = et_ < c.spinUntil && c.throttle > 0.4;
  for (int w = 0; w < 4; ++w) {
    kov::game::LMUWheel& wheel = t.Wheels[w];
    double r = info.radiusCm[w] / 100.0;
    double surface = c.speed;
    // Wheels 0 and 1 lock and turn at 40 percent of road speed; 2 and 3 spin. At 30 m/s that is 12
    // for a locked front and 42.5 for a spinning rear.
    if (locking && w < 2) surface = 0.4 * c.speed;
    if (spinning && w >= 2) surface = 1.35 * c.speed + 2.0;
    // Surface speed over radius in metres gives radians per second: 30 m/s on a 34 cm wheel is
    // about -88.
    wheel.Rotation = -surface / r;  // forward rolling is negative about the axle
    wheel.StaticUndeflectedRadius = static_cast<std::uint8_t>(info.radiusCm[w]);
    wheel.Wear = c.wear[w];
    // One wheel is enough to fail the tread check. It is capped at 0.96, and a tyre already more
    // worn keeps its lower value.
    if (c.player && failing(Check::Tread) && w == 0) wheel.Wear = std::min(c.wear[w], 0.96);
    wheel.CompoundIndex = static_cast<std::uint8_t>(compound);
    wheel.CompoundType = static_cast<std::uint8_t>(compound);
    wheel.Pressure = 165;
    wheel.Temperature[0] = wheel.Temperature[1] = wheel.Temperature[2] = 355;
    wheel.BrakeTemp = 420 + 300 * c.brake;
    wheel.GripFract = 1.0;
    wheel.TireLoad = 4000;
    copyText(wheel.TerrainName, onTrack ? "ROAD" : "PITS");
  }
}

}  // namespace lmusim
