// The game simulator as the application and the tests meet it: its block read through the
// layout, its REST answers through the application's HTTP client, its control commands.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <csignal>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <functional>
#include <set>
#include <thread>

#include "game/lmu_layout.hpp"
#include "game/results_stream.hpp"
#include "net/http_client.hpp"
#include "support/lmu_sim.hpp"
#include "support/net.hpp"
#include "support/process.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;
using game::LMUObjectOut;
using game::LMUVehicleScoring;
using game::LMUVehicleTelemetry;

// One running simulator with its own block name and port.
class Sim : public LmuSim {
 public:
  using LmuSim::LmuSim;

  // The object's size now, or -1 without one.
  long objectSize() const {
    // The size is asked of the object by name at every call, so the result shows what the
    // simulator has done since. The open is read-only, without O_CREAT, and so can neither create
    // a missing object nor change a present one.
    int fd = ::shm_open(("/" + name()).c_str(), O_RDONLY, 0);
    // No object under the name gives -1, which the last test relies on once the simulator has
    // quit; an emptied object would give 0 instead.
    if (fd < 0) return -1;
    struct stat st{};
    ::fstat(fd, &st);
    ::close(fd);
    return st.st_size;
  }
  // A copy of the whole block as a reader sees it.
  std::unique_ptr<LMUObjectOut> block() const {
    // Opened afresh for each copy, so a reader here follows the name and not a mapping kept from
    // an earlier call.
    int fd = ::shm_open(("/" + name()).c_str(), O_RDONLY, 0);
    if (fd < 0) throw std::runtime_error("no block");
    struct stat st{};
    ::fstat(fd, &st);
    // The size is checked before mapping: touching a mapped page that lies wholly beyond the
    // object's end raises SIGBUS, which would end the whole test program instead of failing one
    // test.
    if (st.st_size < static_cast<off_t>(game::kBlockSize)) {
      ::close(fd);
      throw std::runtime_error("short block");
    }
    // The mapping outlives the descriptor, which can therefore be closed at once.
    void* view = ::mmap(nullptr, game::kBlockSize, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    // The block is copied to the heap so that a test's checks all read one moment, while the
    // simulator goes on writing to the shared one. Pointers and references into the copy last only
    // as long as the returned owner.
    auto copy = std::make_unique<LMUObjectOut>();
    std::memcpy(copy.get(), view, game::kBlockSize);
    ::munmap(view, game::kBlockSize);
    return copy;
  }
};

std::string text(std::string_view field) { return std::string(field); }

// Index of the first entry marked as the player, the same index serving the scoring and the
// telemetry arrays. It is -1 when no entry is marked, as with an empty field, so code that indexes
// with the result directly needs a session that has a player.
int playerIndex(const LMUObjectOut& b) {
  // The unary plus makes a value of the packed field, since std::min takes its arguments by
  // reference. The limit keeps the loop inside the array whatever count the block carries.
  int n = std::min(+b.Scoring.ScoringInfo.NumVehicles, game::kMaxVehicles);
  for (int i = 0; i < n; ++i)
    if (b.Scoring.VehScoringInfo[i].IsPlayer) return i;
  return -1;
}

// Length of the velocity vector, so the direction of travel is lost: components 3, 0 and -4 give
// 5.
double speedOf(const LMUVehicleTelemetry& t) {
  return std::sqrt(t.LocalVel.X * t.LocalVel.X + t.LocalVel.Y * t.LocalVel.Y + t.LocalVel.Z * t.LocalVel.Z);
}

// Waits until `pred(block)` holds.
template <class F>
bool blockEventually(const Sim& sim, F pred, std::chrono::milliseconds timeout = 10s) {
  // The predicate gets a new copy at each try. block() throws on a missing or short object, so
  // this is for times when the object has its full size; the shrink checks use objectSize()
  // instead.
  return eventually([&] { return pred(*sim.block()); }, timeout);
}

TEST(LmuSim, HelpAndBadCommandLines) {
  TempDir dir;
  Process help(binaryPath("lmu-sim"), {"--help"}, dir.path());
  EXPECT_EQ(help.waitExit(5s), 0);
  for (const char* word : {"--shm-name", "--rest-port", "--cars", "--lap-time", "control commands", "leave-pits",
                           "shrink", "tyre-warmers"})
    EXPECT_NE(help.stdoutText().find(word), std::string::npos) << word;

  // Each line breaks one rule: a value out of range, a value that is no number, an unknown name, a
  // slash in the block's name, an unknown option, an option without its value. 131 is one more
  // than the 130 cars that the control command accepts.
  const std::vector<std::vector<std::string>> bad = {
      {"--cars", "131"}, {"--cars", "x"}, {"--lap-time", "-3"}, {"--fail", "nonsense"},
      {"--shm-name", "a/b"}, {"--bogus"}, {"--rest-port"},
  };
  for (const auto& args : bad) {
    Process p(binaryPath("lmu-sim"), args, dir.path());
    // Exit code 2 tells a refused command line from the 0 of a normal end; the message on stderr
    // has to carry its prefix as well.
    EXPECT_EQ(p.waitExit(5s), 2) << args[0];
    EXPECT_NE(p.stderrText().find("lmu-sim: options: "), std::string::npos) << p.stderrText();
  }
}

TEST(LmuSim, PublishesAQualifyingSessionAtImolaThatPassesTheChecks) {
  Sim sim;
  EXPECT_EQ(sim.objectSize(), static_cast<long>(game::kBlockSize));
  auto first = sim.block();
  // A reference into the first copy, which has to stay alive to the end of the test, where the
  // session clock is compared with a later one.
  const auto& si = first->Scoring.ScoringInfo;
  EXPECT_EQ(text(game::trimBytes(si.TrackName)), "Autodromo Internazionale Enzo e Dino Ferrari");
  // The settings test further down counts any session below 5 as a failed check.
  EXPECT_EQ(+si.Session, 5);
  EXPECT_EQ(+si.GamePhase, 5);  // green flag
  EXPECT_EQ(+si.NumVehicles, 24);
  EXPECT_EQ(+si.CloudCoverage, 0);
  EXPECT_EQ(+si.TrackGripLevel, 4);
  EXPECT_EQ(std::lround(si.AmbientTemp), 25);
  // Time of day is in seconds: 14:00 is 50400, and anything between 48600 and 52200 passes.
  EXPECT_LT(std::abs(si.TimeOfDay / 3600.0 - 14), 0.5);
  EXPECT_GT(+si.SessionTimeRemaining, 0);

  // Sets drop duplicates, so their sizes show whether numbers and places are unique.
  std::set<std::string> classes, numbers;
  std::set<int> places;
  int players = 0;
  for (int i = 0; i < si.NumVehicles; ++i) {
    const LMUVehicleScoring& s = first->Scoring.VehScoringInfo[i];
    std::string name = text(game::trimBytes(s.VehicleName));
    auto hash = name.find('#');
    ASSERT_NE(hash, std::string::npos) << name;
    // The cast matters because isdigit is undefined for negative values, which a plain char can
    // hold. An assertion is used since the number is cut out of the name right after.
    ASSERT_TRUE(hash + 1 < name.size() && std::isdigit(static_cast<unsigned char>(name[hash + 1]))) << name;
    numbers.insert(name.substr(hash));
    classes.insert(text(game::trimBytes(s.VehicleClass)));
    places.insert(s.Place);
    EXPECT_FALSE(game::trimBytes(first->Telemetry.TelemInfo[i].VehicleModel).empty());
    if (s.IsPlayer) {
      ++players;
      EXPECT_EQ(text(game::trimBytes(s.DriverName)), "Sam Racer");
    }
  }
  EXPECT_EQ(players, 1);
  EXPECT_EQ(numbers.size(), 24u) << "car numbers are unique";
  EXPECT_EQ(classes, (std::set<std::string>{"Hypercar", "LMGT3"}));
  // 24 different places with 1 as the lowest and 24 as the highest leave no gap and no tie.
  ASSERT_EQ(places.size(), 24u);
  EXPECT_EQ(*places.begin(), 1);
  EXPECT_EQ(*places.rbegin(), 24);

  // Whole frames at 30 Hz or more: the frame counter and the session clock move together.
  std::this_thread::sleep_for(1s);
  auto later = sim.block();
  // The difference of the two counters is the number of frames between the copies. The second copy
  // comes at least one second after the first, hence at least 30.
  EXPECT_GE(+later->Generic.Events.SME_UPDATE_TELEMETRY - first->Generic.Events.SME_UPDATE_TELEMETRY, 30u);
  // The tolerance of 0.3 s takes up an overlong sleep and the time the two copies need.
  EXPECT_NEAR(later->Scoring.ScoringInfo.CurrentET - si.CurrentET, 1.0, 0.3);
}

// Samples the player's car for longer than one 8 s lap. Ranges are asserted on each sample, while
// the extremes, gears and slips are gathered and judged after the loop, because no single sample
// has to show them.
TEST(LmuSim, PlayerCarHasPedalsGearsRpmAndWheelsThatFollowTheSpeed) {
  Sim sim({"--lap-time", "8"});
  std::set<int> gears;
  double maxThrottle = 0, maxBrake = 0;
  int locks = 0, spins = 0, samples = 0;
  auto end = std::chrono::steady_clock::now() + 9s;  // more than a lap
  while (std::chrono::steady_clock::now() < end) {
    auto b = sim.block();
    int p = playerIndex(*b);
    ASSERT_GE(p, 0);
    const LMUVehicleTelemetry& t = b->Telemetry.TelemInfo[p];
    double v = speedOf(t);
    ++samples;
    // Packed fields are copied out before anything takes a reference to them.
    const double throttle = t.UnfilteredThrottle, brake = t.UnfilteredBrake, rpm = t.EngineRPM;
    const int gear = t.Gear;
    ASSERT_GE(throttle, 0.0);
    ASSERT_LE(throttle, 1.0);
    ASSERT_GE(brake, 0.0);
    ASSERT_LE(brake, 1.0);
    ASSERT_GT(rpm, 0.0);
    ASSERT_LE(rpm, +t.EngineMaxRPM);
    maxThrottle = std::max(maxThrottle, throttle);
    maxBrake = std::max(maxBrake, brake);
    // Near standstill the gear may be neutral, so a forward gear is required only above 1.
    if (v > 1) {
      ASSERT_GE(gear, 1);
      ASSERT_LE(gear, +t.MaxGears);
      gears.insert(gear);
    }
    // Set once per sample however many wheels slip, so the totals count samples and not wheels.
    bool locked = false, spun = false;
    for (int w = 0; w < 4; ++w) {
      // Dividing by 100 turns centimetres into metres, so that rotation times radius can be
      // compared with the car's speed.
      double r = t.Wheels[w].StaticUndeflectedRadius / 100.0;
      double u = std::abs(t.Wheels[w].Rotation) * r;
      // At a speed of 50, a wheel surface below 35 is locked and a rear one above 58.5 is
      // spinning; any other must lie within 0.5 of 50. The added 1.0 keeps small differences at
      // low speed from counting as wheelspin. A front wheel that turns too fast fails the last
      // branch, since only wheels 2 and 3 may spin.
      if (u < 0.7 * v) locked = true;
      else if (w >= 2 && u > 1.15 * v + 1.0) spun = true;
      else EXPECT_NEAR(u, v, 0.01 * v + 1e-9) << "a rolling wheel turns with the car";
    }
    // Lock-ups come under braking, wheelspin on the throttle, as the HUD's slip rules read them.
    if (locked && v > 3 && brake > 0.15) ++locks;
    if (spun && throttle > 0.3) ++spins;
    std::this_thread::sleep_for(15ms);
  }
  // With 15 ms of sleep a 9 s loop makes at most about 600 samples; more than 200 are wanted so
  // that the counts below mean something on a slow machine too.
  EXPECT_GT(samples, 200);
  EXPECT_GE(gears.size(), 4u);
  EXPECT_GT(maxThrottle, 0.95);
  EXPECT_GT(maxBrake, 0.8);
  EXPECT_GT(locks, 0);
  EXPECT_GT(spins, 0);
  // Integer division: 600 samples allow up to 199 slips.
  EXPECT_LT(locks + spins, samples / 3) << "slips are occasional";
}

TEST(LmuSim, LapsAndSectorsProgressWithExactTimesAndTheFieldIsRanked) {
  Sim sim({"--lap-time", "4"});
  // Two laps must be complete before the copy is taken, so that last lap, best lap and sector
  // times are all filled in.
  ASSERT_TRUE(blockEventually(sim, [](const LMUObjectOut& b) {
    return b.Scoring.VehScoringInfo[playerIndex(b)].TotalLaps >= 2;
  }));
  auto b = sim.block();
  const LMUVehicleScoring& p = b->Scoring.VehScoringInfo[playerIndex(*b)];
  EXPECT_NEAR(p.LastLapTime, 4.0, 1e-6);
  EXPECT_NEAR(p.BestLapTime, 4.0, 1e-6);
  EXPECT_GT(+p.LastSector1, 0.5);
  // LastSector2 is the time from the start of the lap and not the length of the sector. In a 4.0 s
  // lap with a first sector of 1.3, it must be above 1.8 and below 3.5, which leaves each sector
  // more than half a second.
  EXPECT_GT(+p.LastSector2, p.LastSector1 + 0.5) << "sector 2 counts from the line";
  EXPECT_LT(+p.LastSector2, p.LastLapTime - 0.5);
  // The last sector time is narrowed to float for the comparison, as the best one is compared at
  // that precision.
  EXPECT_FLOAT_EQ(+p.BestLapSector1, static_cast<float>(p.LastSector1));
  // The start of the lap plus the time into it must give the session clock, all three taken from
  // the same copy.
  EXPECT_NEAR(p.LapStartET + p.TimeIntoLap, b->Scoring.ScoringInfo.CurrentET, 1e-6);

  // Qualifying order: by best lap, gaps measured from it.
  std::vector<const LMUVehicleScoring*> order(b->Scoring.ScoringInfo.NumVehicles);
  // Places count from 1 and the vector from 0. Each place has to occur once: a doubled one would
  // leave another entry null. The pointers lead into b, which must outlive them.
  for (int i = 0; i < b->Scoring.ScoringInfo.NumVehicles; ++i)
    order[b->Scoring.VehScoringInfo[i].Place - 1] = &b->Scoring.VehScoringInfo[i];
  EXPECT_TRUE(order[0]->IsPlayer) << "a 4 s lap is on pole";
  EXPECT_EQ(+order[0]->TimeBehindLeader, 0.0);
  for (std::size_t i = 1; i < order.size(); ++i) {
    // A car without a timed lap has no gap to check.
    if (order[i]->BestLapTime <= 0) continue;
    EXPECT_GE(+order[i]->BestLapTime, +order[i - 1]->BestLapTime);
    // With best laps of 4.0, 95.0 and 95.5, the third car is 91.5 behind the leader and 0.5 behind
    // the next car ahead.
    EXPECT_NEAR(order[i]->TimeBehindLeader, order[i]->BestLapTime - order[0]->BestLapTime, 1e-9);
    EXPECT_NEAR(order[i]->TimeBehindNext, order[i]->BestLapTime - order[i - 1]->BestLapTime, 1e-9);
  }

  // The current lap's sectors appear as the car passes them: first S1, then S2 after it.
  bool sawS1Only = false, sawBoth = false;
  // The result is left unused because the two flags, checked separately below, tell which state
  // was missed. Six seconds cover more than one whole lap of 4 s, wherever the car is at the
  // start.
  eventually([&] {
    auto now = sim.block();
    const LMUVehicleScoring& q = now->Scoring.VehScoringInfo[playerIndex(*now)];
    if (q.CurSector1 > 0 && q.CurSector2 == 0) sawS1Only = true;
    if (q.CurSector1 > 0 && q.CurSector2 > q.CurSector1) sawBoth = true;
    return sawS1Only && sawBoth;
  }, 6s);
  EXPECT_TRUE(sawS1Only);
  EXPECT_TRUE(sawBoth);
}

TEST(LmuSim, GarageOutLapPenaltyInvalidLapAndPitStop) {
  // Follows one car from the garage through an out lap, an invalid lap and a pit stop. Each step
  // starts from the state the step before left, so the order matters: the lap counts 1 and 2 hold
  // only in this sequence.
  Sim sim({"--start", "garage", "--lap-time", "4"});
  // Hands the player's scoring and telemetry from one copy to the check, so conditions on both
  // describe the same moment. Two calls see two different moments.
  auto at = [&](auto member) {
    auto b = sim.block();
    int i = playerIndex(*b);
    return member(b->Scoring.VehScoringInfo[i], b->Telemetry.TelemInfo[i]);
  };
  using S = const LMUVehicleScoring&;
  using T = const LMUVehicleTelemetry&;
  EXPECT_TRUE(at([](S s, T t) {
    return s.InGarageStall && s.InPits && s.PitState == 3 && speedOf(t) == 0 && t.Gear == 0 && t.SpeedLimiter == 1;
  }));
  // Compound 1 is also what the compound check in the settings test expects. A wear of 1.0 means a
  // full tread, so the value falls as the tyre is used.
  EXPECT_TRUE(at([](S, T t) {
    return t.Wheels[0].CompoundType == 1 && t.Wheels[0].Wear == 1.0 && t.Wheels[3].Wear == 1.0;
  })) << "fresh mediums";
  EXPECT_EQ(sim.control("pit"), 400) << "already in the garage";

  ASSERT_EQ(sim.control("leave-pits"), 200);
  ASSERT_TRUE(eventually([&] { return at([](S s, T) { return !s.InPits && s.PitState == 0; }); }, 5s));
  EXPECT_TRUE(at([](S s, T t) { return !s.InGarageStall && speedOf(t) > 0 && s.TotalLaps == 0; }));
  // An exact count, which holds only until the next lap ends, about 4 s later; the polling has to
  // catch it in that time.
  ASSERT_TRUE(eventually([&] { return at([](S s, T) { return s.TotalLaps == 1; }); }, 8s)) << "the out lap";
  // Leaving the garage makes the lap longer than the set 4 s. The best lap stays 0, the value for
  // no time set.
  EXPECT_TRUE(at([](S s, T) { return s.LastLapTime > 4.0 && s.BestLapTime == 0; })) << "an out lap sets no best";

  ASSERT_EQ(sim.control("penalty"), 200);
  EXPECT_TRUE(at([](S s, T) { return s.NumPenalties == 1; }));
  ASSERT_EQ(sim.control("invalidate"), 200);
  // The flag is read right after the answer, without waiting: the command must have taken effect
  // in the block before it returns 200.
  EXPECT_TRUE(at([](S, T t) { return bool(t.LapInvalidated); }));
  // Both conditions are read from one copy: the count must have moved on and the mark must be gone
  // at the same time.
  ASSERT_TRUE(eventually([&] { return at([](S s, T t) { return s.TotalLaps == 2 && !t.LapInvalidated; }); }, 8s))
      << "the next lap starts valid";
  EXPECT_TRUE(at([](S s, T) { return s.BestLapTime == 0; })) << "an invalid lap sets no best";

  ASSERT_EQ(sim.control("pit"), 200);
  // On the way in, the car is in the pits with the limiter on but not yet in its stall; the stall
  // is reached later and is therefore waited for.
  EXPECT_TRUE(at([](S s, T t) { return s.InPits && !s.InGarageStall && s.PitState == 2 && t.SpeedLimiter == 1; }));
  ASSERT_TRUE(eventually([&] { return at([](S s, T) { return bool(s.InGarageStall); }); }, 5s));
  // The stop is counted once and brings new tyres, with the car at rest again.
  EXPECT_TRUE(at([](S s, T t) { return s.NumPitstops == 1 && t.Wheels[0].Wear == 1.0 && speedOf(t) == 0; }));
}

TEST(LmuSim, ControlCommandsChangeWhatTheGameReports) {
  Sim sim;
  // Name and class come from the same copy, so the pair belongs to one state of the player.
  auto player = [&] {
    auto b = sim.block();
    return std::pair(text(game::trimBytes(b->Scoring.VehScoringInfo[playerIndex(*b)].DriverName)),
                     text(game::trimBytes(b->Scoring.VehScoringInfo[playerIndex(*b)].VehicleClass)));
  };
  ASSERT_EQ(sim.control("player?name=Ann%20Lee"), 200);
  // Changing the name leaves the class alone, and changing the class below keeps the new name.
  EXPECT_EQ(player(), std::pair(std::string("Ann Lee"), std::string("Hypercar")));
  ASSERT_EQ(sim.control("player?class=LMGT3"), 200);
  EXPECT_EQ(player(), std::pair(std::string("Ann Lee"), std::string("LMGT3")));
  // 32 characters fill the field to its last byte, so a reader must stop at the field's end and
  // not look for a zero. One character more is refused, not cut.
  ASSERT_EQ(sim.control("player?name=" + std::string(32, 'N')), 200);
  EXPECT_EQ(player().first, std::string(32, 'N')) << "a full name field has no terminator";
  EXPECT_EQ(sim.control("player?name=" + std::string(33, 'N')), 400);

  ASSERT_EQ(sim.control("cars?count=130"), 200);
  auto big = sim.block();
  EXPECT_EQ(+big->Scoring.ScoringInfo.NumVehicles, 130);
  // An entry far down the array must be filled too, not only the count raised.
  EXPECT_FALSE(game::trimBytes(big->Scoring.VehScoringInfo[103].VehicleName).empty());
  ASSERT_EQ(sim.control("cars?count=0"), 200);
  auto none = sim.block();
  EXPECT_EQ(+none->Scoring.ScoringInfo.NumVehicles, 0);
  EXPECT_FALSE(none->Telemetry.PlayerHasVehicle);
  // Shrinking the field has to clear the entries: the names written for 130 cars must not remain
  // in the first one.
  EXPECT_TRUE(game::trimBytes(none->Scoring.VehScoringInfo[0].VehicleName).empty());
  ASSERT_EQ(sim.control("cars?count=3"), 200);
  // With three cars the player sits in the last entry, so readers cannot take index 0 for the
  // driver.
  EXPECT_EQ(playerIndex(*sim.block()), 2);

  // Covers values out of range, fractions where a whole number is needed, text for a number,
  // unknown names and missing parameters. All give 400, while an unknown command gives 404.
  for (const char* bad : {"cars?count=131", "cars?count=2.5", "cars", "pace?lap-time=0.5", "pace?lap-time=x",
                          "fail?check=nonsense", "fail", "shrink?bytes=324820", "player"})
    EXPECT_EQ(sim.control(bad), 400) << bad;
  EXPECT_EQ(sim.control("no-such-command"), 404);
  auto get = sim.rest("/control/penalty");
  ASSERT_TRUE(get.ok());
  EXPECT_EQ(get->status, 405) << "commands change the session: POST only";
  // The method is right this time, so the 403 comes from the foreign Origin header alone.
  EXPECT_EQ(httpRequest(sim.port(), http::verb::post, "/control/penalty", {}, {{"Origin", "http://example.com"}}).status,
            403);
}

// The track alerts' scenes as the game would write them: contact reported by both cars in the
// results stream, which keeps them; a car stopped where told; a car of the other class brought
// up behind the driver, who gets the blue flag; each command's bad values refused.
TEST(LmuSim, TrackAlertScenes) {
  Sim sim;
  ASSERT_EQ(sim.control("cars?count=8"), 200);
  ASSERT_EQ(sim.control("contact?a=1&b=2&magnitude=55.5"), 200);
  // The magnitude may be left out, in which case the simulator supplies one.
  ASSERT_EQ(sim.control("contact?a=3&b=1"), 200);
  auto b = sim.block();
  const std::string_view stream = game::trimBytes(b->Scoring.ScoringStream);
  // The magnitude is written with two decimals, so 55.5 appears as 55.50.
  EXPECT_NE(stream.find(") reported contact (55.50) with another vehicle "), std::string_view::npos) << stream;
  const std::vector<game::Contact> contacts = game::parseContacts(stream);
  ASSERT_EQ(contacts.size(), 2u) << stream;  // four reports, two collisions
  // Each pair keeps the order in which the command named the cars, so the second is 3 and 1, not
  // sorted.
  EXPECT_EQ(std::pair(contacts[0].first, contacts[0].second), std::pair(1, 2));
  EXPECT_EQ(std::pair(contacts[1].first, contacts[1].second), std::pair(3, 1));

  // Picks the first car on the track that is not the driver's. The loop has no bound of its own
  // and relies on the eight cars including one.
  int k = 0;
  while (b->Scoring.VehScoringInfo[k].InPits || b->Scoring.VehScoringInfo[k].IsPlayer) ++k;
  // A point 150 m further on, wrapped at the lap's length: on a lap of 4900 m, a car at 4850 gives
  // 100. LapDist is the car's position in its own entry but the length of the lap in the
  // session's.
  const double at = std::fmod(b->Scoring.VehScoringInfo[k].LapDist + 150, b->Scoring.ScoringInfo.LapDist);
  // The command takes the car's ID, while the check below finds the same car by its index k.
  ASSERT_EQ(sim.control("stop-car?id=" + std::to_string(b->Scoring.VehScoringInfo[k].ID) + "&at=" + std::to_string(at)), 200);
  EXPECT_TRUE(blockEventually(sim, [&](const LMUObjectOut& s) {
    const LMUVehicleScoring& c = s.Scoring.VehScoringInfo[k];
    return std::abs(c.LapDist - at) < 0.01 && c.LocalVel.Z == 0;
  }));

  ASSERT_EQ(sim.control("blue-flag?metres=100"), 200);
  // Flag 6 is the blue flag in the driver's own entry.
  EXPECT_TRUE(blockEventually(sim, [](const LMUObjectOut& s) { return s.Scoring.VehScoringInfo[playerIndex(s)].Flag == 6; }));

  for (const char* bad : {"contact?a=1&b=1", "contact?a=1", "contact?a=1&b=99", "stop-car?id=0", "stop-car?id=0&at=-5",
                          "slow-car?id=0", "slow-car?id=0&seconds=5&share=2", "blue-flag?metres=900", "release-car"})
    EXPECT_EQ(sim.control(bad), 400) << bad;
  // The share is optional here, though a bad one is refused above.
  EXPECT_EQ(sim.control("slow-car?id=3&seconds=5"), 200);
  EXPECT_EQ(sim.control("release-car?id=0"), 200);
}

// Reads one setting's label from the sessions answer. A missing key or a value that is not a
// string throws, which fails the test. The label is returned as a copy, so a temporary answer may
// be passed in.
std::string setting(const boost::json::value& sessions, const char* key) {
  return std::string(sessions.at(key).at("stringValue").as_string());
}

TEST(LmuSim, GameRestServesTheSessionSettingsAndAChosenCheckFails) {
  Sim sim;
  const char* paths[] = {"/rest/sessions/?", "/rest/sessions/GetGameState", "/rest/sessions/weather",
                         "/rest/options/settings", "/rest/garage/UIScreen/SessionSetup"};
  for (const char* path : paths) {
    auto r = sim.rest(path);
    ASSERT_TRUE(r.ok()) << path << ": " << r.error().text;
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->headers["content-type"], "application/json") << path;
    // With an error code, parse does not throw on bad JSON but returns null, so the check fails
    // and the body is printed.
    boost::system::error_code ec;
    EXPECT_TRUE(boost::json::parse(r->body, ec).is_object()) << path << ": " << r->body;
  }
  // Fetches the answer anew at each call, so it shows the effect of the commands sent before.
  auto sessions = [&] { return boost::json::parse(sim.rest("/rest/sessions/?")->body); };
  const std::pair<const char*, const char*> passing[] = {
      {"SESSSET_Damage_Multi", "100%"}, {"SESSSET_Tire_Wear", "Realistic"},
      {"SESSSET_tire_warmers", "Off"},  {"SESSSET_Fuel_Usage", "Realistic"},
      {"SESSSET_qual1_realroad_wet", "Dry"}, {"SESSSET_realroad_timescale_qualify", "Static"},
      {"SESSSET_race_timescale", "None"}, {"SESSSET_cut_rules", "Strict"},
  };
  auto all = sessions();
  for (auto [key, label] : passing) EXPECT_EQ(setting(all, key), label) << key;

