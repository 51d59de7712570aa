// The results stream's contact lines and the track-alert watcher, driven by simulated fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "game/results_stream.hpp"
#include "race/track_alerts.hpp"
#include "session.hpp"
#include "support/block_writer.hpp"

namespace kov::race {
namespace {

using game::LMUObjectOut;
using test::setText;

std::string incident(double et, std::string_view text) {
  return "<Incident et=\"" + std::to_string(et) + "\">" + std::string(text) + "</Incident>\n";
}

TEST(ResultsStream, ContactLines) {
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::pair<int, int>> pairs;  // first, second of each collision read
  } cases[] = {
      {"one collision reported by both cars counts once",
       incident(6235.4, "A(50) reported contact (210.78) with another vehicle B(14)") +
           "<Score et=\"6235.5\">x</Score>\n" + incident(6235.4, "B(14) reported contact (210.78) with another vehicle A(50)"),
       {{50, 14}}},
      {"the same pair touching again later is a second collision",
       incident(100, "A(50) reported contact (5.0) with another vehicle B(14)") +
           incident(100, "B(14) reported contact (5.0) with another vehicle A(50)") +
           incident(112, "B(14) reported contact (9.5) with another vehicle A(50)"),
       {{50, 14}, {14, 50}}},
      {"two pairs at the same moment stay two",
       incident(50, "A(1) reported contact (3) with another vehicle B(2)") +
           incident(50, "C(3) reported contact (4) with another vehicle D(4)") +
           incident(50, "B(2) reported contact (3) with another vehicle A(1)") +
           incident(50, "D(4) reported contact (4) with another vehicle C(3)"),
       {{1, 2}, {3, 4}}},
      {"names with parentheses of their own", incident(7, "Jo (JJ) Smith(8) reported contact (1.5) with another vehicle Ann (x)(9)"),
       {{8, 9}}},
      {"a wall is no car", incident(7, "A(8) reported contact (40.1) with Wall"), {}},
      {"lines that do not read are skipped",
       incident(7, "A() reported contact (1) with another vehicle B(2)") +
           incident(7, "A(1) reported contact (x) with another vehicle B(2)") +
           incident(7, "A(1) reported contact (1) with another vehicle A(1)") +
           "<Incident et=\"zz\">A(1) reported contact (1) with another vehicle B(2)</Incident>" +
           incident(9, "C(5) reported contact (2) with another vehicle D(6)"),
       {{5, 6}}},
      {"a line cut off at the end of the stream",
       incident(3, "C(5) reported contact (2) with another vehicle D(6)") + "<Incident et=\"4\">A(1) reported con",
       {{5, 6}}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    std::vector<game::Contact> got = game::parseContacts(c.stream);
    ASSERT_EQ(got.size(), c.pairs.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, c.pairs[i].first) << c.name;
      EXPECT_EQ(got[i].second, c.pairs[i].second) << c.name;
    }
  }
  EXPECT_DOUBLE_EQ(game::parseContacts(cases[0].stream)[0].et, 6235.4);
  EXPECT_DOUBLE_EQ(game::parseContacts(cases[0].stream)[0].magnitude, 210.78);
}

// A field on a 3000 m lap: the driver is entry 0 (slot id 1, "#44", LMGT3), the others follow
// with ids 2, 3 … in the Hypercar class. Each step moves every car by its speed and hands the
// snapshot to the watcher, ten times a second of session time.
struct Field {
  static constexpr double kLap = 3000;
  static constexpr double kPace = 50;  // m/s

  Field() { field(4); }

  void field(int cars) {
    auto& si = b->Scoring.ScoringInfo;
    si.NumVehicles = cars;
    si.LapDist = kLap;
    si.GamePhase = 5;  // green flag
    si.InRealtime.raw = 1;
    si.CurrentET = et;
    for (int j = 0; j < cars; ++j) {
      auto& c = car(j);
      c.ID = j + 1;
      setText(c.VehicleName, j == 0 ? "KOV Racing #44" : "Team #" + std::to_string(j + 1));
      setText(c.VehicleClass, j == 0 ? "LMGT3" : "Hypercar");
      c.LapDist = 1000 + 700 * j;  // the others 700 m apart ahead of the driver
      speed[j] = kPace;
    }
    car(0).IsPlayer.raw = 1;
  }
  game::LMUVehicleScoring& car(int j) { return b->Scoring.VehScoringInfo[j]; }

