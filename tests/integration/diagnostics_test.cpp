// GET /diagnostics and --doctor against the simulators: the game's block live, frozen and
// missing, its REST service up and down, the relay up, dropped and back.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstring>
#include <functional>
#include <thread>

#include "support/app.hpp"
#include "support/block_writer.hpp"
#include "support/league_sim.hpp"
#include "support/lmu_sim.hpp"
#include "support/process.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

// Sets the program against a simulated game and relay, changes their state, and compares what it
// reports about them. The running program is asked through /diagnostics, whose JSON these helpers
// pick apart; the --doctor mode is run as a short-lived process and judged by its printed lines
// and exit code. In the phased test both simulators and the App live on from one phase to the
// next, so the order of the phases matters. Fixed sleeps give the program time to notice a change
// before it is asked.
bj::object diagnostics(const App& app) {
  HttpResult r = app.get("/diagnostics");
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json");
  return bj::parse(r.body).as_object();
}

// Returns a reference into the given document. With a temporary document it is valid only until
// the end of the full expression, so keep the document in a variable when the part is used later.
// A missing member throws.
const bj::object& part(const bj::object& d, const char* name) { return d.at(name).as_object(); }
// The checks are told apart by position alone: 0 is the game's block, 1 its REST service and 2 the
// relay.
bool firstCheckOk(const bj::object& d, std::size_t i) { return d.at("checks").as_array().at(i).at("ok").as_bool(); }

App appFor(const std::string& shmName, const std::string& rest, const std::string& league) {
  AppOptions options;
  options.extraArgs = {"--shm-name", shmName, "--game-rest", rest, "--league-server", league};
  return App(options);
}

