#pragma once
// Track alerts: what lies on the road ahead of the driver, worked out from the game's snapshots
// rather than by the pages. A car ahead within 800 m (by lap distance, across the line) that is
// stopped or slow, contact between two cars ahead, and the driver's blue flag with the class and
// gap of the nearest car of another class behind.
//
// A car is judged on its speed averaged over at least half a second and four samples, so one
// noisy sample never raises an alert; slow means below 40 % of the car's own pace at that place
// on its recent laps, or below a floor that no corner asks for, for 1.5 s on end (a car braking
// to a stop is called stopped, not slow first). A car is judged only once
// it has run at speed in this session (a start from the grid raises nothing), and not in the pit
// lane, the garage, after the flag or before its lap distance reads; slow is not judged under a
// full-course yellow, for a car on its way into or just out of the pits, or while most of the
// field is slow at once (a neutralisation the game does not know of). Nothing is raised before
// the start, after the driver's own flag, while the driver is in the pits or while the session
// is a replay. Each alert is a scene kept across snapshots: it shows at least 3 s after it last
// held, and ends at once when the driver passes its place or the car leaves the track.
//
// Time is the game's session time (`CurrentET`), so a paused game holds everything and the
// watcher is a function of the snapshots alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "game/lmu_layout.hpp"
#include "game/results_stream.hpp"

namespace kov::race {

enum class AlertKind : std::uint8_t { Stopped, Contact, Slow, Blue };  // in the order they show
std::string_view alertKindName(AlertKind kind);

struct TrackAlert {
  AlertKind kind = AlertKind::Stopped;
  std::uint32_t scene = 0;   // one number per scene, so a page calls each scene once
  int distance = 0;          // metres ahead in 10 m steps, rounded up; 0 for the blue flag
  std::string carNumber;     // the car ahead; for the blue flag the car behind
  std::string vehicleClass;
  double gap = -1;           // blue flag: seconds to the car behind, 0.1 s steps; −1 unknown
  double age = 0;            // seconds since the scene began

  // Equal as the driver sees them: the age moves on by itself.
  bool sameAs(const TrackAlert& o) const {
    return kind == o.kind && scene == o.scene && distance == o.distance && carNumber == o.carNumber &&
           vehicleClass == o.vehicleClass && gap == o.gap;
  }
};

class TrackAlertWatcher {
 public:
  static constexpr double kRange = 800;            // metres ahead
  static constexpr double kStoppedMs = 10 / 3.6;   // below 10 km/h
  static constexpr double kSlowShare = 0.4;        // of the car's pace at that place
  static constexpr double kSlowFloorMs = 30 / 3.6; // slow below this wherever the pace is unknown
  static constexpr double kRunningMs = 50 / 3.6;   // a car is judged once it has gone this fast
  static constexpr double kWindow = 0.5;           // seconds a judged speed is averaged over
  static constexpr int kMinSamples = 4;
  static constexpr double kHold = 3;               // seconds an alert shows after it last held
  static constexpr double kSlowFor = 1.5;          // a car braking to a stop is slow only this long
  static constexpr double kSettle = 10;            // seconds after the pit exit before slow is judged
  static constexpr double kContactFresh = 5;       // an older report seen first is history
  static constexpr double kContactLife = 30;       // seconds a contact stays without being passed
  static constexpr double kPlaceBin = 50;          // metres of track per remembered pace

  // Looks at one snapshot; `streamRead` says whether its results stream was copied this time.
  // Answers whether the alerts changed as the driver sees them.
  bool update(const game::LMUObjectOut& snapshot, bool streamRead);
  const std::vector<TrackAlert>& alerts() const { return alerts_; }

 private:
  struct Sample {
    double et, speed;
  };
  struct Car {
    Sample samples[16]{};
    int count = 0, head = 0;  // head: where the next sample goes
    // Per place bin, the slowest the car's averaged speed went there on its recent clean passes
    // (m/s; 0 where not known yet): the lag of the average is in it as in what it is held to.
    std::vector<float> pace;
    std::size_t bin = 0;     // the bin of the pass under way
    double passMin = -1;     // its slowest so far; −1 when the pass does not count
    bool running = false;
    double settleUntil = 0;
    double slowSince = -1;  // when its present slow spell began; −1 when not slow
    bool average(double& out) const;
    void add(double et, double speed);
  };
  struct Scene {
    AlertKind kind = AlertKind::Stopped;
    std::uint32_t id = 0;
    std::int32_t car = 0;  // slot id; for contact the car whose place it is
    double raisedAt = 0, heldAt = 0;
    double place = 0;  // contact: the lap distance of the car at the report
    bool gone = false; // the car left the track or the driver passed it: over at once
    TrackAlert shown;
  };

  void reset(const game::LMUScoringInfo& info);
  void judgeCars(const game::LMUObjectOut& s, int player, bool green, double now);
  void readContacts(const game::LMUObjectOut& s, int player, double now);
  void watchBlueFlag(const game::LMUObjectOut& s, int player, double now);
  Scene& sceneFor(AlertKind kind, std::int32_t car, double now);
  Scene newScene(AlertKind kind, std::int32_t car, double now);
  bool publish(double now);

  std::unordered_map<std::int32_t, Car> cars_;
  std::vector<Scene> scenes_;
  std::vector<game::Contact> handled_;  // recent contact reports already turned into scenes
  std::vector<TrackAlert> alerts_;
  double lastEt_ = -1, trackLength_ = 0, playerDist_ = 0;
  std::int32_t session_ = -1;
  std::uint32_t nextScene_ = 1;
};

// The `track_alerts` message: {"data":{"alerts":[…]},"type":"track_alerts"}.
Result<std::string> trackAlertsMessage(const std::vector<TrackAlert>& alerts);

}  // namespace kov::race