  // Runs `seconds`; `each` sees every step's alerts.
  void run(double seconds, const std::function<void(const std::vector<TrackAlert>&)>& each = {}) {
    for (int i = 0; i < std::lround(seconds * 10); ++i) {
      et += 0.1;
      b->Scoring.ScoringInfo.CurrentET = et;
      for (int j = 0; j < b->Scoring.ScoringInfo.NumVehicles; ++j) {
        auto& c = car(j);
        const double v = speedAt ? speedAt(j, c.LapDist) : speed[j];
        c.LocalVel = {0, 0, -v};
        if (c.LapDist >= 0) c.LapDist = std::fmod(c.LapDist + v * 0.1, kLap);
      }
      if (noisy >= 0) car(noisy).LocalVel = {0, 0, 0}, noisy = -1;
      if (watcher.update(*b, true)) ++changes;
      if (each) each(watcher.alerts());
    }
  }
  // A lap at race pace, so every car has run and has a pace for every place.
  void warmUp() { run(kLap / kPace + 1); }
  std::optional<TrackAlert> only() const {
    if (watcher.alerts().size() != 1) return std::nullopt;
    return watcher.alerts()[0];
  }

  std::unique_ptr<LMUObjectOut> b = std::make_unique<LMUObjectOut>();
  TrackAlertWatcher watcher;
  double et = 200;
  double speed[game::kMaxVehicles]{};
  std::function<double(int, double)> speedAt;
  int noisy = -1;
  int changes = 0;
};
constexpr double kLap = Field::kLap, kPace = Field::kPace;

// Car 1 (slot id 2) lies 700 m ahead after the warm-up. Each case changes the scene, runs three
// seconds, and names what must show.
TEST(TrackAlerts, RulesAndFalseAlarms) {
  struct Case {
    const char* name;
    std::function<void(Field&)> change;
    std::optional<AlertKind> expected;
  } cases[] = {
      {"a stopped car ahead", [](Field& t) { t.speed[1] = 0; }, AlertKind::Stopped},
      {"a slow car ahead, at 30 % of its pace", [](Field& t) { t.speed[1] = 0.3 * kPace; }, AlertKind::Slow},
      {"a car at 60 % of its pace is not slow", [](Field& t) { t.speed[1] = 0.6 * kPace; }, std::nullopt},
      {"a stopped car beyond 800 m", [](Field& t) { t.speed[2] = 0; }, std::nullopt},
      {"one noisy sample", [](Field& t) { t.noisy = 1; }, std::nullopt},
      {"in the pit lane", [](Field& t) { t.speed[1] = 0, t.car(1).InPits.raw = 1; }, std::nullopt},
      {"in the garage", [](Field& t) { t.speed[1] = 0, t.car(1).InGarageStall.raw = 1; }, std::nullopt},
      {"entering the pits", [](Field& t) { t.speed[1] = 0.3 * kPace, t.car(1).PitState = 2; }, std::nullopt},
      {"a negative lap distance", [](Field& t) { t.speed[1] = 0, t.car(1).LapDist = -20; }, std::nullopt},
      {"after the flag", [](Field& t) { t.speed[1] = 0, t.car(1).FinishStatus = 1; }, std::nullopt},
      {"the driver's own car stopped", [](Field& t) { t.speed[0] = 0; }, std::nullopt},
      {"the driver in the pits", [](Field& t) { t.speed[1] = 0, t.car(0).InPits.raw = 1; }, std::nullopt},
      {"before the start", [](Field& t) { t.speed[1] = 0, t.b->Scoring.ScoringInfo.GamePhase = 4; }, std::nullopt},
      {"a replay", [](Field& t) { t.speed[1] = 0, t.b->Scoring.ScoringInfo.InRealtime.raw = 0; }, std::nullopt},
      {"a replayed car", [](Field& t) { t.speed[1] = 0, t.car(0).Control = 3; }, std::nullopt},
      {"slow under a full-course yellow",
       [](Field& t) { t.speed[1] = 0.3 * kPace, t.b->Scoring.ScoringInfo.GamePhase = 6; }, std::nullopt},
      {"stopped under a full-course yellow",
       [](Field& t) { t.speed[1] = 0, t.b->Scoring.ScoringInfo.GamePhase = 6; }, AlertKind::Stopped},
      {"the whole field slow at once",
       [](Field& t) { t.speed[1] = t.speed[2] = t.speed[3] = 0.3 * kPace; }, std::nullopt},
  };
  for (const Case& c : cases) {
    Field t;
    t.warmUp();
    ASSERT_TRUE(t.watcher.alerts().empty()) << c.name;
    c.change(t);
    t.run(3);
    if (!c.expected) {
      EXPECT_TRUE(t.watcher.alerts().empty()) << c.name << ": " << alertKindName(t.watcher.alerts()[0].kind);
      continue;
    }
    std::optional<TrackAlert> a = t.only();
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->kind, *c.expected) << c.name;
    EXPECT_EQ(a->carNumber, "2") << c.name;
    EXPECT_EQ(a->vehicleClass, "Hypercar") << c.name;
    EXPECT_GT(a->distance, 0) << c.name;
    EXPECT_LE(a->distance, 800) << c.name;
  }
}

