// The poll loop through the real binary, with a test block or the game's simulator standing in
// for the game.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <map>
#include <thread>

#include "core/json.hpp"
#include "support/app.hpp"
#include "support/block_writer.hpp"
#include "support/game_writer.hpp"
#include "game/shm_reader.hpp"
#include "support/league_sim.hpp"
#include "support/lmu_sim.hpp"
#include "support/process.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

App appOn(const std::string& shmName) {
  AppOptions options;
  options.extraArgs = {"--shm-name", shmName};
  return App(options);
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void fillSession(game::LMUObjectOut& b, std::string_view player) {
  b.Scoring.ScoringInfo.NumVehicles = 3;
  setText(b.Scoring.ScoringInfo.TrackName, "Autodromo Internazionale Enzo e Dino Ferrari");
  for (int j = 0; j < 3; ++j) {
    b.Scoring.VehScoringInfo[j].ID = j + 1;
    b.Scoring.VehScoringInfo[j].Place = static_cast<std::uint8_t>(j + 1);
    setText(b.Scoring.VehScoringInfo[j].VehicleClass, "Hypercar");
  }
  b.Scoring.VehScoringInfo[2].IsPlayer.raw = 1;
  setText(b.Scoring.VehScoringInfo[2].DriverName, player);
  b.Telemetry.TelemInfo[2].EngineRPM = 6000;
}

// Reads messages for `span`, returning their types in order.
std::vector<std::string> typesFor(WsClient& ws, std::chrono::milliseconds span) {
  std::vector<std::string> types;
  auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    auto m = ws.read(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()) + 1ms);
    if (!m) break;
    types.push_back(json::messageType(*m));
  }
  return types;
}

TEST(PollLoop, MissingGameThenTheGameStarts) {
  std::string name = uniqueShmName();
  App app = appOn(name);
  ASSERT_TRUE(app.waitForLog("sm: not available: shared memory: open failed (is LMU running?): "
                             "No such file or directory; the game's block exists only once a session is loaded, and "
                             "only with Settings \u2192 Gameplay \u2192 \"Enable Plugins\" on (then a full restart of the game)"));
  WsClient page(app.port());
  // Past the first retry: still one line, and no message at all.
  EXPECT_FALSE(page.read(5500ms).has_value());
  EXPECT_EQ(count(app.log(), "sm:"), 1u) << app.log();

  BlockWriter writer(name);
  fillSession(writer.block(), "Kim");
  writer.block().Generic.GameVersion = 1125;
  ASSERT_TRUE(app.waitForLog("sm: connected to LMU shared memory", 6s)) << app.log();
  ASSERT_TRUE(app.waitForLog("sm: game version 1125", 2s)) << app.log();

  std::vector<std::string> types = typesFor(page, 2000ms);
  std::size_t hud = std::count(types.begin(), types.end(), "hud_telemetry");
  EXPECT_GE(hud, 45u);  // about 30 per second
  EXPECT_LE(hud, 66u);
  auto firstInfo = std::find(types.begin(), types.end(), "player_info");
  auto firstState = std::find(types.begin(), types.end(), "state");
  ASSERT_NE(firstInfo, types.end());
  ASSERT_NE(firstState, types.end());
  EXPECT_EQ(std::count(types.begin(), firstInfo, "hud_telemetry"), 8) << "the eighth update";
  EXPECT_EQ(firstState, firstInfo + 1);
  EXPECT_EQ(std::count(types.begin(), types.end(), "player_info"), 1);
  std::size_t states = std::count(types.begin(), types.end(), "state");
  EXPECT_GE(states, 5u);  // every 264 ms
  EXPECT_LE(states, 9u);

  setText(writer.block().Scoring.VehScoringInfo[2].DriverName, "Kim Lee");
  types = typesFor(page, 1000ms);
  EXPECT_EQ(std::count(types.begin(), types.end(), "player_info"), 1);

  // A page that joins now gets the cached state and name first.
  WsClient late(app.port());
  auto first = late.read(2s);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(json::messageType(*first), "state");
  EXPECT_EQ(count(app.log(), "sm:"), 3u) << app.log();  // the version said once
}

