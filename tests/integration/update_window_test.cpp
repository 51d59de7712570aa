// The update from end to end under Xvfb: a copy of the application in its own folder is
// offered a build by league-sim on the Linux channel, shows the update page in its control
// window, and the driver skips, meets a download that would not run here, installs the next
// build from a release folder and is restarted into it, or installs one that does not start
// (or whose windows cannot open) and gets the previous build back, never offered that build again,
// with the whole story in the log.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/webview.hpp"
#include "support/app.hpp"
#include "support/league_sim.hpp"
#include "support/net.hpp"
#include "support/update_scene.hpp"
#include "support/xvfb.hpp"
#include "update/gate.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(UpdateOnDisplay, SkippingGoesToTheControlPage) {
  UpdateScene scene;
  scene.offer(updateManifest(35, "kov_driver_control", std::string(64, 'a'), 10));
  scene.start();
  ASSERT_TRUE(scene.waitForLog("updater: build 35 available (current 34)")) << scene.log();
  ASSERT_TRUE(scene.waitForUpdatePage()) << scene.log() << scene.app().stderrText();
  // The update page holds no connection of its own: the first page on /ws is the control page.
  EXPECT_EQ(scene.log().find("local ws: client connected"), std::string::npos);
  scene.press(2);
  EXPECT_TRUE(scene.waitForLog("local ws: client connected")) << scene.log();
  EXPECT_TRUE(scene.app().running());
}