  // One check made to fail changes only its own source.
  ASSERT_EQ(sim.control("fail?check=damage"), 200);
  // Three failures stand at once: damage shows in the REST settings, sky and tread in the block.
  ASSERT_EQ(sim.control("fail?check=sky"), 200);
  ASSERT_EQ(sim.control("fail?check=tread"), 200);
  auto failed = sessions();
  EXPECT_EQ(setting(failed, "SESSSET_Damage_Multi"), "50%");
  // The neighbouring setting must be untouched by the failed one.
  EXPECT_EQ(setting(failed, "SESSSET_Tire_Wear"), "Realistic");
  auto b = sim.block();
  EXPECT_NE(+b->Scoring.ScoringInfo.CloudCoverage, 0);
  EXPECT_LT(+b->Telemetry.TelemInfo[playerIndex(*b)].Wheels[0].Wear, 0.9999);
  // Without a check named, pass clears all the failures together.
  ASSERT_EQ(sim.control("pass"), 200);
  EXPECT_EQ(setting(sessions(), "SESSSET_Damage_Multi"), "100%");
  EXPECT_EQ(+sim.block()->Scoring.ScoringInfo.CloudCoverage, 0);

  // Each predicate is true when the block shows the named check as failed, judged by the values
  // the first session test expects.
  const std::pair<const char*, std::function<bool(const LMUObjectOut&)>> stateChecks[] = {
      {"track", [](const LMUObjectOut& o) { return game::trimBytes(o.Scoring.ScoringInfo.TrackName).find("Enzo e Dino") == std::string_view::npos; }},
      {"class", [](const LMUObjectOut& o) { return game::trimBytes(o.Scoring.VehScoringInfo[playerIndex(o)].VehicleClass) == "LMP2"; }},
      {"session", [](const LMUObjectOut& o) { return o.Scoring.ScoringInfo.Session < 5; }},
      {"start-time", [](const LMUObjectOut& o) { return std::abs(o.Scoring.ScoringInfo.TimeOfDay / 3600 - 14) >= 0.5; }},
      {"grip", [](const LMUObjectOut& o) { return o.Scoring.ScoringInfo.TrackGripLevel != 4; }},
      {"temperature", [](const LMUObjectOut& o) { return std::lround(o.Scoring.ScoringInfo.AmbientTemp) != 25; }},
      {"compound", [](const LMUObjectOut& o) { return o.Telemetry.TelemInfo[playerIndex(o)].Wheels[0].CompoundType != 1; }},
  };
  // Every check is seen passing, failing and passing again. Restoring it inside the loop keeps one
  // failure from showing up in the next round.
  for (const auto& [check, fails] : stateChecks) {
    EXPECT_FALSE(fails(*sim.block())) << check;
    ASSERT_EQ(sim.control(std::string("fail?check=") + check), 200);
    EXPECT_TRUE(fails(*sim.block())) << check;
    ASSERT_EQ(sim.control(std::string("pass?check=") + check), 200);
    EXPECT_FALSE(fails(*sim.block())) << check;
  }
}