// The distance counts down in 10 m steps while the driver closes in, the scene stays one, and
// it ends the moment the driver passes, without the hold.
TEST(TrackAlerts, StoppedCarCountsDownAndEndsWhenPassed) {
  Field f;
  f.warmUp();
  f.speed[1] = 0;
  std::vector<int> shown;
  std::uint32_t scene = 0;
  bool ended = false;
  f.run(16, [&](const std::vector<TrackAlert>& alerts) {
    if (alerts.empty()) {
      ended = ended || !shown.empty();
      return;
    }
    EXPECT_FALSE(ended) << "raised again after the driver passed";
    if (scene == 0) scene = alerts[0].scene;
    EXPECT_EQ(alerts[0].scene, scene);
    shown.push_back(alerts[0].distance);
  });
  ASSERT_GT(shown.size(), 50u);
  EXPECT_TRUE(ended);
  for (std::size_t i = 1; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i] % 10, 0);
    EXPECT_LE(shown[i], shown[i - 1]);
  }
  EXPECT_LE(shown.back(), 10);  // it went at the pass, not 3 s later
  // Only the steps changed the message: five a second at the closing speed of 50 m/s.
  EXPECT_LE(f.changes, static_cast<int>(shown.size()) * 6 / 10);
}

TEST(TrackAlerts, RecoveredCarHoldsThreeSeconds) {
  Field f;
  f.warmUp();
  f.speed[0] = 0.5 * kPace;  // the driver closes in slowly
  f.speed[1] = 0;
  f.run(1.5);
  ASSERT_TRUE(f.only());
  f.speed[1] = kPace;
  f.run(2.5);
  EXPECT_TRUE(f.only()) << "gone before 3 s";
  f.run(1.5);
  EXPECT_TRUE(f.watcher.alerts().empty());
}

TEST(TrackAlerts, SlowCarThatStopsIsANewScene) {
  Field f;
  f.warmUp();
  f.speed[0] = 0.2 * kPace;
  f.speed[1] = 0.3 * kPace;
  f.run(3);
  ASSERT_TRUE(f.only());
  EXPECT_EQ(f.only()->kind, AlertKind::Slow);
  const std::uint32_t slowScene = f.only()->scene;
  f.speed[1] = 0;
  f.run(2);
  ASSERT_TRUE(f.only());
  EXPECT_EQ(f.only()->kind, AlertKind::Stopped);
  EXPECT_NE(f.only()->scene, slowScene);
}

// A corner every car takes at a third of its pace is no slow car; the same speed elsewhere is.
TEST(TrackAlerts, SlowCornersAreTheCarsOwnPace) {
  Field f;
  const auto corner = [](double d) { return d > 2000 && d < 2150; };
  f.speedAt = [&](int j, double d) { return corner(d) ? 0.3 * kPace : f.speed[j]; };
  f.run(3 * kLap / kPace, [&](const std::vector<TrackAlert>& alerts) {
    ASSERT_TRUE(alerts.empty()) << "at " << f.et << ": " << alertKindName(alerts[0].kind);
  });
  f.speedAt = [&](int j, double d) { return corner(d) || (j == 1 && !corner(d)) ? 0.3 * kPace : f.speed[j]; };
  // Car 1 now crawls everywhere: slow once it is away from the corner and close enough.
  bool raised = false;
  f.run(kLap / kPace, [&](const std::vector<TrackAlert>& alerts) {
    for (const TrackAlert& a : alerts) raised = raised || (a.kind == AlertKind::Slow && a.carNumber == "2");
  });
  EXPECT_TRUE(raised);
}

