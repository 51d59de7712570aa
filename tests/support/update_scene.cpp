/*
 * Stages a self-update from start to finish: a program file, a league-sim that serves a release
 * folder, and a virtual display on which the update page is watched and operated. dir_ holds the
 * working folder, the program's data and, unless an installed path is given, the program; files_
 * is what league-sim serves. Call start() first, then waitForUpdatePage(), which finds the window
 * that press() and dangerPixels() use. Processes are recognised by the path behind their /proc exe
 * link, so a relaunched program is found and killed too.
 */
#include "support/update_scene.hpp"

#include <signal.h>

#include <cstdlib>

#include "support/net.hpp"

namespace kov::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<pid_t> processesRunning(const fs::path& exe) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // The link cannot be read when the process has just ended or belongs to another user; such
    // entries are passed over.
    if (fs::read_symlink(entry.path() / "exe", ec) == exe && !ec) out.push_back(std::stoi(name));
  }
  return out;
}

UpdateScene::UpdateScene() : UpdateScene(fs::path()) {}

// The kernel reports resolved paths in /proc, so the temporary folder is made canonical before
// exe_ and work_ are compared with them. An installed path is taken as given and must already be
// resolved.
UpdateScene::UpdateScene(fs::path installed)
    : exe_(installed.empty() ? fs::canonical(dir_.path()) / "kov_driver_control" : std::move(installed)),
      work_(fs::canonical(dir_.path()) / "work") {
  fs::create_directory(work_);
  if (!fs::exists(exe_)) {
    // A link is enough: an update renames the file and never writes into it.
    std::error_code ec;
    // Hard links cannot cross file systems; the copy below covers that case.
    fs::create_hard_link(binaryPath("kov_driver_control"), exe_, ec);
    if (ec) fs::copy_file(binaryPath("kov_driver_control"), exe_);
  }
  // offer() writes into this folder, and writeFile() does not create one.
  fs::create_directories(files_.path() / kLinuxChannel);
  sim_ = std::make_unique<LeagueSim>(LeagueSimOptions{{"--update-dir", files_.path().string()}});
  // Needs the running simulator's address, hence after sim_; the pieces join to
  // {"leagueServer":"<url>"}.
  writeFile(work_ / "kov_driver_settings.json", R"({"leagueServer":")" + sim_->url() + R"("})");
}

UpdateScene::~UpdateScene() {
  // Ends the test's own child first, then whatever still runs from the program file.
  app_.reset();
  for (pid_t pid : processesRunning(exe_)) ::kill(pid, SIGKILL);
}

bool UpdateScene::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  return eventually([&] { return log().find(text) != std::string::npos; }, timeout);
}

bool UpdateScene::publish(const std::string& channel, const fs::path& program) const {
  const std::string command = std::string(KOV_SOURCE_DIR) + "/scripts/publish-channel '" + releaseFolder().string() +
                              "' " + channel + " '" + program.string() + "' 35 build-35 'Faster start' >/dev/null";
  return std::system(command.c_str()) == 0;
}

fs::path withoutDebugSections(const std::string& program, const fs::path& dir) {
  const fs::path out = dir / "kov_driver_control";
  const fs::path built = binaryPath(program);
  if (std::system(("objcopy --strip-debug '" + built.string() + "' '" + out.string() + "'").c_str()) != 0) {
    // A failed objcopy may leave a partial file, and copy_file() refuses a target that exists.
    fs::remove(out);
    fs::copy_file(built, out);
  }
  return out;
}

std::string UpdateScene::publishNextBuild(const fs::path& staging) const {
  const fs::path next = withoutDebugSections("kov_driver_control_next", staging);
  return publish(kLinuxChannel, next) ? sha256Hex(next) : std::string();
}

void UpdateScene::start() {
  const unsigned short port = freePort();
  std::vector<std::string> env = x_.clientEnvironment();
  env.push_back("XDG_DATA_HOME=" + (dir_.path() / "data").string());
  // The port also ends the shared memory name, so scenes on different ports use different names.
  // args_ is kept for startedAsTheDriverDid().
  args_ = {"--port", std::to_string(port), "--shm-name", "kov-test-" + std::to_string(port)};
  app_ = std::make_unique<Process>(exe_, args_, work_, env);
}

bool UpdateScene::waitForUpdatePage() {
  // The assignment inside the condition keeps the window's id for later calls; 0 means not found
  // yet.
  if (!eventually([&] { return (window_ = x_.findWindow("KOV Driver Control")) != 0; }, 30s)) return false;
  // The card's left padding, level with the window's middle: the page's surface colour.
  return eventually(
      [&] {
        Xvfb::Rect g = x_.geometry(window_);
        return x_.pixel(g.x + g.width / 2 - 258, g.y + g.height / 2) == "22,33,62";
      },
      30s);
}

void UpdateScene::press(int tabs) {
  Xvfb::Rect g = x_.geometry(window_);
  std::string keys;
  for (int i = 0; i < tabs; ++i) keys += " Tab";
  // The window gets the focus first because the keys go to whichever window has it; press(2) sends
  // Tab Tab Return.
  x_.run("xdotool windowfocus --sync " + std::to_string(window_) + " mousemove " +
         std::to_string(g.x + g.width / 2 - 258) + " " + std::to_string(g.y + g.height / 2) + " click 1 key --delay 100" +
         keys + " Return");
}

int UpdateScene::dangerPixels() {
  Xvfb::Rect g = x_.geometry(window_);
  // ImageMagick's txt: output has a line for each pixel, so grep's line count is the pixel count.
  // For a window 1280 wide at x = 0 the crop starts at 370, and the point used by press() lies at
  // 382, 12 pixels inside it.
  const std::string count =
      x_.run("import -window root -crop 540x240+" + std::to_string(g.x + g.width / 2 - 270) + "+" +
             std::to_string(g.y + g.height / 2) + " -depth 8 txt:- 2>/dev/null | grep -c '#F44336'");
  return std::atoi(count.c_str());
}

pid_t UpdateScene::runningAfter(pid_t before) {
  std::vector<pid_t> now;
  // During the change-over there may be no such process or two, so exactly one new pid is awaited;
  // 0 means that never came within 60 s.
  if (!eventually([&] { return (now = processesRunning(exe_)).size() == 1 && now.front() != before; }, 60s)) return 0;
  return now.front();
}

::testing::AssertionResult UpdateScene::startedAsTheDriverDid(pid_t pid) const {
  const fs::path proc = "/proc/" + std::to_string(pid);
  // /proc ends each argument with a NUL byte; appending the literal "\0" would add nothing, hence
  // the one-character string.
  std::string cmdline = exe_.string() + std::string(1, '\0');
  for (const std::string& a : args_) cmdline += a + std::string(1, '\0');
  if (fs::read_symlink(proc / "cwd") != work_) return ::testing::AssertionFailure() << "in " << fs::read_symlink(proc / "cwd");
  if (readFile(proc / "cmdline") != cmdline) return ::testing::AssertionFailure() << "with " << readFile(proc / "cmdline");
  return ::testing::AssertionSuccess();
}

bool UpdateScene::leftNothing() const {
  for (const char* suffix : {".new", ".old", ".ready"})
    if (fs::exists(exe_.string() + suffix)) return false;
  return true;
}

}  // namespace kov::test