TEST(LmuSim, TheGameClosingTheShortBlockAndTheExit) {
  Sim sim;
  // Stopping ends the updates and the REST answers but leaves the block in place, so a reader has
  // to notice from the halted clock that the game has gone.
  ASSERT_EQ(sim.control("stop"), 200);
  auto frozen = sim.block();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(+sim.block()->Scoring.ScoringInfo.CurrentET, +frozen->Scoring.ScoringInfo.CurrentET)
      << "the last contents stay";
  EXPECT_EQ(sim.rest("/rest/sessions/weather")->status, 503);
  ASSERT_EQ(sim.control("start"), 200);
  // Compared with the clock as it stood when stopped: it must go on past that value.
  EXPECT_TRUE(eventually([&] {
    return sim.block()->Scoring.ScoringInfo.CurrentET > frozen->Scoring.ScoringInfo.CurrentET;
  }));
  EXPECT_EQ(sim.rest("/rest/sessions/weather")->status, 200);

  // From here to full-size only objectSize() may be used, since block() throws on an object this
  // short.
  ASSERT_EQ(sim.control("shrink?bytes=4000"), 200);
  EXPECT_EQ(sim.objectSize(), 4000);
  std::this_thread::sleep_for(200ms);  // frames keep coming into what is left
  EXPECT_TRUE(sim.process().running());
  ASSERT_EQ(sim.control("shrink"), 200);
  // Without a size given, the command cuts the object to 1000 bytes.
  EXPECT_EQ(sim.objectSize(), 1000);
  ASSERT_EQ(sim.control("full-size"), 200);
  EXPECT_EQ(sim.objectSize(), static_cast<long>(game::kBlockSize));
  // Bytes cut off by the shrink come back as zeros when the object grows, so the count is awaited
  // until a new frame has written it.
  EXPECT_TRUE(blockEventually(sim, [](const LMUObjectOut& b) { return b.Scoring.ScoringInfo.NumVehicles == 24; }));

  // Quitting removes the name; a reader holding the mapping keeps it.
  sim.process().kill(SIGTERM);
  // Exit code 0 shows an orderly end on SIGTERM, with the clean-up done, and not a death by the
  // signal.
  EXPECT_EQ(sim.process().waitExit(5s), 0);
  EXPECT_EQ(sim.objectSize(), -1);
}

}  // namespace
}  // namespace kov::test
