// The poll loop's passes driven by hand against a test block and a hub with a recording page.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "base/clock.hpp"
#include "core/hub.hpp"
#include "core/json.hpp"
#include "league/relay.hpp"
#include "race/hud_telemetry.hpp"
#include "race/poll_loop.hpp"
#include "support/block_writer.hpp"

namespace kov::race {
namespace {

using std::chrono::seconds;
using test::setText;

// Keeps the text of what the hub sends, in arrival order, so tests can count messages by type and
// also check which one came last in a pass.
struct Recorder : core::Client {
  std::vector<std::string> messages;
  void send(core::Message m) override { messages.push_back(*m); }
  std::vector<std::string> ofType(std::string_view type) const {
    std::vector<std::string> out;
    // Matches stay in arrival order, so index 0 is the first message of that type and index 1 the
    // second.
    for (const auto& m : messages)
      if (json::messageType(m) == type) out.push_back(m);
    return out;
  }
};

using clock::unixMillis;
using clock::unixNanos;

// Gives each test a hub with one page already joined and a block of two cars, the second being the
// player's. Tests build the loop themselves, so they can change the block or the relay clock
// before it runs.
class PollLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hub.join(page);
    game::LMUObjectOut& b = writer.block();
    b.Scoring.ScoringInfo.NumVehicles = 2;
    b.Scoring.VehScoringInfo[1].IsPlayer.raw = 1;
    // The angle brackets are there to show how the name is escaped in the JSON that goes out.
    setText(b.Scoring.VehScoringInfo[1].DriverName, "Kim <K>");
    // The game's own remaining time. Tests of the qualifying clock tell by 1200 that nothing has
    // overridden it.
    b.Scoring.ScoringInfo.SessionTimeRemaining = 1200.0f;
  }
  // Runs `n` passes, a tick apart.
  void ticks(PollLoop& loop, int n) {
    // Moves the shared time on before the pass, so a later call continues where the last one
    // stopped. The wait that tick returns is ignored here, so a test that cares about it must call
    // tick itself.
    for (int i = 0; i < n; ++i) loop.tick(t += PollLoop::kPeriod);
  }

  core::Hub hub;
  core::RelayClock relayClock;
  std::shared_ptr<Recorder> page = std::make_shared<Recorder>();
  test::BlockWriter writer;
  PollLoop::Clock::time_point t = PollLoop::Clock::now();
};

// The HUD goes out on each pass, the name check and the state on one pass in eight. Seven passes
// therefore give seven HUD messages and nothing else, and the eighth adds one of each.
TEST_F(PollLoopTest, EighthUpdateSendsPlayerInfoAndState) {
  PollLoop loop(hub, relayClock, writer.name());
  loop.openOnce();
  ticks(loop, 7);
  EXPECT_EQ(page->ofType("hud_telemetry").size(), 7u);
  EXPECT_TRUE(page->ofType("player_info").empty());
  EXPECT_TRUE(page->ofType("state").empty());

  ticks(loop, 1);
  EXPECT_EQ(page->ofType("hud_telemetry").size(), 8u);
  ASSERT_EQ(page->ofType("player_info").size(), 1u);
  EXPECT_EQ(page->ofType("player_info")[0], R"({"data":{"driverName":"Kim \u003cK\u003e"},"type":"player_info"})");
  ASSERT_EQ(page->ofType("state").size(), 1u);
  ASSERT_TRUE(hub.lastState());
  EXPECT_EQ(*hub.lastState(), page->ofType("state")[0]);
  EXPECT_EQ(*hub.lastPlayerInfo(), page->ofType("player_info")[0]);
  // The state message is the last of the pass, after the name.
  EXPECT_EQ(json::messageType(page->messages.back()), "state");

  ticks(loop, 8);  // same name: no second player_info
  EXPECT_EQ(page->ofType("player_info").size(), 1u);
  EXPECT_EQ(page->ofType("state").size(), 2u);

  // The block is changed while the loop has it open. The next eighth update, pass 24, must read
  // the new name and send it because it differs from the last one sent.
  setText(writer.block().Scoring.VehScoringInfo[1].DriverName, "Lee");
  ticks(loop, 8);
  ASSERT_EQ(page->ofType("player_info").size(), 2u);
  EXPECT_EQ(page->ofType("player_info")[1], R"({"data":{"driverName":"Lee"},"type":"player_info"})");
}