TEST(Diagnostics, FollowsTheBlockTheRestServiceAndTheRelay) {
  LmuSim game;
  LeagueSim league;
  App app = appFor(game.name(), game.restUrl(), league.url());
  ASSERT_TRUE(app.waitForLog("relay: connected to"));
  // Polls for up to 5 s until the block counts as live. Running out of time is no failure here;
  // the first phase then reports it.
  for (auto end = std::chrono::steady_clock::now() + 5s;
       !part(diagnostics(app), "block").at("live").as_bool() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(100ms);

  struct Phase {
    const char* name;
    std::function<void()> act;
    bool live, restUp;
    const char* relayState;
    // The total since the program started, not the number within a phase, so it stays at 1 in
    // every phase after the relay is back.
    std::int64_t reconnects;
  };
  // Each phase starts from the state the one before it left, so they cannot be reordered or run
  // singly.
  const Phase phases[] = {
      {"all up", [] {}, true, true, "connected", 0},
      {"relay dropped", [&] { ASSERT_GE(league.dropDrivers(), 1); std::this_thread::sleep_for(300ms); },
       true, true, "disconnected", 0},
      {"relay back",
       [&] {
         // The simulator can see the new connection before the program has updated its own state,
         // so both sides are awaited.
         ASSERT_TRUE(league.waitForDrivers(1));
         ASSERT_TRUE(eventually([&] { return part(diagnostics(app), "relay").at("state") == "connected"; }));
       },
       true, true, "connected", 1},
      {"game stopped", [&] { ASSERT_EQ(game.control("stop"), 200); std::this_thread::sleep_for(2500ms); },
       false, false, "connected", 1},
      {"game back", [&] { ASSERT_EQ(game.control("start"), 200); std::this_thread::sleep_for(500ms); },
       true, true, "connected", 1},
  };
  for (const Phase& p : phases) {
    SCOPED_TRACE(p.name);
    // An ASSERT that fails inside the lambda returns only from the lambda, so the checks below
    // still run for that phase.
    p.act();
    bj::object d = diagnostics(app);
    const bj::object& block = part(d, "block");
    // The block stays open through every phase, even with the game stopped: open tells that it is
    // mapped, live that something still writes to it.
    EXPECT_TRUE(block.at("open").as_bool());
    EXPECT_EQ(block.at("live").as_bool(), p.live);
    // frozenSince is null exactly when the block is live, so a single expected value serves both
    // checks.
    EXPECT_EQ(block.at("frozenSince").is_null(), p.live);
    EXPECT_GE(block.at("size").as_int64(), 300000);
    EXPECT_EQ(firstCheckOk(d, 0), p.live) << d.at("checks");
    const bj::object& rest = part(d, "gameRest");
    EXPECT_EQ(rest.at("reachable").as_bool(), p.restUp) << rest;
    EXPECT_FALSE(rest.at("lastAnswer").is_null());  // the service answered in the first phase
    EXPECT_EQ(firstCheckOk(d, 1), p.restUp);
    const bj::object& relay = part(d, "relay");
    EXPECT_EQ(relay.at("state").as_string(), p.relayState);
    EXPECT_EQ(relay.at("connectedSince").is_null(), std::string(p.relayState) != "connected");
    EXPECT_EQ(relay.at("reconnects").as_int64(), p.reconnects);
    EXPECT_EQ(relay.at("address").as_string(), "ws://127.0.0.1:" + std::to_string(league.port()) + "/ws?role=driver");
    EXPECT_EQ(firstCheckOk(d, 2), std::string(p.relayState) == "connected");
    // With no page connected, nobody takes hud_telemetry and none is built.
    EXPECT_EQ(d.at("pages").as_int64(), 0);
    EXPECT_FALSE(part(d, "messagesPerSecond").contains("hud_telemetry")) << d.at("messagesPerSecond");
  }
  // A page that takes it: the frozen block is read and sent again on every tick.
  ASSERT_EQ(game.control("stop"), 200);
  // Joins only after the game has stopped, so the rate measured below comes from a block that no
  // longer changes.
  WsClient page(app.port());
  std::this_thread::sleep_for(2500ms);
  bj::object d = diagnostics(app);
  EXPECT_FALSE(part(d, "block").at("live").as_bool());
  EXPECT_EQ(d.at("pages").as_int64(), 1);
  // The usual rate is about 30 a second; the limit of 10 leaves room for a slow machine and still
  // shows a steady stream.
  EXPECT_GT(part(d, "messagesPerSecond").at("hud_telemetry").as_double(), 10.0) << d.at("messagesPerSecond");
}

TEST(Diagnostics, MissingBlockNamesTheCauseAndTheProcessItself) {
  // The block name is fresh and nothing is expected to listen on port 1, so all three sources fail
  // from the start.
  App app = appFor(uniqueShmName(), "http://127.0.0.1:1", "http://127.0.0.1:1");
  ASSERT_TRUE(app.waitForLog("sm: not available"));
  WsClient page(app.port());
  std::this_thread::sleep_for(200ms);
  bj::object d = diagnostics(app);
  const bj::object& block = part(d, "block");
  // The block is reported as both not open and missing, with the system's own error text beside a
  // hint on what to do about it.
  EXPECT_FALSE(block.at("open").as_bool());
  EXPECT_TRUE(block.at("missing").as_bool());
  EXPECT_NE(block.at("error").as_string().find("No such file or directory"), bj::string::npos) << block;
  // The block is missing while no session is loaded or the game's plugins are off, not only
  // while the game is closed.
  const std::string loadAndPlugins = "exists only once a session is loaded, and only with Settings \u2192 Gameplay "
                                     "\u2192 \"Enable Plugins\" on (then a full restart of the game)";
  EXPECT_NE(block.at("hint").as_string().find(loadAndPlugins), bj::string::npos) << block;
  EXPECT_NE(block.at("hint").as_string().find("Proton"), bj::string::npos);
  EXPECT_TRUE(block.at("gameVersion").is_null());
  EXPECT_NE(d.at("checks").as_array().at(0).at("text").as_string().find("does not exist: the game's block " + loadAndPlugins),
            bj::string::npos) << d.at("checks");
  EXPECT_FALSE(part(d, "gameRest").at("reachable").as_bool());
  // Null because no answer ever came. In the phased test it stays set after the game stops, so it
  // tells "never reached" from "reached earlier".
  EXPECT_TRUE(part(d, "gameRest").at("lastAnswer").is_null());
  EXPECT_EQ(part(d, "relay").at("state").as_string(), "disconnected");
  EXPECT_TRUE(part(d, "relay").at("lastMessageAgeMs").is_null());
  EXPECT_EQ(d.at("pages").as_int64(), 1);
  // 1 << 20 is one mebibyte, a floor any running process of this kind exceeds, so a zero or a
  // figure in the wrong unit shows up.
  EXPECT_GT(part(d, "process").at("memoryBytes").as_int64(), 1 << 20);
  EXPECT_GE(part(d, "process").at("cpuPercent").to_number<double>(), 0.0);  // a whole figure is written as an integer
  const bj::array& log = d.at("log").as_array();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.front().as_string().find("KOV Driver Control starting"), bj::string::npos) << log;
  EXPECT_FALSE(part(d, "build").at("version").as_string().empty());
  // Headless: no desktop and no web engine loaded, but the system is named.
  const bj::object& display = part(d, "display");
  EXPECT_TRUE(display.at("windowSystem").is_null()) << display;
  EXPECT_TRUE(display.at("compositing").is_null());
  EXPECT_TRUE(display.at("monitors").as_array().empty());
  EXPECT_TRUE(display.at("webViewRuntime").is_null());
  EXPECT_EQ(display.at("system").as_string().rfind("Linux ", 0), 0u) << display;
}