TEST(PollLoop, ShortOrVanishedBlockKeepsTheProcessAlive) {
  auto writer = std::make_unique<BlockWriter>();
  fillSession(writer->block(), "Kim");
  App app = appOn(writer->name());
  WsClient page(app.port());
  ASSERT_TRUE(page.read(2s).has_value());
  EXPECT_EQ(app.log().find("sm: connected"), std::string::npos) << "opened at start: no connected line";

  writer->resize(4096);  // another tool shrinks the block
  ASSERT_TRUE(app.waitForLog("sm: read error: shared memory: read error: block is 4096 bytes, the layout needs 324820", 3s))
      << app.log();
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(app.process().running());

  writer->resize(game::kBlockSize);
  fillSession(writer->block(), "Kim");
  ASSERT_TRUE(eventually([&] {
    auto m = page.read(500ms);
    return m && json::messageType(*m) == "hud_telemetry";
  }, 5s));

  // The game exits and removes its block: the last contents keep coming.
  writer.reset();
  std::vector<std::string> types = typesFor(page, 1000ms);
  EXPECT_GE(std::count(types.begin(), types.end(), "hud_telemetry"), 20);
  EXPECT_TRUE(app.process().running());
}

class PollLoopGame : public OnEachHost {};
KOV_ON_EACH_HOST(PollLoopGame);

// The game comes after the application, stops, and starts again as a new process under the
// same block name: the pages follow each game, and while none writes the block is seen frozen.
TEST_P(PollLoopGame, GameSeenComingStoppingAndStartingAgain) {
  const std::string name = uniqueShmName();
  AppOptions options = onHost(host());
  options.extraArgs = {"--shm-name", name};
  App app(options);
  ASSERT_TRUE(app.waitForLog("sm: not available: shared memory: open failed (is LMU running?): "));
  WsClient page(app.port());
  auto playerNamed = [&](const std::string& driver) {
    return eventually([&] {
      auto m = page.read(500ms);
      return m && json::messageType(*m) == "player_info" && m->find("\"" + driver + "\"") != std::string::npos;
    }, 10s);
  };
  auto blockLive = [&] {
    return boost::json::parse(app.get("/diagnostics").body).at("block").at("live").as_bool();
  };
  auto hudPerSecond = [&] {
    std::vector<std::string> types = typesFor(page, 1000ms);
    return std::count(types.begin(), types.end(), "hud_telemetry");
  };

  auto game = std::make_unique<GameWriter>(host(), name, "Kim Lee");
  ASSERT_TRUE(app.waitForLog("sm: connected to LMU shared memory", 8s)) << app.log();
  ASSERT_TRUE(playerNamed("Kim Lee")) << app.log();
  EXPECT_GE(hudPerSecond(), 20);  // about 30 a second
  EXPECT_TRUE(eventually(blockLive, 3s));

  // The game exits: its last contents keep coming, seen as frozen.
  game->stop();
  EXPECT_TRUE(eventually([&] { return !blockLive(); }, 5s));
  EXPECT_GE(hudPerSecond(), 20);
  EXPECT_TRUE(app.process().running());

  game = std::make_unique<GameWriter>(host(), name, "Ana Souza");
  ASSERT_TRUE(playerNamed("Ana Souza")) << app.log();
  EXPECT_TRUE(eventually(blockLive, 3s));
  // On Linux the new game's block is a new object, opened (and logged) anew; on Windows the
  // game opens the mapping the application still holds.
  EXPECT_EQ(count(app.log(), "sm: connected to LMU shared memory"), host() == Host::Wine ? 1u : 2u) << app.log();
  EXPECT_EQ(count(app.log(), "sm: read error"), 0u) << app.log();
}