// With no car flagged the name is empty, yet it is still sent once: an empty name at the first
// look counts as news, not as unchanged.
TEST_F(PollLoopTest, FirstLookSendsAnEmptyName) {
  writer.block().Scoring.VehScoringInfo[1].IsPlayer.raw = 0;
  PollLoop loop(hub, relayClock, writer.name());
  loop.openOnce();
  ticks(loop, 8);
  ASSERT_EQ(page->ofType("player_info").size(), 1u);
  EXPECT_EQ(page->ofType("player_info")[0], R"({"data":{"driverName":""},"type":"player_info"})");
}

TEST_F(PollLoopTest, RecentRelayStateHoldsBackTheLocalOne) {
  PollLoop loop(hub, relayClock, writer.name());
  loop.openOnce();
  // One second is inside the three-second limit, so the relay's state still stands and the loop
  // holds back its own.
  relayClock.stateArrived(unixNanos() - 1'000'000'000);  // a relay state a second ago
  ticks(loop, 8);
  EXPECT_TRUE(page->ofType("state").empty());
  EXPECT_EQ(page->ofType("player_info").size(), 1u);  // the name check still runs

  // By the time the loop checks, at least three seconds have passed since this stamp, so the local
  // state goes out again.
  relayClock.stateArrived(unixNanos() - 3'000'000'000);
  ticks(loop, 8);
  EXPECT_EQ(page->ofType("state").size(), 1u);

  // An arrival time of 0 means no relay state has come yet. It counts as stale even though 5 − 0
  // is far below the limit. The next two lines pin the edge: one nanosecond short of three seconds
  // is recent, exactly three seconds is stale.
  EXPECT_TRUE(relayStateStale(0, 5));
  EXPECT_FALSE(relayStateStale(10, 10 + 2'999'999'999));
  EXPECT_TRUE(relayStateStale(10, 10 + 3'000'000'000));
}

double member(const boost::json::value& v, std::initializer_list<std::string_view> path) {
  const boost::json::value* cur = &v;
  for (auto name : path) cur = &cur->as_object().at(name);
  return cur->to_number<double>();
}

TEST_F(PollLoopTest, QualifyingClockOverridesTheRemainingTime) {
  PollLoop loop(hub, relayClock, writer.name());
  loop.openOnce();
  // 600 − 100 leaves 500 s, which must replace the game's 1200 as well as fill the qualifying
  // field. The tolerance of 2 allows for time passing while the test runs.
  relayClock.setQualSession("Hyperpole GT3", 600, unixMillis() - 100'000);  // 600 s that began 100 s ago
  ticks(loop, 8);
  ASSERT_EQ(page->ofType("state").size(), 1u);
  boost::json::value v = boost::json::parse(page->ofType("state")[0]);
  EXPECT_EQ(v.at("data").at("qualSessionName").as_string(), "Hyperpole GT3");
  EXPECT_NEAR(member(v, {"data", "qualSessionRemaining"}), 500, 2);
  EXPECT_NEAR(member(v, {"data", "session", "sessionTimeRemaining"}), 500, 2);

  // One millisecond past the 600 s, so the session is over: its name empties, its remaining time
  // is 0 and the game's 1200 shows again.
  relayClock.setQualSession("Hyperpole GT3", 600, unixMillis() - 600'001);  // run out: the game's own time again
  ticks(loop, 8);
  v = boost::json::parse(page->ofType("state")[1]);
  EXPECT_EQ(v.at("data").at("qualSessionName").as_string(), "");
  EXPECT_EQ(member(v, {"data", "qualSessionRemaining"}), 0);
  EXPECT_EQ(member(v, {"data", "session", "sessionTimeRemaining"}), 1200);
}

// The qualifying clock as the relay sets it, read back out of the poll loop's next state.
TEST_F(PollLoopTest, RelaysQualifyingClockReachesTheLocalState) {
  struct Case {
    const char* what;
    const char* announcement;  // relayed `qual_session` data, nullptr for none
    int secondsAgo;            // when it was relayed
    std::string name;
    double remaining, sessionTimeRemaining;
  };
  // Running: 600 − 100 = 500 s left. Run out: 700 s ago is past the 600, so it reads the same as
  // none announced. A duration of 0 clears the clock even with a name given.
  const Case cases[] = {
      {"none announced", nullptr, 0, "", 0, 1200},
      {"running", R"({"name":"Q1","durationSecs":600})", 100, "Q1", 500, 500},
      {"run out", R"({"name":"Q1","durationSecs":600})", 700, "", 0, 1200},
      {"cleared", R"({"name":"Q1","durationSecs":0})", 0, "", 0, 1200},
  };
  for (const Case& c : cases) {
    // A new clock for each case, so an earlier announcement cannot leak into a later one.
    core::RelayClock clock;
    if (c.announcement != nullptr) {
      // The last argument is the arrival time, set in the past instead of waiting. The LL matters:
      // 700 s in nanoseconds does not fit in 32 bits.
      league::applyRelayMessage(hub, clock,
                                core::makeMessage(std::string(R"({"type":"qual_session","data":)") + c.announcement + "}"),
                                unixNanos() - c.secondsAgo * 1'000'000'000LL);
    }
    // The page is shared by all cases. Without this the states of earlier cases would break the
    // count of one below.
    page->messages.clear();
    // A new loop starts its count of passes afresh, so eight ticks hold exactly one eighth update.
    PollLoop loop(hub, clock, writer.name());
    loop.openOnce();
    ticks(loop, 8);
    ASSERT_EQ(page->ofType("state").size(), 1u) << c.what;
    boost::json::value v = boost::json::parse(page->ofType("state")[0]);
    EXPECT_EQ(v.at("data").at("qualSessionName").as_string(), c.name) << c.what;
    EXPECT_NEAR(member(v, {"data", "qualSessionRemaining"}), c.remaining, 2) << c.what;
    EXPECT_NEAR(member(v, {"data", "session", "sessionTimeRemaining"}), c.sessionTimeRemaining, 2) << c.what;
  }
}

TEST_F(PollLoopTest, UnserialisableStateKeepsTheCachedOne) {
  PollLoop loop(hub, relayClock, writer.name());
  loop.openOnce();
  ticks(loop, 8);
  ASSERT_TRUE(hub.lastState());
  core::Message before = hub.lastState();
  // JSON has no way to write NaN, so the whole state of that update is dropped and the hub keeps
  // the one before. The value goes into car 0, which is not the player's.
  writer.block().Scoring.VehScoringInfo[0].LapDist = std::numeric_limits<double>::quiet_NaN();
  ticks(loop, 8);
  EXPECT_EQ(hub.lastState(), before);
  EXPECT_EQ(page->ofType("state").size(), 1u);
  EXPECT_EQ(page->ofType("hud_telemetry").size(), 16u);  // the HUD record has no NaN
}

TEST_F(PollLoopTest, WhileNoPageTakesTheHudOnlyEighthUpdatesRunUntilOneJoinsThatTakesIt) {
  const std::size_t hudSlot = core::MessageCounts::slotOfType("hud_telemetry");
  // This page skips nothing, so while it is joined the HUD is taken. It must leave before the hub
  // can report that nobody wants it.
  hub.leave(page.get());
  auto control = std::make_shared<Recorder>();
  hub.join(control, core::skipMask("hud_telemetry"));
  EXPECT_FALSE(hub.taken(hudSlot));
  EXPECT_TRUE(hub.taken(core::MessageCounts::slotOfType("state")));

  PollLoop loop(hub, relayClock, writer.name());
  loop.openOnce();
  // tick returns how many periods to wait before the next pass. With nobody taking the HUD that is
  // 8, and this very first pass already does the work of an eighth update.
  EXPECT_EQ(loop.tick(t += PollLoop::kPeriod), 8u);
  EXPECT_EQ(control->ofType("player_info").size(), 1u);
  EXPECT_EQ(control->ofType("state").size(), 1u);
  // A new value, so the second state proves the block was read again rather than the first message
  // repeated.
  writer.block().Scoring.ScoringInfo.SessionTimeRemaining = 1100.0f;
  EXPECT_EQ(loop.tick(t += 8 * PollLoop::kPeriod), 8u);
  ASSERT_EQ(control->ofType("state").size(), 2u);
  EXPECT_EQ(member(boost::json::parse(control->ofType("state")[1]), {"data", "session", "sessionTimeRemaining"}), 1100);
  for (const auto& [type, count] : hub.broadcastCounts.totals())
    if (type == "hud_telemetry") {
      EXPECT_EQ(count, 0u) << "built for nobody";
    }

  // Starts with all bits set, so the 0 expected below can come only from the callback: the page
  // joined without a mask and skips nothing.
  core::SkipMask told = ~core::SkipMask{0};
  hub.onJoin([&](core::SkipMask skip) { told = skip; });
  hub.join(page);
  EXPECT_EQ(told, 0u);
  EXPECT_TRUE(hub.taken(hudSlot));
  // With a taker for the HUD the loop is back to waiting one period at a time, and these eight
  // passes hold one eighth update.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(loop.tick(t += PollLoop::kPeriod), 1u);
  EXPECT_EQ(page->ofType("hud_telemetry").size(), 8u);
  EXPECT_EQ(page->ofType("state").size(), 2u);  // the cached one at the join, then the eighth update

  hub.leave(page.get());
  EXPECT_FALSE(hub.taken(hudSlot));
  EXPECT_EQ(loop.tick(t += PollLoop::kPeriod), 8u);
  EXPECT_EQ(page->ofType("hud_telemetry").size(), 8u);
}

// A car stops ahead of the driver and stays there: one `track_alerts` at the change, none while
// nothing changes, the same message cached for a page that connects later; the contact in the
// stream, read on the eighth updates, is a second change.
TEST_F(PollLoopTest, TrackAlertsGoOutWhenTheyChangeAndReachLatePages) {
  game::LMUObjectOut& b = writer.block();
  auto& si = b.Scoring.ScoringInfo;
  si.NumVehicles = 3;
  si.LapDist = 4000;
  si.GamePhase = 6;
  si.InRealtime.raw = 1;
  // The IDs become 10, 11 and 12. The contact text further down names cars by them: 10 is car 0
  // and 12 is car 2.
  for (int j = 0; j < 3; ++j) b.Scoring.VehScoringInfo[j].ID = 10 + j;
  b.Scoring.VehScoringInfo[1].LapDist = 1000;  // the driver
  // 300 ahead of the driver's 1000, which is the distance the alert must give. Lap distances stay
  // fixed throughout; only the velocities say whether a car runs or stands.
  b.Scoring.VehScoringInfo[0].LapDist = 1300;
  b.Scoring.VehScoringInfo[2].LapDist = 1500;
  // The alert takes its car number, 7, from this name.
  setText(b.Scoring.VehScoringInfo[0].VehicleName, "Team #7");
  PollLoop loop(hub, relayClock, writer.name());
  loop.openOnce();
  // Game time moves on 0.1 s with each pass, so the loop sees a clock that advances along with the
  // speeds.
  const auto ticksAt = [&](double speed, int n) {
    for (int i = 0; i < n; ++i) {
      si.CurrentET += 0.1;
      for (int j : {0, 2}) b.Scoring.VehScoringInfo[j].LocalVel = {0, 0, -speed};
      ticks(loop, 1);
    }
  };
  ticksAt(60, 10);  // running at speed first
  EXPECT_TRUE(page->ofType("track_alerts").empty());
  // Both cars now stand for 2 s of game time, and that must still give a single message.
  ticksAt(0, 20);
  ASSERT_EQ(page->ofType("track_alerts").size(), 1u);
  const std::string stopped = page->ofType("track_alerts")[0];
  EXPECT_NE(stopped.find(R"("kind":"stopped","scene":1,"distance":300,"carNumber":"7")"), std::string::npos) << stopped;
  ASSERT_TRUE(hub.lastTrackAlerts());
  EXPECT_EQ(*hub.lastTrackAlerts(), stopped);
  auto late = std::make_shared<Recorder>();
  // The cached alert arrives at the join itself, with no pass in between.
  hub.join(late);
  EXPECT_EQ(late->ofType("track_alerts"), std::vector<std::string>{stopped});

  setText(b.Scoring.ScoringStream, "<Incident et=\"" + std::to_string(si.CurrentET) +
                                       "\">A(10) reported contact (80.0) with another vehicle B(12)</Incident>");
  // Any eight passes in a row include one eighth update. Thirty have run so far, so the stream is
  // read on the second of these, pass 32.
  ticksAt(0, 8);
  ASSERT_EQ(page->ofType("track_alerts").size(), 2u);
  EXPECT_NE(page->ofType("track_alerts")[1].find(R"("kind":"contact")"), std::string::npos);
}

TEST(PollLoopRetry, OpensOnTheFirstTickThenEveryFiveSeconds) {
  core::Hub hub;
  core::RelayClock relayClock;
  auto page = std::make_shared<Recorder>();
  hub.join(page);
  std::string name = test::uniqueShmName();
  PollLoop loop(hub, relayClock, name);
  loop.openOnce();  // no block yet
  auto t0 = PollLoop::Clock::now();
  // The first attempt fails; the loop sleeps until the next one, just after t0 + 5 s.
  const unsigned sleep = loop.tick(t0);
  // The wait is the smallest number of periods that goes beyond five seconds. If a period were 10
  // ms it would be 501: 5.01 s is past the mark, 5.00 s is not.
  EXPECT_GT(sleep * PollLoop::kPeriod, seconds(5));
  EXPECT_LE((sleep - 1) * PollLoop::kPeriod, seconds(5));

  // The block exists from here on, but the passes up to and including t0 + 5 s must not try to
  // open it, so the page stays empty.
  test::BlockWriter writer(name);
  writer.block().Scoring.ScoringInfo.NumVehicles = 1;
  for (auto t = t0 + PollLoop::kPeriod; t <= t0 + seconds(5); t += PollLoop::kPeriod) loop.tick(t);
  EXPECT_TRUE(page->messages.empty());

  // This pass spends itself on opening and sends nothing; the first HUD message comes with the
  // next one.
  loop.tick(t0 + seconds(5) + PollLoop::kPeriod);  // opens
  EXPECT_TRUE(page->messages.empty());
  loop.tick(t0 + seconds(5) + 2 * PollLoop::kPeriod);
  EXPECT_EQ(page->ofType("hud_telemetry").size(), 1u);
}

TEST(DetectPlayerName, Cases) {
  struct Car {
    bool player;
    const char* name;
  };
  // A count of 104 is the largest accepted; 0, negative counts and 105 name nobody, even with a
  // flagged car. Otherwise the first flagged car with a name wins, looking no further than the
  // count.
  struct Case {
    std::int32_t numVehicles;
    std::vector<Car> cars;
    std::string expected;
  } cases[] = {
      {0, {{true, "Ana"}}, ""},
      {-1, {{true, "Ana"}}, ""},
      {105, {{true, "Ana"}}, ""},
      {104, {{true, "Ana"}}, "Ana"},
      {3, {{false, "Ana"}, {true, ""}, {true, "Bo"}}, "Bo"},  // flagged but nameless: skipped
      {3, {{false, "Ana"}, {true, "Cy"}, {true, "Bo"}}, "Cy"},
      {1, {{false, "Ana"}, {true, "Bo"}}, ""},  // beyond the count
  };
  for (const Case& c : cases) {
    auto b = std::make_unique<game::LMUObjectOut>();
    b->Scoring.ScoringInfo.NumVehicles = c.numVehicles;
    for (std::size_t i = 0; i < c.cars.size(); ++i) {
      b->Scoring.VehScoringInfo[i].IsPlayer.raw = c.cars[i].player;
      setText(b->Scoring.VehScoringInfo[i].DriverName, c.cars[i].name);
    }
    EXPECT_EQ(detectPlayerName(*b), c.expected) << c.numVehicles;
  }
}

// The HUD record and the race state's player find the player's car the same way: among the cars
// the count names, capped at what the block holds, a negative count being none. The name agrees
// with them but for a count past the block, which names nobody.
TEST(PlayerLookup, EveryReadingFindsTheSameCar) {
  // With a count of 3, entry 3 is the fourth car and is not found; of entries 1 and 2 the first
  // wins. A count of 130 is capped at 104, so entry 103, the last, is still reached.
  struct Case {
    std::int32_t numVehicles;
    std::vector<int> flagged;  // entries flagged as the player
    int player;                // expected index, −1 for none
  } cases[] = {
      {0, {0}, -1}, {-1, {0}, -1}, {3, {3}, -1}, {3, {1, 2}, 1}, {105, {0}, 0}, {130, {103}, 103},
  };
  for (const Case& c : cases) {
    auto b = std::make_unique<game::LMUObjectOut>();
    b->Scoring.ScoringInfo.NumVehicles = c.numVehicles;
    for (int j : c.flagged) {
      b->Scoring.VehScoringInfo[j].IsPlayer.raw = 1;
      setText(b->Scoring.VehScoringInfo[j].DriverName, "Car " + std::to_string(j));
      // Penalties and engine speed are marked with the index plus one, so each reading shows which
      // car it came from and car 0 differs from an unset 0. For entry 103 both must read 104.
      b->Scoring.VehScoringInfo[j].NumPenalties = static_cast<std::int16_t>(j + 1);
      b->Telemetry.TelemInfo[j].EngineRPM = j + 1;
    }
    SectorBests bests;
    RaceState state = BuildRaceState(*b, bests);
    HUDTelemetry hud = BuildHUDTelemetry(*b);
    EXPECT_EQ(findPlayer(*b), c.player) << c.numVehicles;
    if (c.player < 0) {
      EXPECT_FALSE(state.player.has_value()) << c.numVehicles;
      EXPECT_FALSE(hud.present) << c.numVehicles;
      EXPECT_EQ(detectPlayerName(*b), "") << c.numVehicles;
    } else {
      ASSERT_TRUE(state.player.has_value()) << c.numVehicles;
      EXPECT_EQ(state.player->numPenalties, c.player + 1) << c.numVehicles;
      EXPECT_EQ(hud.rpm, c.player + 1) << c.numVehicles;
      // The name is stricter than the others: with a count of 105 and entry 0 flagged, the state
      // and the HUD find car 0 while the name stays empty.
      EXPECT_EQ(detectPlayerName(*b), c.numVehicles > 104 ? "" : "Car " + std::to_string(c.player))
          << c.numVehicles;
    }
  }
}

}  // namespace
}  // namespace kov::race