struct DoctorRun {
  int exitCode;
  std::string out;
};

// Takes the arguments by value because it puts --doctor in front of them.
DoctorRun doctor(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "--doctor");
  Process p(binaryPath("kov_driver_control"), args, dir.path());
  auto code = p.waitExit(20s);
  // A run that does not end within 20 s becomes -1, which no case expects, so a hang fails the
  // exit code check.
  return {code.value_or(-1), p.stdoutText()};
}

TEST(Doctor, PrintsOneLinePerCheckAndFailsWhenOneFails) {
  LmuSim game;
  LeagueSim league;
  ASSERT_TRUE(waitForPort(league.port()));
  TempDir dir;
  const std::string missing = uniqueShmName();
  // A button box whose node cannot be opened (a socket refuses even root).
  TempDir inputs;
  // Stands in for the system's device folders: the name is read from below sys, while the node to
  // open lies in dev under the same event number.
  std::filesystem::create_directories(inputs.path() / "dev");
  std::filesystem::create_directories(inputs.path() / "sys/event6/device");
  writeFile(inputs.path() / "sys/event6/device/name", "Button Box\n");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string node = (inputs.path() / "dev/event6").string();
  // sun_path is a small fixed array and strcpy does not check its size. Strictly less leaves room
  // for the closing zero.
  ASSERT_LT(node.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, node.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  TempDir noControllers;  // whatever the machine running the tests has plugged in
  std::filesystem::create_directories(noControllers.path() / "dev");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // A case without settings must run with no file there at all, which is a passing check of its
    // own.
    const char* settings;  // written to the folder's settings file when not null
    int exitCode;
    std::vector<std::string> lines;
  };
  // Bad settings end in exit code 1 here, not the 2 of a normal start: the doctor reports them as
  // one failed check and goes on, which is why that case also expects the line for the block.
  const Case cases[] = {
      {"all pass",
       {"--shm-name", game.name(), "--game-rest", game.restUrl(), "--league-server", league.url(), "--input-dir",
        noControllers.path().string()},
       nullptr, 0,
       {"\u2713 settings: no settings file found",
        "\u2713 the block /dev/shm/" + game.name() + " is live (324820 bytes, game version 1100)",
        "\u2713 the game's REST service at " + game.restUrl() + " answers", "\u2713 the relay at ws://127.0.0.1:"}},
      {"nothing running", {"--shm-name", missing, "--game-rest", "http://127.0.0.1:1", "--league-server", "http://127.0.0.1:1"},
       nullptr, 1,
       {"\u2717 the block /dev/shm/" + missing + " does not exist: the game's block exists only once a session is "
        "loaded, and only with Settings \u2192 Gameplay \u2192 \"Enable Plugins\" on (then a full restart of the game); "
        "with Proton, see the README",
        "\u2717 the game's REST service at http://127.0.0.1:1 does not answer",
        "\u2717 the relay at ws://127.0.0.1:1/ws?role=driver is not connected"}},
      {"bad settings", {"--shm-name", game.name(), "--game-rest", game.restUrl(), "--league-server", league.url()},
       R"({"leagues": 5})", 1, {"\u2717 settings: kov_driver_settings.json", "\u2713 the block"}},
      {"a controller that cannot be read",
       {"--shm-name", game.name(), "--game-rest", game.restUrl(), "--league-server", league.url(), "--input-dir",
        inputs.path().string()},
       nullptr, 1, {"\u2713 the block", "\u2717 controller Button Box (" + node + ") cannot be opened: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one folder, so the file written for one case must be gone before the next.
    std::filesystem::remove(dir.path() / "kov_driver_settings.json");
    if (c.settings != nullptr) writeFile(dir.path() / "kov_driver_settings.json", c.settings);
    DoctorRun run = doctor(dir, c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out;
    // The added newline in front lets the first line of the output match too. Each expected text
    // must start a line but need not fill it, so changing tails such as port numbers and error
    // texts can be left off.
    for (const std::string& line : c.lines) EXPECT_NE(("\n" + run.out).find("\n" + line), std::string::npos) << line << "\n" << run.out;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "kov_driver_control.log"));  // no log, no port taken
  }
  ::close(sock);
}

}  // namespace
}  // namespace kov::test
