#pragma once
// The scripted session: a qualifying session at Imola with a field of Hypercar and LMGT3 cars
// and the driver's own car. `advance` moves it on by some seconds of session time; `fill`
// writes it into a block record. Commands change it between frames. Not thread-safe: the
// caller serialises every call.
#include <array>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "base/result.hpp"
#include "game/lmu_layout.hpp"
#include "lap_profile.hpp"

namespace lmusim {

// The sign-up checks the simulator can make fail on request.
enum class Check {
  Track, CarClass, SessionType, Damage, TireWear, TyreWarmers, FuelUsage, StartTime, Grip,
  RealRoadWet, RealRoadTimeScale, Sky, Temperature, TimeScale, TrackLimits, Compound, Tread,
};
inline constexpr int kCheckCount = 17;
std::string_view checkName(Check check);
std::optional<Check> checkByName(std::string_view name);
std::string checkNameList();  // "track, class, …" for help and errors

inline constexpr int kMaxCars = 130;  // more than the block's 104 entries: the count the game would report

struct SessionConfig {
  int cars = 24;
  std::string playerName = "Sam Racer";
  std::string playerClass = "Hypercar";
  double lapTime = 0;  // the player's lap in seconds; 0 for the car's own pace
  double lapLength = kImolaLength;
  bool startInGarage = false;
  double sessionMinutes = 60;
  unsigned seed = 7;
  bool shuffleTelemetry = false;  // each car's telemetry one entry on from its scoring
};

class Session {
 public:
  explicit Session(SessionConfig config);

  void advance(double dt);
  void fill(kov::game::LMUObjectOut& block) const;

  // Commands. Those that take a value answer an error text for a bad one.
  kov::Result<void> setPlayer(std::optional<std::string> name, std::optional<std::string> carClass);
  kov::Result<void> setCars(int count);  // restarts the session with the new field
  kov::Result<void> setLapTime(double seconds);
  kov::Result<void> pit();        // into the pit lane and on to the garage, tyres changed
  kov::Result<void> leavePits();  // out of the garage onto an out lap
  void penalty();
  void invalidateLap();  // the lap in progress; cleared when the next one starts
  // The track alerts' scenes. A car is named by its slot id.
  // Car `id` stops where it next reaches lap distance `at`, for `seconds` (0: until released).
  kov::Result<void> stopCar(int id, double at, double seconds);
  kov::Result<void> releaseCar(int id);
  // Car `id` drives at `share` of its pace for `seconds`.
  kov::Result<void> slowCar(int id, double seconds, double share);
  // Cars `a` and `b` touch: both cars' reports go into the results stream, as the game writes them.
  kov::Result<void> contact(int a, int b, double magnitude);
  // The nearest car of the other class comes up `metres` behind the driver, a little faster; the
  // driver has the blue flag while it is within 300 m behind.
  kov::Result<void> blueFlag(double metres);
  void setFailing(Check check, bool failing) { failing_[static_cast<int>(check)] = failing; }
  void passAll() { failing_.fill(false); }
  bool failing(Check check) const { return failing_[static_cast<int>(check)]; }

  double elapsed() const { return et_; }
  std::string trackName() const;
  std::string playerClassAsShown() const;
  boost::json::object status() const;

 private:
  enum class Where { Track, PitIn, Garage, PitOut };
  struct Car {
    int id = 0;
    std::string driver, vehicle, model, carClass;
    bool player = false;
    int profile = 0;  // index into profiles_
    double baseLap = 0, lapTarget = 0;
    double tau = 0;   // seconds into the profile lap
    Where where = Where::Track;
    double whereUntil = 0;
    int totalLaps = 0, sector = 1, lapsInRun = 0, runLength = 4;
    double lapStart = 0, curS1 = 0, curS2 = 0, lastS1 = 0, lastS2 = 0, lastLap = 0;
    double bestS1 = 0, bestS2 = 0, bestLap = 0, bestLapS1 = 0, bestLapS2 = 0;
    int pitstops = 0, penalties = 0;
    bool invalid = false, outLap = false;
    std::array<double, 4> wear{1, 1, 1, 1};
    int compound = 1;
    double fuel = 0, energy = 1;
    int gear = 0;
    double rpm = 0, throttle = 0, brake = 0, speed = 0, dist = 0;
    double lockUntil = -1, spinUntil = -1;
    unsigned brakeZones = 0, exits = 0;
    int place = 0;
    double behindNext = 0, behindLeader = 0;
    double stopAt = -1, haltFor = 0, haltUntil = -1, slowUntil = -1, slowShare = 1, hurryUntil = -1;
    bool halted = false;
  };
  struct ClassInfo {
    std::string name;
    int gears;
    double maxRpm, idleRpm, fuelLitres;
    std::array<int, 4> radiusCm;
  };

  void restart();
  void buildField();
  Car makeCar(int index, bool player);
  const LapProfile& profileOf(const Car& car) const { return profiles_[car.profile]; }
  const ClassInfo& classOf(const Car& car) const;
  int profileFor(std::string_view carClass) const;
  double pitLaneSeconds(const Car& car) const;
  double warp(const Car& car) const;
  void nextLapTarget(Car& car);
  void advanceCar(Car& car, double dt);
  void driveOnTrack(Car& car, double dt);
  void completeLap(Car& car, double crossET);
  void updateDrivetrain(Car& car, double dt, double targetThrottle, double targetBrake);
  void rankField();
  void fillCar(const Car& car, kov::game::LMUVehicleScoring& s, kov::game::LMUVehicleTelemetry& t) const;
  Car* player();
  const Car* player() const;
  Car* carById(int id);
  bool blueFlagged() const;

  SessionConfig config_;
  std::vector<LapProfile> profiles_;  // one per class, in classes_ order
  std::vector<ClassInfo> classes_;
  std::vector<Car> cars_;
  std::mt19937 rng_;
  double et_ = 0, endET_ = 0;
  double s1Dist_ = 0, s2Dist_ = 0, pitBoxDist_ = 0, pitExitDist_ = 0;
  std::array<bool, kCheckCount> failing_{};
  unsigned frame_ = 0;
  std::string stream_;  // the results stream: never cleared while the session runs
};

}  // namespace lmusim