// A standing start: the grid at rest before the lights, then every car pulling away.
TEST(TrackAlerts, StartRaisesNothing) {
  Field f;
  f.field(20);
  for (int j = 0; j < 20; ++j) f.car(j).LapDist = kLap - 10 * (21 - j), f.speed[j] = 0;  // the driver at the back
  f.b->Scoring.ScoringInfo.GamePhase = 4;  // the countdown
  f.run(5);
  f.b->Scoring.ScoringInfo.GamePhase = 5;  // green flag
  for (int step = 0; step < 200; ++step) {
    for (int j = 0; j < 20; ++j) f.speed[j] = std::min(kPace, f.speed[j] + 0.5);
    f.run(0.1);
    ASSERT_TRUE(f.watcher.alerts().empty()) << step;
  }
}

TEST(TrackAlerts, ContactAheadOnceUntilPassed) {
  Field f;
  f.warmUp();
  const auto write = [&](std::string text) { setText(f.b->Scoring.ScoringStream, text); };
  // Cars 2 and 3 (ids 2, 3) touch; the stream keeps the lines from then on.
  write("<Score et=\"1\">x</Score>\n" +
        incident(f.et, "B(2) reported contact (120.5) with another vehicle C(3)") +
        incident(f.et, "C(3) reported contact (120.5) with another vehicle B(2)"));
  f.run(1);
  ASSERT_TRUE(f.only());
  EXPECT_EQ(f.only()->kind, AlertKind::Contact);
  EXPECT_EQ(f.only()->carNumber, "2");  // the nearer of the two
  const std::uint32_t scene = f.only()->scene;
  const int first = f.only()->distance;
  f.run(4);
  ASSERT_TRUE(f.only()) << "one scene while the stream keeps the lines";
  EXPECT_EQ(f.only()->scene, scene);
  EXPECT_LT(f.only()->distance, first);  // the place is fixed and the driver closes in
  f.speed[0] = 2 * kPace;  // past the place
  f.run(8);
  EXPECT_TRUE(f.watcher.alerts().empty());
}

TEST(TrackAlerts, ContactsThatAreNotAhead) {
  struct Case {
    const char* name;
    std::function<std::string(double et)> line;
  } cases[] = {
      {"the driver's own contact",
       [](double et) { return incident(et, "A(1) reported contact (50) with another vehicle B(2)"); }},
      {"a report from long ago",
       [](double et) { return incident(et - 60, "B(2) reported contact (50) with another vehicle C(3)"); }},
      {"cars more than 800 m ahead",
       [](double et) { return incident(et, "C(3) reported contact (50) with another vehicle D(4)"); }},
  };
  for (const Case& c : cases) {
    Field t;
    t.warmUp();
    setText(t.b->Scoring.ScoringStream, c.line(t.et));
    t.run(1);
    EXPECT_TRUE(t.watcher.alerts().empty()) << c.name;
  }
}

TEST(TrackAlerts, BlueFlagNamesTheNearestCarOfAnotherClassBehind) {
  Field f;
  f.warmUp();
  f.car(1).LapDist = std::fmod(f.car(0).LapDist - 100 + kLap, kLap);  // a Hypercar 100 m behind
  f.car(2).LapDist = std::fmod(f.car(0).LapDist - 20 + kLap, kLap);   // nearer, of the driver's class
  setText(f.car(2).VehicleClass, "LMGT3");
  f.run(1);
  EXPECT_TRUE(f.watcher.alerts().empty());
  f.car(0).Flag = 6;
  f.run(0.1);
  ASSERT_TRUE(f.only());
  EXPECT_EQ(f.only()->kind, AlertKind::Blue);
  EXPECT_EQ(f.only()->vehicleClass, "Hypercar");
  EXPECT_EQ(f.only()->carNumber, "2");
  EXPECT_NEAR(f.only()->gap, 2.0, 0.21);  // 100 m at 50 m/s
  f.car(0).Flag = 0;
  f.run(2.5);
  EXPECT_TRUE(f.only()) << "held";
  f.run(1);
  EXPECT_TRUE(f.watcher.alerts().empty());
}

