// The update from end to end under Xvfb: a copy of the application in its own folder is
// offered a build by league-sim, shows the update page in its control window, and the driver
// skips, meets a corrupt download, or installs and is restarted into the new file.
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
    fs::create_directories(files_.path() / "driver");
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
  fs::path channel() const { return files_.path() / "driver"; }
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

TEST(UpdateOnDisplay, ACorruptDownloadIsRefusedAndTheDriverMayStillSkip) {
  UpdateScene scene;
  const std::string served(200'000, 'x');
  writeFile(scene.channel() / "kov_driver_control", served);
  scene.offer(updateManifest(35, "kov_driver_control", std::string(64, 'a'), served.size()));
  const std::string running = sha256Hex(scene.exe());
  scene.start();
  ASSERT_TRUE(scene.waitForUpdatePage()) << scene.log() << scene.app().stderrText();
  const int before = scene.dangerPixels();
  scene.press(1);
  // "Update failed: checksum mismatch (download corrupt) — you can retry or skip." in red.
  EXPECT_TRUE(eventually([&] { return scene.dangerPixels() > before + 10; }, 30s));
  EXPECT_FALSE(fs::exists(scene.exe().string() + ".new"));
  EXPECT_FALSE(fs::exists(scene.exe().string() + ".old"));
  EXPECT_EQ(sha256Hex(scene.exe()), running);
  EXPECT_TRUE(scene.app().running());
  scene.press(2);  // both buttons work again
  EXPECT_TRUE(scene.waitForLog("local ws: client connected")) << scene.log();
}

TEST(UpdateOnDisplay, InstallingSwapsTheFilesAndRestartsIntoTheNewOne) {
  UpdateScene scene;
  // The new build: this program built as build 35, without its debugging sections (a smaller
  // download).
  const fs::path built = binaryPath("kov_driver_control_next");
  const fs::path next = scene.channel() / "kov_driver_control";
  if (std::system(("objcopy --strip-debug '" + built.string() + "' '" + next.string() + "'").c_str()) != 0) {
    fs::remove(next);
    fs::copy_file(built, next);
  }
  const std::string nextSha = sha256Hex(next);
  scene.offer(updateManifest(35, "kov_driver_control", nextSha, fs::file_size(next)));
  scene.start();
  ASSERT_TRUE(scene.waitForUpdatePage()) << scene.log() << scene.app().stderrText();
  const pid_t old = scene.app().pid();
  scene.press(1);
  // What the new process finds when it checks in turn: nothing newer than itself.
  scene.offer(updateManifest(35, "kov_driver_control", nextSha, fs::file_size(next)));

  EXPECT_EQ(scene.app().waitExit(120s), 0) << scene.app().stderrText();
  EXPECT_EQ(sha256Hex(scene.exe()), nextSha);
  EXPECT_FALSE(fs::exists(scene.exe().string() + ".new"));

  std::vector<pid_t> relaunched;
  ASSERT_TRUE(eventually([&] { return !(relaunched = processesRunning(scene.exe())).empty(); }, 10s));
  EXPECT_NE(relaunched.front(), old);
  const fs::path proc = "/proc/" + std::to_string(relaunched.front());
  // The driver's set-up goes on: the same command line, the same working folder.
  EXPECT_EQ(fs::read_symlink(proc / "cwd"), scene.workDir());
  std::string cmdline = scene.exe().string() + std::string(1, '\0');
  for (const std::string& a : scene.args()) cmdline += a + std::string(1, '\0');
  EXPECT_EQ(readFile(proc / "cmdline"), cmdline);
  // The new build runs: it starts its own log, finds its settings (the league that offered it
  // the update), knows itself as build 35 and removes the previous build, left as .old.
  ASSERT_TRUE(scene.waitForLog("updater: up to date (current 35, latest 35)", 60s)) << scene.log();
  const std::string log = scene.log();
  EXPECT_NE(log.substr(0, log.find('\n')).find(" KOV Driver Control starting\u2026"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(scene.exe().string() + ".old"));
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