// A download that would leave no program that runs here is refused before the swap: the page
// shows the failure and nothing on disk changes.
TEST(UpdateOnDisplay, ADownloadThatWouldNotRunHereIsRefusedAndTheDriverMayStillSkip) {
  struct Case {
    std::string name;
    std::string served;
    bool rightChecksum;
  };
  // The Windows program, as a league that publishes one program for every system would.
  const fs::path windowsProgram = fs::path(KOV_BINARY_DIR) / "windows" / "kov_driver_control.exe";
  std::string pe = fs::exists(windowsProgram) ? readFile(windowsProgram) : std::string();
  if (pe.empty()) {  // a tree without the Windows programs: the head of one
    pe.assign(200'000, '\0');
    pe.replace(0, 2, "MZ");
    pe[0x3C] = static_cast<char>(0x80);
    pe.replace(0x80, 6, std::string("PE\0\0\x64\x86", 6));
    pe[0x80 + 22] = 0x22;
    pe.replace(0x80 + 24, 2, "\x0b\x02");
  }
  const std::vector<Case> cases = {{"corrupt", std::string(200'000, 'x'), false}, {"windows program", pe, true}};
  for (const Case& c : cases) {
    UpdateScene scene;
    writeFile(scene.channel() / "kov_driver_control", c.served);
    const std::string sha = c.rightChecksum ? sha256Hex(scene.channel() / "kov_driver_control") : std::string(64, 'a');
    scene.offer(updateManifest(35, "kov_driver_control", sha, c.served.size()));
    const std::string running = sha256Hex(scene.exe());
    scene.start();
    ASSERT_TRUE(scene.waitForUpdatePage()) << c.name << scene.log() << scene.app().stderrText();
    const int before = scene.dangerPixels();
    scene.press(1);
    // "Update failed: … — you can retry or skip." in red.
    EXPECT_TRUE(eventually([&] { return scene.dangerPixels() > before + 10; }, 30s)) << c.name;
    EXPECT_TRUE(scene.leftNothing()) << c.name;
    EXPECT_EQ(sha256Hex(scene.exe()), running) << c.name;
    EXPECT_TRUE(scene.app().running()) << c.name;
    scene.press(2);  // both buttons work again
    EXPECT_TRUE(scene.waitForLog("local ws: client connected")) << c.name << scene.log();
  }
}

// The release folder of the next build, as scripts/release writes it (both channels), served
// by league-sim: this build takes its own channel's program through the page, and the new
// build runs as the driver started this one and removes the previous build once it serves.
TEST(UpdateOnDisplay, TheNextReleaseIsInstalledAndRunsAsTheDriverStartedThisOne) {
  UpdateScene scene;
  // The new build: this program built as build 35, published as a release is.
  TempDir staging;
  const std::string nextSha = scene.publishNextBuild(staging.path());
  ASSERT_FALSE(nextSha.empty());
  const fs::path next = staging.path() / "kov_driver_control";
  const fs::path windowsNext = fs::path(KOV_BINARY_DIR) / "windows" / "kov_driver_control_next.exe";
  if (fs::exists(windowsNext)) {  // under the name the Windows program has
    fs::create_directory(staging.path() / "windows");
    fs::copy_file(windowsNext, staging.path() / "windows" / "kov_driver_control.exe");
    ASSERT_TRUE(scene.publish("driver", staging.path() / "windows" / "kov_driver_control.exe"));
    const HttpResult windows = httpRequest(scene.sim().port(), http::verb::get, "/update/driver/latest.json");
    EXPECT_EQ(windows.status, 200);
    EXPECT_NE(windows.body.find(R"("file":"kov_driver_control.exe")"), std::string::npos) << windows.body;
  }
  const HttpResult own = httpRequest(scene.sim().port(), http::verb::get, "/update/" + kLinuxChannel + "/latest.json");
  ASSERT_EQ(own.status, 200);
  for (const std::string member : {R"("build":35)", R"("version":"build-35")", R"("file":"kov_driver_control")",
                                   R"("notes":"Faster start")", R"("date":")"})
    EXPECT_NE(own.body.find(member), std::string::npos) << member << " in " << own.body;
  EXPECT_NE(own.body.find(R"("sha256":")" + nextSha + "\""), std::string::npos) << own.body;
  EXPECT_NE(own.body.find(R"("size":)" + std::to_string(fs::file_size(next))), std::string::npos) << own.body;

  scene.start();
  ASSERT_TRUE(scene.waitForUpdatePage()) << scene.log() << scene.app().stderrText();
  const pid_t old = scene.app().pid();
  scene.press(1);

  EXPECT_EQ(scene.app().waitExit(120s), 0) << scene.app().stderrText();
  EXPECT_EQ(sha256Hex(scene.exe()), nextSha);
  const pid_t relaunched = scene.runningAfter(old);
  ASSERT_NE(relaunched, 0);
  // The driver's set-up goes on: the same command line, the same working folder.
  EXPECT_TRUE(scene.startedAsTheDriverDid(relaunched));
  // The new build runs: it writes on in the log, finds its settings (the league that offered it
  // the update), knows itself as build 35 and, once its window shows, removes the previous
  // build, left as .old.
  ASSERT_TRUE(scene.waitForLog("updater: up to date (current 35, latest 35)", 60s)) << scene.log();
  const std::string log = scene.log();
  EXPECT_NE(log.substr(0, log.find('\n')).find(" KOV Driver Control starting\u2026"), std::string::npos) << log;
  EXPECT_LT(log.find("updater: restarting into new build"), log.find("updater: up to date (current 35")) << log;
  EXPECT_TRUE(eventually([&] { return scene.leftNothing(); }, 10s));
}

// A new build that does not start, or ends before it serves, is replaced by the previous one,
// which is started again as the driver started it and logs why.
TEST(UpdateOnDisplay, ANewBuildThatDoesNotStartIsRolledBack) {
  // Stand-ins for a broken build, programs for this system as far as their heads go: one that
  // ends at once, and one whose program interpreter is missing, so that it cannot be executed.
  const std::string endsAtOnce = readFile(fs::canonical("/bin/false"));
  std::string cannotRun = endsAtOnce;
  const std::string interpreter = "/lib64/ld-linux-x86-64.so.2";
  const std::size_t at = cannotRun.find(interpreter);
  ASSERT_NE(at, std::string::npos);
  cannotRun.replace(at, interpreter.size(), "/lib64/ld-linux-x86-64.so.0");
  struct Case {
    std::string name;
    std::string served;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"ends at once", endsAtOnce, "the new build ended with exit code 1 before it was ready"},
      {"cannot be executed", cannotRun, "the new build could not be started: fork/exec "},
  };
  for (const Case& c : cases) {
    UpdateScene scene;
    writeFile(scene.channel() / "kov_driver_control", c.served);
    scene.offer(updateManifest(35, "kov_driver_control", sha256Hex(scene.channel() / "kov_driver_control"),
                               c.served.size()));
    const std::string running = sha256Hex(scene.exe());
    scene.start();
    ASSERT_TRUE(scene.waitForUpdatePage()) << c.name << scene.log() << scene.app().stderrText();
    const pid_t old = scene.app().pid();
    scene.press(1);
    EXPECT_EQ(scene.app().waitExit(120s), 0) << c.name << scene.app().stderrText();

    // The previous build, started again, logs why after the watcher's lines, and does not
    // offer that build again.
    EXPECT_TRUE(scene.waitForLog("updater: the update did not start (" + c.why, 60s)) << c.name << scene.log();
    EXPECT_TRUE(scene.waitForLog("updater: build 35 did not start here before: it is not offered again", 30s))
        << c.name << scene.log();
    EXPECT_NE(scene.log().find("updater: " + c.why), std::string::npos) << c.name << scene.log();
    EXPECT_EQ(sha256Hex(scene.exe()), running) << c.name;
    EXPECT_TRUE(scene.leftNothing()) << c.name;
    const pid_t restarted = scene.runningAfter(old);
    ASSERT_NE(restarted, 0) << c.name;
    EXPECT_TRUE(scene.startedAsTheDriverDid(restarted)) << c.name;
  }
}

// A new build whose own window module does not load has failed to start, though it serves:
// the previous build is put back and started again. The log keeps every process's lines in turn.
TEST(UpdateOnDisplay, ANewBuildWhoseWindowsCannotOpenIsRolledBackAndTheLogKeepsItsStory) {
  UpdateScene scene;
  TempDir staging;
  const fs::path next = withoutDebugSections("kov_driver_control_next_unloadable", staging.path());
  writeFile(scene.channel() / "kov_driver_control", readFile(next));
  scene.offer(updateManifest(35, "kov_driver_control", sha256Hex(next), fs::file_size(next)));
  const std::string running = sha256Hex(scene.exe());
  scene.start();
  ASSERT_TRUE(scene.waitForUpdatePage()) << scene.log() << scene.app().stderrText();
  const pid_t old = scene.app().pid();
  scene.press(1);
  EXPECT_EQ(scene.app().waitExit(120s), 0) << scene.app().stderrText();

  ASSERT_TRUE(scene.waitForLog("updater: build 35 did not start here before: it is not offered again", 90s))
      << scene.log();
  const std::vector<std::string> story = {
      "updater: restarting into new build",                        // the build the driver ran
      "KOV Driver Control starting",                               // the new build
      "updater: this build has failed to start: its windows cannot open (windows: cannot load the window toolkit: ",
      "updater: the new build ended with exit code 3 before it was ready: putting the previous build back",  // watcher
      "KOV Driver Control starting",                               // the previous build again
      "updater: the update did not start (the new build ended with exit code 3 before it was ready)",
  };
  const std::string log = scene.log();
  std::size_t at = 0;
  for (const std::string& line : story) {
    at = log.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing in turn: " << line << "\n" << log;
    ++at;
  }
  EXPECT_EQ(sha256Hex(scene.exe()), running);
  EXPECT_TRUE(scene.leftNothing());
  const pid_t restarted = scene.runningAfter(old);
  ASSERT_NE(restarted, 0);
  EXPECT_TRUE(scene.startedAsTheDriverDid(restarted));
}

// The gate puts the update page into a window of this process, with the local server of a
// running application: the page's typefaces come from that server, as every page's do.
TEST(UpdatePageOnDisplay, LoadsItsTypefacesFromTheLocalServer) {
  Xvfb x;
  TempDir data, files;
  ASSERT_TRUE(x.openInThisProcess(data.path()));
  fs::create_directories(files.path() / "driver");
  writeFile(files.path() / "driver" / "latest.json", updateManifest(35, "kov_driver_control", std::string(64, 'a'), 10));
  LeagueSim sim({{"--update-dir", files.path().string()}});
  App app;

  platform::WebView window;
  std::mutex mutex;
  std::string faces;  // the page's report: the load status of each face it asked for
  window.bind("kovFontProbe", [&](std::string_view args) -> Result<std::string> {
    std::lock_guard lock(mutex);
    faces = args;
    return std::string("null");
  });
  window.init(
      "addEventListener('load', () => document.fonts.load(\"800 20px 'Plus Jakarta Sans'\").then("
      "  list => kovFontProbe(list.map(f => f.status).join() || 'none'), e => kovFontProbe(String(e))));");
  update::Config cfg;
  cfg.Base = sim.url();
  cfg.App = "driver";
  cfg.Channel = "driver";
  cfg.AppURL = "http://localhost:" + std::to_string(app.port()) + "/";
  cfg.CurrentBuild = 34;
  update::Gate(&window, cfg);
  EXPECT_TRUE(runUntil([&] {
    std::lock_guard lock(mutex);
    return !faces.empty();
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(faces, R"(["loaded"])");
}

}  // namespace
}  // namespace kov::test
