// The application's native windows on a private X server: the control window, the
// already-running box, the overlay window with its two modes, the driver's keys and the monitor
// he chose; and the overlay routes without a display.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include <boost/json.hpp>

#include "support/app.hpp"
#include "support/xvfb.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 720;

HttpResult post(unsigned short port, const std::string& target) { return httpRequest(port, http::verb::post, target); }

std::string percentEncoded(const std::string& text) {
  std::string encoded;
  for (unsigned char ch : text) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", ch);
    encoded += std::isalnum(ch) ? std::string(1, static_cast<char>(ch)) : std::string(buf);
  }
  return encoded;
}

TEST(WindowsHeadless, OverlayRoutesAnswerAndOpenOnlyOwnPages) {
  App app;
  const std::string own = "http://localhost:" + std::to_string(app.port());
  struct Case {
    std::string url;
    int status;
  } cases[] = {
      {"", 204},
      {own + "/overlay/?profile=race", 204},
      {"http://127.0.0.1:" + std::to_string(app.port()) + "/overlay/", 204},
      {"https://example.com/", 400},
      {"file:///etc/passwd", 400},
      {"javascript:alert(1)", 400},
      {own + "@example.com/", 400},           // the user-info trick: another host
      {own + "0/overlay/", 400},              // another port
      {"http://localhost:1/overlay/", 400},
  };
  // The overlay check shows its page through a route of its own, held to the same origin.
  for (const std::string route : {"/open-overlay-window", "/open-overlay-check"}) {
    for (const auto& c : cases) {
      std::string target = route;
      if (!c.url.empty()) target += "?url=" + percentEncoded(c.url);
      EXPECT_EQ(post(app.port(), target).status, c.status) << route << " " << c.url;
    }
  }
  EXPECT_EQ(post(app.port(), "/overlay-focus").status, 204);
  EXPECT_EQ(post(app.port(), "/overlay-unfocus").status, 204);
  // State-changing routes: POST only, and not from another site.
  EXPECT_EQ(app.get("/open-overlay-window").status, 405);
  EXPECT_EQ(httpRequest(app.port(), http::verb::post, "/overlay-focus", {}, {{"Origin", "http://evil.example"}}).status,
            403);
  // One line per answered request that would have touched a window: six opens, two edits.
  ASSERT_TRUE(app.waitForLog("overlay: no display available"));
  std::string log = app.log();
  std::size_t lines = 0;
  for (auto at = log.find("overlay: no display available"); at != std::string::npos;
       at = log.find("overlay: no display available", at + 1))
    ++lines;
  EXPECT_EQ(lines, 8u);
}

// The application with windows, in its own folder, on the given X server.
class WindowedApp {
 public:
  WindowedApp(const Xvfb& x, unsigned short port = freePort(), const TempDir* dir = nullptr)
      : port_(port), dir_(dir != nullptr ? dir->path() : ownDir_.path()) {
    process_ = std::make_unique<Process>(
        binaryPath("kov_driver_control"),
        std::vector<std::string>{"--port", std::to_string(port_), "--shm-name", "kov-test-" + std::to_string(port_),
                                 "--data-dir", (dir_ / "data").string()},
        dir_, x.clientEnvironment());
  }
  unsigned short port() const { return port_; }
  Process& process() { return *process_; }
  std::string log() const { return readFile(dir_ / "kov_driver_control.log"); }
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = 20s) const {
    return eventually([&] { return log().find(text) != std::string::npos; }, timeout);
  }

 private:
  unsigned short port_;
  TempDir ownDir_;
  std::filesystem::path dir_;
  std::unique_ptr<Process> process_;
};

unsigned long waitForWindow(const Xvfb& x, const std::string& title) {
  unsigned long id = 0;
  eventually([&] { return (id = x.findWindow(title)) != 0; }, 30s);
  return id;
}

// The game stands in: a full-screen red window over the control window.
std::unique_ptr<Process> redGame(const Xvfb& x) {
  return std::make_unique<Process>("/usr/bin/xmessage",
                                   std::vector<std::string>{"-bg", "red", "-geometry", "1280x720+0+0", " "},
                                   std::filesystem::temp_directory_path(), x.clientEnvironment());
}