// The simulator's session with twenty cars for more than three laps: cars leave the garage and
// pit, the field runs past and around the driver, after a rolling start from a formation lap.
// Nothing on the road is a hazard, so nothing may be raised.
TEST(TrackAlerts, CleanSimulatedSessionRaisesNothing) {
  lmusim::SessionConfig config;
  config.cars = 20;
  lmusim::Session session(config);
  auto b = std::make_unique<LMUObjectOut>();
  TrackAlertWatcher watcher;
  int pitExits = 0;
  bool inPits[20]{};
  for (int frame = 0; frame < 10 * 330; ++frame) {
    session.advance(0.1);
    session.fill(*b);
    if (frame < 200) b->Scoring.ScoringInfo.GamePhase = 4;  // the formation lap
    for (int j = 0; j < 20; ++j) {
      const bool pits = b->Scoring.VehScoringInfo[j].InPits;
      pitExits += inPits[j] && !pits;
      inPits[j] = pits;
    }
    watcher.update(*b, frame % 8 == 0);
    ASSERT_TRUE(watcher.alerts().empty()) << "at " << b->Scoring.ScoringInfo.CurrentET << ": "
                                          << alertKindName(watcher.alerts()[0].kind) << " car "
                                          << watcher.alerts()[0].carNumber << " at " << watcher.alerts()[0].distance;
  }
  EXPECT_GT(pitExits, 2);  // the pit lane was in use
}

// The simulator's own scenes reach the watcher as the game would write them.
TEST(TrackAlerts, SimulatorScenes) {
  lmusim::SessionConfig config;
  config.cars = 12;
  lmusim::Session session(config);
  auto b = std::make_unique<LMUObjectOut>();
  TrackAlertWatcher watcher;
  const auto runFor = [&](double seconds) {
    for (int i = 0; i < std::lround(seconds * 10); ++i) {
      session.advance(0.1);
      session.fill(*b);
      watcher.update(*b, true);
    }
  };
  runFor(60);  // every car has run
  // The driver's place and the nearest other car on track ahead of it within 800 m.
  session.fill(*b);
  const int player = game::findPlayer(*b);
  ASSERT_GE(player, 0);
  const double at = b->Scoring.VehScoringInfo[player].LapDist;
  int ahead = -1;
  for (int j = 0; j < 12; ++j) {
    const auto& c = b->Scoring.VehScoringInfo[j];
    if (j == player || c.InPits || c.LapDist < at + 200 || c.LapDist > at + 600) continue;
    ahead = c.ID;
  }
  if (ahead < 0) GTEST_SKIP() << "no car in reach ahead with this seed";
  int other = 0;
  while (other == ahead || other == b->Scoring.VehScoringInfo[player].ID) ++other;
  ASSERT_TRUE(session.contact(ahead, other, 90));
  runFor(0.5);
  ASSERT_FALSE(watcher.alerts().empty());
  EXPECT_EQ(watcher.alerts()[0].kind, AlertKind::Contact);

  ASSERT_TRUE(session.blueFlag(120));
  runFor(0.5);
  EXPECT_TRUE(std::any_of(watcher.alerts().begin(), watcher.alerts().end(),
                          [](const TrackAlert& a) { return a.kind == AlertKind::Blue && a.gap > 0; }));
}

TEST(TrackAlertsMessage, MembersInOrder) {
  TrackAlert stopped{AlertKind::Stopped, 3, 420, "50", "Hypercar", -1, 1.5};
  TrackAlert blue{AlertKind::Blue, 4, 0, "7", "LMGT3 <x>", 1.2, 0};
  EXPECT_EQ(*trackAlertsMessage({stopped, blue}),
            R"({"data":{"alerts":[{"kind":"stopped","scene":3,"distance":420,"carNumber":"50","vehicleClass":"Hypercar","gap":-1,"age":1.5},)"
            R"({"kind":"blue","scene":4,"distance":0,"carNumber":"7","vehicleClass":"LMGT3 \u003cx\u003e","gap":1.2,"age":0}]},"type":"track_alerts"})");
  EXPECT_EQ(*trackAlertsMessage({}), R"({"data":{"alerts":[]},"type":"track_alerts"})");
}

}  // namespace
}  // namespace kov::race