// A game whose telemetry array is in another order than its scoring: every car shows its own
// model and the overlay its own car, read from the block's IDs and the player's index.
TEST(PollLoop, ShuffledTelemetryIsPairedWithItsCar) {
  LmuSim game({"--shuffle-telemetry", "--cars", "6"});
  App app = appOn(game.name());
  game::Reader block(game.name());
  ASSERT_TRUE(block.Open());
  ASSERT_TRUE(block.Update());
  const game::Snapshot truth = block.Data();
  const int n = truth->Scoring.ScoringInfo.NumVehicles;
  std::map<std::int64_t, std::string> models;  // by car ID
  bool shuffled = false;
  for (int j = 0; j < n; ++j) {
    const game::LMUVehicleTelemetry& t = truth->Telemetry.TelemInfo[j];
    models[t.ID] = std::string(game::trimBytes(t.VehicleModel));
    shuffled = shuffled || t.ID != truth->Scoring.VehScoringInfo[j].ID;
  }
  ASSERT_TRUE(shuffled);
  const double playerMaxRpm = truth->Telemetry.TelemInfo[truth->Telemetry.PlayerVehicleIdx].EngineMaxRPM;

  WsClient page(app.port());
  bool stateSeen = false, hudSeen = false;
  ASSERT_TRUE(eventually([&] {
    auto m = page.read(500ms);
    if (!m) return false;
    const boost::json::object data = boost::json::parse(*m).at("data").as_object();
    if (json::messageType(*m) == "state") {
      const boost::json::array& cars = data.at("vehicles").as_array();
      EXPECT_EQ(cars.size(), static_cast<std::size_t>(n));
      for (const auto& car : cars)
        EXPECT_EQ(car.at("vehicleModel").as_string(), models[car.at("id").to_number<std::int64_t>()]) << car;
      stateSeen = true;
    } else if (json::messageType(*m) == "hud_telemetry") {
      EXPECT_EQ(data.at("maxRpm").to_number<double>(), playerMaxRpm);
      hudSeen = true;
    }
    return stateSeen && hudSeen;
  }, 5s));
}

// While the relay's race state is younger than 3 s the pages get it alone; the game's own state
// comes back after that.
TEST(PollLoop, LocalStateHoldsBackWhileTheRelayStateIsFresh) {
  BlockWriter writer;
  fillSession(writer.block(), "Kim");
  LeagueSim sim;
  AppOptions options;
  options.extraArgs = {"--shm-name", writer.name(), "--league-server", sim.url()};
  App app(options);
  ASSERT_TRUE(sim.waitForDrivers(1));
  WsClient page(app.port());
  auto isLocalState = [](const std::string& m) {
    return json::messageType(m) == "state" && m.find("\"vehicles\"") != std::string::npos;
  };
  ASSERT_TRUE(eventually([&] {
    auto m = page.read(500ms);
    return m && isLocalState(*m);
  }, 5s));

  const std::string relayState = R"({"type":"state","data":{"from":"relay"}})";
  ASSERT_EQ(sim.send(relayState), 1);
  const auto sent = std::chrono::steady_clock::now();
  std::size_t relayCopies = 0, localBefore = 0, localAfter = 0;
  while (std::chrono::steady_clock::now() - sent < 4500ms) {
    auto m = page.read(200ms);
    if (!m) continue;
    const auto age = std::chrono::steady_clock::now() - sent;
    if (*m == relayState) ++relayCopies;
    if (!isLocalState(*m)) continue;
    // A local state already on its way when the relay's arrived may still come through.
    if (age > 400ms && age < 2700ms) ++localBefore;
    if (age > 3300ms) ++localAfter;
  }
  EXPECT_EQ(relayCopies, 1u);
  EXPECT_EQ(localBefore, 0u) << "the game's state went out while the relay's was fresh";
  EXPECT_GE(localAfter, 2u) << "the game's state did not come back";
}

}  // namespace
}  // namespace kov::test