bool endsWithLine(const std::string& log, const std::string& message) {
  const std::string tail = message + "\n";
  return log.size() >= tail.size() && log.compare(log.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(WindowsOnDisplay, ControlWindowOpensAtItsSizeAndClosingItEndsTheProcess) {
  Xvfb x;
  WindowedApp app(x);
  const unsigned long control = waitForWindow(x, "KOV Driver Control");
  ASSERT_NE(control, 0u) << app.process().stderrText();
  EXPECT_TRUE(eventually([&] {
    auto g = x.geometry(control);
    return g.width == 1200 && g.height == 800;
  }));
  x.close(control);
  EXPECT_EQ(app.process().waitExit(10s), 0);
  EXPECT_TRUE(endsWithLine(app.log(), "control window closed \u2014 exiting")) << app.log();
}

// The processes below `root` whose command name is `name`.
std::vector<pid_t> descendantsNamed(pid_t root, const std::string& name) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> comm;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string id = entry.path().filename().string();
    if (id.empty() || !std::isdigit(static_cast<unsigned char>(id[0]))) continue;
    const std::string stat = readFile(entry.path() / "stat");
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    const pid_t pid = std::stoi(id);
    parent[pid] = ppid;
    comm[pid] = stat.substr(open + 1, close - open - 1);
  }
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : parent) {
    if (comm[pid] != name) continue;
    for (pid_t up = ppid; up > 1; up = parent.count(up) ? parent[up] : 0)
      if (up == root) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

std::size_t countOf(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(WindowsOnDisplay, ControlPageIsLoadedAgainWhenItsWebProcessDies) {
  Xvfb x;
  WindowedApp app(x);
  ASSERT_TRUE(app.waitForLog("local ws: client connected (1 total)", 30s)) << app.log();
  std::vector<pid_t> web;
  ASSERT_TRUE(eventually([&] { return !(web = descendantsNamed(app.process().pid(), "WebKitWebProces")).empty(); }));
  for (pid_t pid : web) ::kill(pid, SIGKILL);
  EXPECT_TRUE(app.waitForLog("windows: the control page's web process crashed: reloading it")) << app.log();
  // The page is back: it connects to the application again.
  EXPECT_TRUE(eventually([&] { return countOf(app.log(), "local ws: client connected (1 total)") >= 2; }, 30s)) << app.log();
}

TEST(WindowsOnDisplay, SecondInstanceShowsTheBoxAndEndsWithOneAfterOk) {
  Xvfb x;
  App first;  // headless, holding the port
  TempDir shared;
  WindowedApp second(x, first.port(), &shared);
  const unsigned long box = waitForWindow(x, "Already Running");
  ASSERT_NE(box, 0u) << second.process().stderrText();
  EXPECT_TRUE(eventually([&] {
    return second.process().stderrText().find(
               "KOV Driver Control is already running.\n\nClick  \u2715 Quit  in the existing window, then launch "
               "again.") != std::string::npos;
  }));
  EXPECT_NE(x.run("xprop -id " + std::to_string(box) + " _NET_WM_WINDOW_TYPE").find("DIALOG"), std::string::npos);
  EXPECT_FALSE(second.process().waitExit(500ms).has_value()) << "the box must wait for the driver";
  x.run("xdotool windowfocus --sync " + std::to_string(box) + " key Return");
  EXPECT_EQ(second.process().waitExit(10s), 1);
  EXPECT_NE(second.log().find("listen failed (port " + std::to_string(first.port()) + " already in use)"),
            std::string::npos);
  EXPECT_EQ(first.get("/").status, 200) << "the first instance keeps serving";
}

// The overlay over a full-screen red window: see-through and click-through in normal mode, a
// dark veil that takes all input in edit mode, and back.
TEST(WindowsOnDisplay, OverlayCoversTheScreenAndSwitchesModes) {
  Xvfb x(Compositor::Xcompmgr, kScreenWidth, kScreenHeight);
  WindowedApp app(x);
  ASSERT_NE(waitForWindow(x, "KOV Driver Control"), 0u);
  auto game = redGame(x);
  ASSERT_TRUE(eventually([&] { return x.pixel(640, 200) == "255,0,0"; }));

  ASSERT_EQ(post(app.port(), "/open-overlay-window").status, 204);
  const unsigned long overlay = waitForWindow(x, "KOV Driver Overlay");
  ASSERT_NE(overlay, 0u);
  EXPECT_TRUE(app.waitForLog("overlay: screen 1280x720"));
  EXPECT_TRUE(eventually([&] { return x.geometry(overlay) == Xvfb::Rect{0, 0, kScreenWidth, kScreenHeight}; }));
  EXPECT_EQ(x.topmost(), overlay);
  EXPECT_NE(x.run("xprop -id " + std::to_string(overlay) + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE"),
            std::string::npos);
  // The mark a game-mode compositor looks for to draw the window over a full-screen game.
  EXPECT_NE(x.run("xprop -id " + std::to_string(overlay) + " GAMESCOPE_EXTERNAL_OVERLAY")
                .find("GAMESCOPE_EXTERNAL_OVERLAY(CARDINAL) = 1"),
            std::string::npos);
  EXPECT_TRUE(x.inputShape(overlay).empty());
  // Let the page load: the red window still shows where it paints nothing.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(x.pixel(640, 200), "255,0,0");

  const std::vector<Xvfb::Rect> whole{{0, 0, kScreenWidth, kScreenHeight}};
  // The window requests reach the X server when the toolkit next flushes, which can be just
  // after the answer: the checks wait for them.
  ASSERT_EQ(post(app.port(), "/overlay-focus").status, 204);
  EXPECT_TRUE(eventually([&] { return x.inputShape(overlay) == whole; }, 5s));
  EXPECT_TRUE(eventually([&] { return x.focused() == overlay; }, 5s));
  EXPECT_EQ(x.topmost(), overlay);
  // Black at 170/255 over red: 255 * 85 / 255.
  EXPECT_TRUE(eventually([&] { return x.pixel(640, 200) == "85,0,0"; }, 5s)) << x.pixel(640, 200);

  ASSERT_EQ(post(app.port(), "/overlay-unfocus").status, 204);
  EXPECT_TRUE(eventually([&] { return x.inputShape(overlay).empty(); }, 5s));
  EXPECT_TRUE(eventually([&] { return x.pixel(640, 200) == "255,0,0"; }, 5s)) << x.pixel(640, 200);

  // The overlay does not keep the process: closing the control window ends it.
  x.close(x.findWindow("KOV Driver Control"));
  EXPECT_EQ(app.process().waitExit(10s), 0);
  EXPECT_TRUE(endsWithLine(app.log(), "control window closed \u2014 exiting")) << app.log();
}

// A desktop whose primary monitor does not start at the desktop's origin (400 px in, 60 px
// down): the overlay, and edit mode's veil with it, cover that monitor and nothing else.
TEST(WindowsOnDisplay, OverlayCoversThePrimaryMonitorWhereverItStands) {
  Xvfb x(Compositor::Xcompmgr);
  x.run("xrandr --setmonitor '*right' 880/200x600/150+400+60 screen");
  ASSERT_NE(x.run("xrandr --listmonitors").find("*right 880/200x600/150+400+60"), std::string::npos);
  WindowedApp app(x);
  ASSERT_NE(waitForWindow(x, "KOV Driver Control"), 0u);
  ASSERT_EQ(post(app.port(), "/open-overlay-window").status, 204);
  const unsigned long overlay = waitForWindow(x, "KOV Driver Overlay");
  ASSERT_NE(overlay, 0u);
  EXPECT_TRUE(app.waitForLog("overlay: screen 880x600"));
  const Xvfb::Rect monitor{400, 60, 880, 600};
  EXPECT_TRUE(eventually([&] { return x.geometry(overlay) == monitor; })) << x.geometry(overlay).x;

  ASSERT_EQ(post(app.port(), "/overlay-focus").status, 204);
  const unsigned long veil = waitForWindow(x, "KOV Driver Veil");
  ASSERT_NE(veil, 0u);
  EXPECT_TRUE(eventually([&] { return x.geometry(veil) == monitor; })) << x.geometry(veil).x;
}

TEST(WindowsOnDisplay, EditModeFollowsTheNewestOverlayWindow) {
  Xvfb x(Compositor::Xcompmgr);
  WindowedApp app(x);
  ASSERT_NE(waitForWindow(x, "KOV Driver Control"), 0u);
  auto overlays = [&] {
    std::istringstream ids(x.run("xdotool search --onlyvisible --name '^KOV Driver Overlay$'"));
    std::vector<unsigned long> out;
    for (unsigned long id; ids >> id;) out.push_back(id);
    return out;
  };
  ASSERT_EQ(post(app.port(), "/open-overlay-window").status, 204);
  ASSERT_TRUE(eventually([&] { return overlays().size() == 1; }, 30s));
  const unsigned long older = overlays()[0];
  ASSERT_EQ(post(app.port(), "/open-overlay-window").status, 204);
  ASSERT_TRUE(eventually([&] { return overlays().size() == 2; }, 30s));
  const unsigned long newer = overlays()[0] == older ? overlays()[1] : overlays()[0];

  ASSERT_EQ(post(app.port(), "/overlay-focus").status, 204);
  EXPECT_FALSE(x.inputShape(newer).empty());
  EXPECT_TRUE(x.inputShape(older).empty());
  ASSERT_EQ(post(app.port(), "/overlay-unfocus").status, 204);

  // An older window closing leaves the newest in reach of edit mode.
  x.close(older);
  ASSERT_TRUE(eventually([&] { return overlays().size() == 1; }));
  ASSERT_TRUE(app.waitForLog("overlay: driver overlay window closed"));
  ASSERT_EQ(post(app.port(), "/overlay-focus").status, 204);
  EXPECT_FALSE(x.inputShape(newer).empty());

  // Once the newest has closed, edit mode has no window to act on.
  x.close(newer);
  ASSERT_TRUE(eventually([&] { return overlays().empty(); }));
  EXPECT_EQ(post(app.port(), "/overlay-focus").status, 204);
  EXPECT_TRUE(app.process().running());
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// What the diagnostics say of the desktop: compositing (null without windows) and the check.
struct DisplayReport {
  boost::json::value compositing;
  std::string check;  // the text of the check that names compositing, empty when there is none
  bool checkOk = false;
};
DisplayReport displayReport(unsigned short port) {
  HttpResult r = httpRequest(port, http::verb::get, "/diagnostics");
  const boost::json::object d = boost::json::parse(r.body).as_object();
  DisplayReport report;
  report.compositing = d.at("display").at("compositing");
  for (const auto& c : d.at("checks").as_array()) {
    const std::string text(c.at("text").as_string());
    if (text.find("composite") == std::string::npos) continue;
    report.check = text;
    report.checkOk = c.at("ok").as_bool();
  }
  return report;
}

// Without a compositing manager the X server draws a see-through window's unpainted pixels
// black, over the game. The overlay window stays hidden then, and the log and the diagnostics say
// why and what to do; it shows when a compositor starts, and hides again when the compositor
// stops while it is open (as KWin's does for a full-screen game).
TEST(WindowsOnDisplay, OverlayShowsOnlyWhileTheDesktopComposites) {
  Xvfb x(Compositor::Off, kScreenWidth, kScreenHeight);
  WindowedApp app(x);
  ASSERT_NE(waitForWindow(x, "KOV Driver Control"), 0u);
  auto game = redGame(x);
  ASSERT_TRUE(eventually([&] { return x.pixel(640, 200) == "255,0,0"; }));
  const std::string advice = "KDE: turn off \"Allow applications to block compositing\"";

  DisplayReport off = displayReport(app.port());
  EXPECT_EQ(off.compositing, boost::json::value(false));
  EXPECT_FALSE(off.checkOk);
  EXPECT_NE(off.check.find(advice), std::string::npos) << off.check;
  EXPECT_NE(off.check.find("run a compositor such as picom"), std::string::npos) << off.check;

  ASSERT_EQ(post(app.port(), "/open-overlay-window").status, 204);
  ASSERT_TRUE(app.waitForLog("overlay: no compositing manager: ")) << app.log();
  EXPECT_NE(app.log().find(advice), std::string::npos);
  ASSERT_EQ(post(app.port(), "/overlay-focus").status, 204);  // edit mode while hidden: no veil either
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(x.findWindow("KOV Driver Overlay"), 0u);
  EXPECT_EQ(x.findWindow("KOV Driver Veil"), 0u);
  EXPECT_EQ(x.pixel(640, 200), "255,0,0") << "the game is covered";
  ASSERT_EQ(post(app.port(), "/overlay-unfocus").status, 204);

  x.startCompositor(Compositor::Xcompmgr);
  const unsigned long overlay = waitForWindow(x, "KOV Driver Overlay");
  ASSERT_NE(overlay, 0u) << app.log();
  EXPECT_TRUE(app.waitForLog("overlay: compositing is back"));
  EXPECT_TRUE(eventually([&] { return x.geometry(overlay) == Xvfb::Rect{0, 0, kScreenWidth, kScreenHeight}; }));
  EXPECT_TRUE(x.inputShape(overlay).empty()) << "back in normal mode: input passes through";
  EXPECT_EQ(x.topmost(), overlay);
  EXPECT_TRUE(eventually([&] { return x.pixel(640, 200) == "255,0,0"; }, 5s)) << x.pixel(640, 200);
  DisplayReport on = displayReport(app.port());
  EXPECT_EQ(on.compositing, boost::json::value(true));
  EXPECT_TRUE(on.checkOk) << on.check;

  x.stopCompositor();
  EXPECT_TRUE(eventually([&] { return x.findWindow("KOV Driver Overlay") == 0; }, 5s));
  EXPECT_TRUE(eventually([&] { return x.pixel(640, 200) == "255,0,0"; }, 5s)) << x.pixel(640, 200);
  EXPECT_EQ(displayReport(app.port()).compositing, boost::json::value(false));
  // Once each time the overlay went hidden, never once per window or per request.
  EXPECT_TRUE(eventually([&] { return occurrences(app.log(), "overlay: no compositing manager: ") == 2; }))
      << app.log();
  EXPECT_TRUE(app.process().running());
}

HttpResult setDesktop(unsigned short port, const std::string& body) {
  return httpRequest(port, http::verb::post, "/overlay-desktop", body);
}
std::string keyState(const HttpResult& r, const char* which) {
  return std::string(boost::json::parse(r.body).at(which).at("state").as_string());
}

// Without windows the settings are kept all the same (the next run with windows uses them), and
// each key set is unavailable; what does not read is refused with its reason.
TEST(WindowsHeadless, DesktopSettingsAreKeptAndTheKeysUnavailable) {
  App app;
  HttpResult first = httpRequest(app.port(), http::verb::get, "/overlay-desktop");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body,
            R"({"showHideKey":{"key":"","state":"none"},"showHideButton":null,"editKey":{"key":"","state":"none"},)"
            R"("editButton":null,"repeatKey":{"key":"","state":"none"},"repeatButton":null,)"
            R"("silenceKey":{"key":"","state":"none"},"silenceButton":null,"controllers":[],"capturing":null,)"
            R"("monitor":null,"monitors":[],"windowSystem":null})");

  HttpResult set = setDesktop(app.port(), R"({"showHideKey":"shift+ctrl+f9",)"
                                          R"("monitor":{"name":"HDMI-1","x":1920,"y":0,"width":2560,"height":1440}})");
  ASSERT_EQ(set.status, 200) << set.body;
  const boost::json::value d = boost::json::parse(set.body);
  EXPECT_EQ(d.at("showHideKey").at("key"), "Ctrl+Shift+F9");
  EXPECT_EQ(d.at("showHideKey").at("state"), "unavailable");
  EXPECT_EQ(d.at("editKey").at("state"), "none");
  EXPECT_EQ(d.at("monitor").at("connected"), false);
  EXPECT_TRUE(eventually([&] {
    const std::string file = readFile(app.dir() / "kov_driver_overlay_settings.json");
    return file.find(R"("kov_desktop":{)") != std::string::npos &&
           file.find(R"("hotkey_edit":"","hotkey_repeat":"","hotkey_show_hide":"Ctrl+Shift+F9",)") != std::string::npos;
  })) << readFile(app.dir() / "kov_driver_overlay_settings.json");

  HttpResult bare = setDesktop(app.port(), R"({"editKey":"Q"})");
  EXPECT_EQ(bare.status, 400);
  EXPECT_NE(bare.body.find("needs Ctrl, Alt, Shift or Super"), std::string::npos) << bare.body;
  EXPECT_EQ(setDesktop(app.port(), R"({"editKey":"Ctrl+Shift+F9"})").status, 400) << "one key for two actions";
  EXPECT_EQ(httpRequest(app.port(), http::verb::post, "/overlay-desktop", R"({"editKey":"F8"})",
                        {{"Origin", "http://evil.example"}}).status, 403);
  EXPECT_EQ(httpRequest(app.port(), http::verb::put, "/overlay-desktop", "{}").status, 405);
  EXPECT_EQ(keyState(httpRequest(app.port(), http::verb::get, "/overlay-desktop"), "editKey"), "none");
}

// The driver's keys, wherever the focus is: the show key opens the overlay when none is open,
// then hides and shows it, one change per press however long the key is held; the edit key
// switches edit mode as the control page's button does, and tells the pages. Caps Lock on or off
// makes no difference.
TEST(WindowsOnDisplay, KeysShowHideTheOverlayAndSwitchEditMode) {
  Xvfb x(Compositor::Xcompmgr, kScreenWidth, kScreenHeight);
  WindowedApp app(x);
  ASSERT_NE(waitForWindow(x, "KOV Driver Control"), 0u);
  HttpResult set = setDesktop(app.port(), R"({"showHideKey":"Ctrl+Shift+F9","editKey":"Ctrl+Shift+F10"})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(keyState(set, "showHideKey"), "registered");
  EXPECT_EQ(keyState(set, "editKey"), "registered");
  auto shown = [&] { return x.findWindow("KOV Driver Overlay") != 0; };

  x.run("xdotool key ctrl+shift+F9");
  const unsigned long overlay = waitForWindow(x, "KOV Driver Overlay");
  ASSERT_NE(overlay, 0u) << app.log();
  EXPECT_TRUE(app.waitForLog("overlay: screen 1280x720"));

  x.run("xdotool key ctrl+shift+F9");
  EXPECT_TRUE(eventually([&] { return !shown(); }, 5s));
  x.run("xdotool keydown ctrl+shift+F9 sleep 1.2 keyup ctrl+shift+F9");  // held past the repeat delay
  EXPECT_TRUE(eventually(shown, 5s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(shown());
  EXPECT_EQ(occurrences(app.log(), "overlay: hidden by the driver's key"), 1u) << app.log();
  EXPECT_EQ(occurrences(app.log(), "overlay: shown by the driver's key"), 1u) << app.log();

  WsClient page(app.port());
  const std::vector<Xvfb::Rect> whole{{0, 0, kScreenWidth, kScreenHeight}};
  x.run("xdotool key Caps_Lock key ctrl+shift+F10 key Caps_Lock");
  EXPECT_TRUE(eventually([&] { return x.inputShape(overlay) == whole; }, 5s));
  EXPECT_NE(waitForWindow(x, "KOV Driver Veil"), 0u);
  auto edit = [&](bool active) {
    const std::string want = std::string(R"({"type":"overlay_edit","data":{"active":)") + (active ? "true" : "false") + "}}";
    for (auto m = page.read(); m; m = page.read())
      if (*m == want) return true;
    return false;
  };
  EXPECT_TRUE(edit(true));
  x.run("xdotool key ctrl+shift+F10");
  EXPECT_TRUE(eventually([&] { return x.inputShape(overlay).empty(); }, 5s));
  EXPECT_TRUE(edit(false));

  // Hidden in edit mode, it comes back in normal mode, and the pages hear that edit mode is over.
  x.run("xdotool key ctrl+shift+F10");
  ASSERT_TRUE(eventually([&] { return x.inputShape(overlay) == whole; }, 5s));
  ASSERT_TRUE(edit(true));
  x.run("xdotool key ctrl+shift+F9");
  ASSERT_TRUE(eventually([&] { return !shown(); }, 5s));
  x.run("xdotool key ctrl+shift+F9");
  ASSERT_TRUE(eventually(shown, 5s));
  EXPECT_TRUE(edit(false));
  EXPECT_TRUE(eventually([&] { return x.inputShape(overlay).empty(); }, 5s));
  EXPECT_EQ(x.findWindow("KOV Driver Veil"), 0u);

  // The edit key leaves a hidden overlay alone: no edit mode, then or once it shows again.
  x.run("xdotool key ctrl+shift+F9");
  ASSERT_TRUE(eventually([&] { return !shown(); }, 5s));
  x.run("xdotool key ctrl+shift+F10");
  EXPECT_TRUE(app.waitForLog("overlay: the edit key does nothing while the overlay is hidden")) << app.log();
  x.run("xdotool key ctrl+shift+F9");
  ASSERT_TRUE(eventually(shown, 5s));
  EXPECT_FALSE(edit(true)) << "the pages were told of edit mode";
  EXPECT_TRUE(x.inputShape(overlay).empty());
  EXPECT_EQ(x.findWindow("KOV Driver Veil"), 0u);
  EXPECT_TRUE(app.process().running());
}

// "Check overlay" shows its page in the overlay window the driver has, out of edit mode, and
// opens one only when none is open: going back never leaves two overlays or a veil.
TEST(WindowsOnDisplay, TheOverlayCheckTakesTheOpenOverlayWindowOutOfEditMode) {
  Xvfb x(Compositor::Xcompmgr, kScreenWidth, kScreenHeight);
  WindowedApp app(x);
  ASSERT_NE(waitForWindow(x, "KOV Driver Control"), 0u);
  auto overlays = [&] {
    std::istringstream ids(x.run("xdotool search --onlyvisible --name '^KOV Driver Overlay$'"));
    std::size_t n = 0;
    for (unsigned long id; ids >> id;) ++n;
    return n;
  };
  const std::string own = "http://localhost:" + std::to_string(app.port());
  const std::string check =
      "/open-overlay-check?url=" + percentEncoded(own + "/overlay-check/?back=" + percentEncoded(own + "/overlay/"));
  const std::string pink = "255,45,149";  // the check page's frame along the window's edges

  ASSERT_EQ(post(app.port(), "/open-overlay-window").status, 204);
  const unsigned long overlay = waitForWindow(x, "KOV Driver Overlay");
  ASSERT_NE(overlay, 0u);
  ASSERT_EQ(post(app.port(), "/overlay-focus").status, 204);
  ASSERT_TRUE(eventually([&] { return !x.inputShape(overlay).empty(); }, 5s));
  WsClient page(app.port());

  ASSERT_EQ(post(app.port(), check).status, 204);
  EXPECT_TRUE(eventually([&] { return x.pixel(3, 360) == pink; }, 30s)) << x.pixel(3, 360);
  EXPECT_EQ(overlays(), 1u);
  EXPECT_TRUE(x.inputShape(overlay).empty());
  EXPECT_EQ(x.findWindow("KOV Driver Veil"), 0u);
  bool told = false;
  for (auto m = page.read(); m && !told; m = page.read()) told = *m == R"({"type":"overlay_edit","data":{"active":false}})";
  EXPECT_TRUE(told) << "the pages still think they edit";

  x.close(overlay);
  ASSERT_TRUE(eventually([&] { return overlays() == 0; }));
  ASSERT_EQ(post(app.port(), check).status, 204);
  EXPECT_TRUE(eventually([&] { return x.pixel(3, 360) == pink; }, 30s)) << x.pixel(3, 360);
  EXPECT_EQ(overlays(), 1u);
}

// A key another program holds is reported, not silently ignored, and the other key is ours all
// the same; once that program lets go, asking again makes it ours. The keys stored by an earlier
// run are taken at start.
TEST(WindowsOnDisplay, AKeyHeldByAnotherProgramIsReported) {
  Xvfb x(Compositor::Xcompmgr, kScreenWidth, kScreenHeight);
  KeyHolder other(x.display(), "F9", 0x4 | 0x1);  // ControlMask | ShiftMask
  TempDir dir;
  writeFile(dir.path() / "kov_driver_overlay_settings.json",
            R"({"kov_desktop":{"hotkey_edit":"Ctrl+Shift+F10","hotkey_show_hide":"Ctrl+Shift+F9"}})");
  WindowedApp app(x, freePort(), &dir);
  ASSERT_NE(waitForWindow(x, "KOV Driver Control"), 0u);
  HttpResult now;
  EXPECT_TRUE(eventually([&] {
    now = httpRequest(app.port(), http::verb::get, "/overlay-desktop");
    return keyState(now, "showHideKey") != "unavailable";
  })) << now.body;
  EXPECT_EQ(keyState(now, "showHideKey"), "taken") << now.body;
  EXPECT_EQ(keyState(now, "editKey"), "registered") << now.body;
  EXPECT_TRUE(app.waitForLog("hotkey: Ctrl+Shift+F9 is held by another program"));

  other.release();
  HttpResult again = setDesktop(app.port(), R"({"showHideKey":"Ctrl+Shift+F9"})");
  ASSERT_EQ(again.status, 200);
  EXPECT_EQ(keyState(again, "showHideKey"), "registered") << again.body;
  x.run("xdotool key ctrl+shift+F9");
  EXPECT_NE(waitForWindow(x, "KOV Driver Overlay"), 0u) << app.log();
}

// The overlay covers the monitor the driver chose: found by its name wherever it stands, or by
// its place when the name changed; followed when it moves; and while it is not connected, the
// primary monitor, with a line in the log. Xvfb has one output, so GDK sees one monitor at a
// time: xrandr moves it about, and a change of the screen's DPI makes the server announce each
// change, as a monitor plugged in or out does (Xvfb announces no change of monitors alone).
TEST(WindowsOnDisplay, OverlayCoversTheChosenMonitorAndFallsBackToThePrimary) {
  Xvfb x(Compositor::Xcompmgr, kScreenWidth, kScreenHeight);
  x.run("xrandr --setmonitor '*side' 880/200x600/150+400+60 screen");
  int dpi = 96;
  // The server takes a monitor's output only from a monitor that is gone.
  auto setMonitor = [&](const std::string& geometry) {
    x.run("xrandr --delmonitor side");
    if (!geometry.empty()) x.run("xrandr --setmonitor '*side' " + geometry + " screen");
    x.run("xrandr --dpi " + std::to_string(dpi = dpi == 96 ? 97 : 96));
  };
  WindowedApp app(x);
  ASSERT_NE(waitForWindow(x, "KOV Driver Control"), 0u);
  HttpResult listed = httpRequest(app.port(), http::verb::get, "/overlay-desktop");
  EXPECT_NE(listed.body.find(R"("monitors":[{"name":"screen","x":400,"y":60,"width":880,"height":600,"scale":1,"primary":true}])"),
            std::string::npos) << listed.body;

  ASSERT_EQ(setDesktop(app.port(), R"({"monitor":{"name":"screen","x":400,"y":60,"width":880,"height":600}})").status, 200);
  ASSERT_EQ(post(app.port(), "/open-overlay-window").status, 204);
  const unsigned long overlay = waitForWindow(x, "KOV Driver Overlay");
  ASSERT_NE(overlay, 0u);
  EXPECT_TRUE(eventually([&] { return x.geometry(overlay) == Xvfb::Rect{400, 60, 880, 600}; })) << x.geometry(overlay).x;

  // Moved and resized: found again by its name.
  setMonitor("640/170x480/130+0+0");
  EXPECT_TRUE(eventually([&] { return x.geometry(overlay) == Xvfb::Rect{0, 0, 640, 480}; })) << x.geometry(overlay).x;

  // A monitor by another name that is not there: the primary, and the log says so.
  HttpResult gone = setDesktop(app.port(), R"({"monitor":{"name":"DP-2","x":640,"y":240,"width":640,"height":480}})");
  ASSERT_EQ(gone.status, 200);
  EXPECT_EQ(boost::json::parse(gone.body).at("monitor").at("connected"), false) << gone.body;
  EXPECT_TRUE(app.waitForLog("overlay: the chosen monitor \"DP-2\" is not connected: the overlay covers the primary monitor"));
  EXPECT_EQ(x.geometry(overlay), (Xvfb::Rect{0, 0, 640, 480}));

  // A monitor comes where it stood (its name changed with the cable): the overlay goes there.
  setMonitor("640/170x480/130+640+240");
  EXPECT_TRUE(eventually([&] { return x.geometry(overlay) == Xvfb::Rect{640, 240, 640, 480}; })) << x.geometry(overlay).x;
  EXPECT_EQ(boost::json::parse(httpRequest(app.port(), http::verb::get, "/overlay-desktop").body).at("monitor").at("connected"),
            true);
  // And goes away while the overlay is open: back to the primary, the whole screen now.
  const std::size_t said = occurrences(app.log(), "the chosen monitor \"DP-2\" is not connected");
  setMonitor("");
  EXPECT_TRUE(eventually([&] { return x.geometry(overlay) == Xvfb::Rect{0, 0, kScreenWidth, kScreenHeight}; }))
      << x.geometry(overlay).x;
  EXPECT_GT(occurrences(app.log(), "the chosen monitor \"DP-2\" is not connected"), said) << app.log();
}

}  // namespace
}  // namespace kov::test
