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
#include "support/xvfb.hpp"
#include "update/gate.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The processes whose executable is `exe` (the relaunched build is no child of the test).
std::vector<pid_t> processesRunning(const fs::path& exe) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) == exe && !ec) out.push_back(std::stoi(name));
  }
  return out;
}

const std::string kChannel = "driver-linux-x64";

// A copy of the application, started in a working folder of its own that holds its settings,
// offered updates by league-sim, on Xvfb.
class UpdateScene {
 public:
  UpdateScene() : exe_(fs::canonical(dir_.path()) / "kov_driver_control"), work_(fs::canonical(dir_.path()) / "work") {
    fs::create_directory(work_);
    // A link is enough: an update renames the file and never writes into it.
    std::error_code ec;
    fs::create_hard_link(binaryPath("kov_driver_control"), exe_, ec);
    if (ec) fs::copy_file(binaryPath("kov_driver_control"), exe_);
    fs::create_directories(files_.path() / kChannel);
    sim_ = std::make_unique<LeagueSim>(LeagueSimOptions{{"--update-dir", files_.path().string()}});
    writeFile(work_ / "kov_driver_settings.json", R"({"leagueServer":")" + sim_->url() + R"("})");
  }
  ~UpdateScene() {
    app_.reset();
    for (pid_t pid : processesRunning(exe_)) ::kill(pid, SIGKILL);
  }

  const fs::path& exe() const { return exe_; }
  const fs::path& workDir() const { return work_; }
  const std::vector<std::string>& args() const { return args_; }
  fs::path channel() const { return files_.path() / kChannel; }
  const fs::path& releaseFolder() const { return files_.path(); }  // what league-sim serves
  LeagueSim& sim() { return *sim_; }
  void offer(const std::string& text) { writeFile(channel() / "latest.json", text); }
  std::string log() const { return readFile(work_ / "kov_driver_control.log"); }
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = 30s) const {
    return eventually([&] { return log().find(text) != std::string::npos; }, timeout);
  }

  // Starts the copy; the update page is up once its card has painted.
  void start() {
    const unsigned short port = freePort();
    std::vector<std::string> env = x_.clientEnvironment();
    env.push_back("XDG_DATA_HOME=" + (dir_.path() / "data").string());
    args_ = {"--port", std::to_string(port), "--shm-name", "kov-test-" + std::to_string(port)};
    app_ = std::make_unique<Process>(exe_, args_, work_, env);
  }
  bool waitForUpdatePage() {
    if (!eventually([&] { return (window_ = x_.findWindow("KOV Driver Control")) != 0; }, 30s)) return false;
    // The card's left padding, level with the window's middle: the page's surface colour.
    return eventually(
        [&] {
          Xvfb::Rect g = x_.geometry(window_);
          return x_.pixel(g.x + g.width / 2 - 258, g.y + g.height / 2) == "22,33,62";
        },
        30s);
  }
  // Presses the page's buttons from the keyboard: after a click on the card's empty padding
  // (which leaves nothing focused), Tab once reaches "Download & Install", twice "Skip for now".
  void press(int tabs) {
    Xvfb::Rect g = x_.geometry(window_);
    std::string keys;
    for (int i = 0; i < tabs; ++i) keys += " Tab";
    x_.run("xdotool windowfocus --sync " + std::to_string(window_) + " mousemove " +
           std::to_string(g.x + g.width / 2 - 258) + " " + std::to_string(g.y + g.height / 2) + " click 1 key --delay 100" +
           keys + " Return");
  }
  // How many pixels of the card's lower half (buttons and status line) show the danger colour
  // of a failure's status text.
  int dangerPixels() {
    Xvfb::Rect g = x_.geometry(window_);
    const std::string count =
        x_.run("import -window root -crop 540x240+" + std::to_string(g.x + g.width / 2 - 270) + "+" +
               std::to_string(g.y + g.height / 2) + " -depth 8 txt:- 2>/dev/null | grep -c '#F44336'");
    return std::atoi(count.c_str());
  }
  Process& app() { return *app_; }
  // The one process that runs the program file once the update is over (the watcher, which
  // ran from the .old file, has ended), other than `before`.
  pid_t runningAfter(pid_t before) {
    std::vector<pid_t> now;
    if (!eventually([&] { return (now = processesRunning(exe_)).size() == 1 && now.front() != before; }, 60s)) return 0;
    return now.front();
  }
  // Whether process `pid` runs with the command line and in the folder this one was started with.
  ::testing::AssertionResult startedAsTheDriverDid(pid_t pid) const {
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::string cmdline = exe_.string() + std::string(1, '\0');
    for (const std::string& a : args_) cmdline += a + std::string(1, '\0');
    if (fs::read_symlink(proc / "cwd") != work_) return ::testing::AssertionFailure() << "in " << fs::read_symlink(proc / "cwd");
    if (readFile(proc / "cmdline") != cmdline) return ::testing::AssertionFailure() << "with " << readFile(proc / "cmdline");
    return ::testing::AssertionSuccess();
  }
  bool leftNothing() const {
    for (const char* suffix : {".new", ".old", ".ready"})
      if (fs::exists(exe_.string() + suffix)) return false;
    return true;
  }

 private:
  Xvfb x_;
  TempDir dir_;
  TempDir files_;
  fs::path exe_;
  fs::path work_;
  std::vector<std::string> args_;
  std::unique_ptr<LeagueSim> sim_;
  std::unique_ptr<Process> app_;
  unsigned long window_ = 0;
};

// A program of this build as `dir`/kov_driver_control, without its debugging sections: a
// smaller download.
fs::path withoutDebugSections(const std::string& program, const fs::path& dir) {
  const fs::path out = dir / "kov_driver_control";
  const fs::path built = binaryPath(program);
  if (std::system(("objcopy --strip-debug '" + built.string() + "' '" + out.string() + "'").c_str()) != 0) {
    fs::remove(out);
    fs::copy_file(built, out);
  }
  return out;
}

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
  const fs::path next = withoutDebugSections("kov_driver_control_next", staging.path());
  const auto publish = [&](const std::string& channel, const fs::path& program) {
    const std::string command = std::string(KOV_SOURCE_DIR) + "/scripts/publish-channel '" +
                                scene.releaseFolder().string() + "' " + channel + " '" + program.string() +
                                "' 35 build-35 'Faster start' >/dev/null";
    return std::system(command.c_str()) == 0;
  };
  ASSERT_TRUE(publish(kChannel, next));
  const fs::path windowsNext = fs::path(KOV_BINARY_DIR) / "windows" / "kov_driver_control_next.exe";
  if (fs::exists(windowsNext)) {  // under the name the Windows program has
    fs::create_directory(staging.path() / "windows");
    fs::copy_file(windowsNext, staging.path() / "windows" / "kov_driver_control.exe");
    ASSERT_TRUE(publish("driver", staging.path() / "windows" / "kov_driver_control.exe"));
    const HttpResult windows = httpRequest(scene.sim().port(), http::verb::get, "/update/driver/latest.json");
    EXPECT_EQ(windows.status, 200);
    EXPECT_NE(windows.body.find(R"("file":"kov_driver_control.exe")"), std::string::npos) << windows.body;
  }
  const HttpResult own = httpRequest(scene.sim().port(), http::verb::get, "/update/" + kChannel + "/latest.json");
  ASSERT_EQ(own.status, 200);
  const std::string nextSha = sha256Hex(next);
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
