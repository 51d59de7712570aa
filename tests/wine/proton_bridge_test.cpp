// The game under Wine or Proton and the application on Linux: kov-shm-bridge.exe and the
// launcher in the run's Wine prefix, lmu-writer.exe as the game, the real application reading
// /dev/shm. Every test uses a mapping name of its own.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "core/json.hpp"
#include "game/shm_reader.hpp"
#include "support/app.hpp"
#include "support/block_writer.hpp"
#include "support/wine.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

const std::string kPlayer = "Kim Proton";

std::string bridgeExe() { return windowsBinary("kov-shm-bridge.exe").string(); }
std::string writerExe() { return windowsBinary("lmu-writer.exe").string(); }

// The writer as the game: `seconds` of a session with the test's player, 0 for until killed.
std::vector<std::string> writerArgs(const std::string& name, double seconds, std::size_t viewBytes = game::kBlockSize) {
  return {"--name", name, "--seconds", std::to_string(seconds), "--size", std::to_string(viewBytes),
          "--player", kPlayer, "--cars", "6"};
}

// What the application made of the writer's block: its pages receive hud_telemetry and state
// built from the writer's values, and the values move.
void expectMovingGameData(App& app) {
  WsClient page(app.port());
  std::vector<double> rpm, speed, currentET;
  std::string track;
  bool playerSeen = false;
  auto end = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < end) {
    auto m = page.read(1s);
    if (!m) break;
    bj::object msg = bj::parse(*m).as_object();
    const bj::object& data = msg.at("data").as_object();
    if (msg.at("type").as_string() == "hud_telemetry" && data.at("present").as_bool()) {
      rpm.push_back(data.at("rpm").to_number<double>());
      speed.push_back(data.at("speedKmh").to_number<double>());
    } else if (msg.at("type").as_string() == "state") {
      currentET.push_back(data.at("session").at("currentET").to_number<double>());
      track = std::string(data.at("session").at("trackName").as_string());
      for (const bj::value& v : data.at("vehicles").as_array())
        playerSeen = playerSeen || v.at("driverName").as_string() == kPlayer;
    }
  }
  ASSERT_GE(rpm.size(), 30u) << app.log();  // about 30 a second
  EXPECT_NE(*std::min_element(rpm.begin(), rpm.end()), *std::max_element(rpm.begin(), rpm.end()));
  EXPECT_GT(*std::max_element(speed.begin(), speed.end()), 0.0);
  ASSERT_GE(currentET.size(), 3u);
  EXPECT_TRUE(std::is_sorted(currentET.begin(), currentET.end()));
  EXPECT_LT(currentET.front(), currentET.back()) << "the session's clock moves";
  EXPECT_NE(track, "");
  EXPECT_TRUE(playerSeen) << "no car driven by " << kPlayer;
}

App appOn(const std::string& name) {
  AppOptions options;
  options.extraArgs = {"--shm-name", name};
  return App(options);
}

// (a) The launcher in its Wine form: the bridge first, then the game opens the bridge's mapping
// and writes into /dev/shm; the bridge leaves with the game and the launcher returns its code.
TEST(ProtonBridge, LauncherStartsTheBridgeBeforeTheGame) {
  TempDir dir;
  const std::string name = uniqueShmName();
  DevShmFile shm(name);
  const auto log = dir.path() / "bridge.log";
  std::vector<std::string> args = {"--prefix", winePrefix().string(), "--wine", wineProgram().string(),
                                   "--bridge", bridgeExe(), "--name", name, "--log", log.string(), writerExe()};
  for (std::string& a : writerArgs(name, 6)) args.push_back(a);
  Process launcher(std::filesystem::path(KOV_BINARY_DIR) / "kov-proton-launch", args, dir.path(), wineEnvironment());

  ASSERT_TRUE(eventually([&] { return readFile(log).find("created the mapping " + name + " (1048576 bytes)") != std::string::npos; }, 30s))
      << readFile(log) << launcher.stderrText();
  ASSERT_TRUE(eventually([&] { return launcher.stdoutText().find("lmu-writer: opened the mapping " + name) != std::string::npos; }, 15s))
      << launcher.stdoutText() << launcher.stderrText();
  App app = appOn(name);
  expectMovingGameData(app);

  EXPECT_EQ(launcher.waitExit(15s), std::optional<int>(0)) << launcher.stderrText();
  std::string bridgeLog = readFile(log);
  EXPECT_NE(bridgeLog.find("shm-bridge: lmu-writer.exe has exited"), std::string::npos) << bridgeLog;
  EXPECT_EQ(bridgeLog.find("stopping:"), std::string::npos) << "the launcher had to stop it: " << bridgeLog;
  EXPECT_EQ(std::filesystem::file_size(shm.path()), 1048576u);
}

// (b) and (c) The game first: its mapping is backed by nothing Linux sees, so the bridge copies
// it into the file; when the game's process ends, even killed, the bridge leaves by itself.
TEST(ProtonBridge, GameFirstIsCopiedAndTheBridgeLeavesWithTheGame) {
  TempDir dir;
  const std::string name = uniqueShmName();
  DevShmFile shm(name);
  auto writer = startUnderWine(writerExe(), writerArgs(name, 0), dir.path());
  ASSERT_TRUE(eventually([&] { return writer->stdoutText().find("lmu-writer: created the mapping " + name) != std::string::npos; }, 15s))
      << writer->stdoutText() << writer->stderrText();
  auto bridge = startUnderWine(bridgeExe(), {"--name", name, "--wait-for", "lmu-writer.exe"}, dir.path());
  ASSERT_TRUE(eventually([&] { return bridge->stderrText().find("lmu-writer.exe is running") != std::string::npos; }, 15s))
      << bridge->stderrText();
  EXPECT_NE(bridge->stderrText().find("shm-bridge: the mapping " + name + " already exists and is not ours: copying its "
                                      "327680 bytes into Z:\\dev\\shm\\" + name + " every 10 ms"),
            std::string::npos)
      << bridge->stderrText();

  App app = appOn(name);
  expectMovingGameData(app);

  writer->kill(SIGKILL);
  EXPECT_EQ(bridge->waitExit(5s), std::optional<int>(0)) << bridge->stderrText();
  EXPECT_NE(bridge->stderrText().find("shm-bridge: lmu-writer.exe has exited"), std::string::npos) << bridge->stderrText();
}

// (d) The game may ask for more than the layout: every view up to the bridge's default size
// opens on the bridge's mapping and lands in the file. Ctrl-C stops the bridge cleanly.
TEST(ProtonBridge, ViewSizesTheGameMayAskForFitTheDefaultMapping) {
  for (std::size_t viewBytes : {game::kBlockSize, std::size_t{505000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(viewBytes);
    TempDir dir;
    const std::string name = uniqueShmName();
    DevShmFile shm(name);
    auto bridge = startUnderWine(bridgeExe(), {"--name", name}, dir.path());
    ASSERT_TRUE(eventually([&] { return bridge->stderrText().find("created the mapping") != std::string::npos; }, 15s))
        << bridge->stderrText();
    auto writer = startUnderWine(writerExe(), writerArgs(name, 1, viewBytes), dir.path());
    EXPECT_EQ(writer->waitExit(15s), std::optional<int>(0)) << writer->stderrText();
    EXPECT_NE(writer->stdoutText().find("opened the mapping " + name), std::string::npos) << writer->stdoutText();

    game::Reader reader(name);
    ASSERT_TRUE(reader.Open());
    ASSERT_TRUE(reader.Update());
    const game::LMUObjectOut& block = *reader.Data();
    EXPECT_EQ(+block.Scoring.ScoringInfo.NumVehicles, 6);
    bool player = false;
    for (int i = 0; i < 6; ++i)
      player = player || (block.Scoring.VehScoringInfo[i].IsPlayer && game::trimBytes(block.Scoring.VehScoringInfo[i].DriverName) == kPlayer);
    EXPECT_TRUE(player);

    bridge->kill(SIGINT);
    EXPECT_EQ(bridge->waitExit(5s), std::optional<int>(0));
    EXPECT_NE(bridge->stderrText().find("shm-bridge: stopping: Ctrl-C"), std::string::npos) << bridge->stderrText();
  }
}

// Steam's form: %command% runs Proton's script, which starts PROTON_REMOTE_DEBUG_CMD with its
// Wine right before the game and kills it after. A stand-in script does just that, so the
// command the launcher hands over must survive Proton's word splitting: paths with blanks and
// quotes, and a bridge copied where Steam's container can see it.
TEST(ProtonBridge, SteamFormHandsTheBridgeToProton) {
  TempDir dir;
  const std::string name = uniqueShmName();
  DevShmFile shm(name);
  const auto compat = dir.path() / "compat data's";
  const auto protonDir = dir.path() / "Proton 9.0";
  const auto gameDir = dir.path() / "steamapps" / "common" / "The Game";
  for (const auto& d : {compat, protonDir, gameDir}) std::filesystem::create_directories(d);
  std::filesystem::copy_file(writerExe(), gameDir / "Game Writer.exe");
  writeFile(protonDir / "proton",
            "#!/usr/bin/env bash\n"
            "# Proton's run verbs, as far as the bridge is concerned.\n"
            "verb=$1; shift\n"
            "[ -n \"$STEAM_COMPAT_DATA_PATH\" ] || exit 90\n"
            "eval \"debug=($PROTON_REMOTE_DEBUG_CMD)\"\n"
            "wine \"${debug[@]}\" & debug_pid=$!\n"
            "wine \"$@\"; rc=$?\n"
            "kill -9 $debug_pid\n"
            "exit $rc\n");
  std::filesystem::permissions(protonDir / "proton", std::filesystem::perms::owner_all);

  std::vector<std::string> env = wineEnvironment();
  env.push_back("STEAM_COMPAT_DATA_PATH=" + compat.string());
  env.push_back("XDG_STATE_HOME=" + (dir.path() / "state").string());
  env.push_back("PATH=" + wineProgram().parent_path().string() + ":/usr/bin:/bin");
  std::vector<std::string> args = {"--bridge", bridgeExe(), "--name", name, (protonDir / "proton").string(),
                                   "waitforexitandrun", (gameDir / "Game Writer.exe").string()};
  for (std::string& a : writerArgs(name, 3)) args.push_back(a);
  Process launcher(std::filesystem::path(KOV_BINARY_DIR) / "kov-proton-launch", args, dir.path(), env);

  const auto log = dir.path() / "state" / "kov-driver-control" / "shm-bridge.log";
  ASSERT_TRUE(eventually([&] { return readFile(log).find("Game Writer.exe is running") != std::string::npos; }, 20s))
      << readFile(log) << launcher.stderrText();
  // Proton starts both at once: whichever of the bridge and the game comes first, the block arrives.
  EXPECT_TRUE(std::filesystem::exists(compat / "kov-shm-bridge.exe"));
  ASSERT_TRUE(eventually([&] {
    game::Reader reader(name);
    return reader.Open() && reader.Update() && reader.Data()->Scoring.ScoringInfo.NumVehicles == 6;
  }, 10s));
  EXPECT_EQ(launcher.waitExit(15s), std::optional<int>(0)) << launcher.stderrText();
}

}  // namespace
}  // namespace kov::test
