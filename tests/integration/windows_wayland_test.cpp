// The windows on a Wayland desktop. Wayland gives a window no global position and no
// keep-above, so the application draws through XWayland whenever the desktop offers it; the
// driver's keys are the X server's there, and a session without X has none.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/app.hpp"
#include "support/weston.hpp"
#include "support/xvfb.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

// The application with windows, in `dir`, on the desktop that `env` names.
Process startApp(const TempDir& dir, unsigned short port, std::vector<std::string> env) {
  return Process(binaryPath("kov_driver_control"),
                 {"--port", std::to_string(port), "--shm-name", "kov-test-" + std::to_string(port), "--data-dir",
                  (dir.path() / "data").string()},
                 dir.path(), std::move(env));
}

// Under GTK's Wayland back-end neither window would exist on the X display.
TEST(WindowsOnWayland, ControlAndOverlayWindowsAreXWaylandWindows) {
  Weston desktop;
  TempDir dir;
  const unsigned short port = freePort();
  Process app = startApp(dir, port, desktop.clientEnvironment());
  unsigned long control = 0;
  ASSERT_TRUE(eventually([&] { return (control = findWindowOn(desktop.xDisplay(), "KOV Driver Control")) != 0; }, 30s))
      << "no control window on XWayland: " << app.stderrText() << readFile(dir.path() / "kov_driver_control.log");

  ASSERT_EQ(httpRequest(port, http::verb::post, "/open-overlay-window").status, 204);
  unsigned long overlay = 0;
  ASSERT_TRUE(eventually([&] { return (overlay = findWindowOn(desktop.xDisplay(), "KOV Driver Overlay")) != 0; }, 30s))
      << app.stderrText();
  // Sized to the desktop's screen. Where it lands and whether it stays above are the window
  // manager's to grant: weston's keeps neither, GNOME's and KDE's honour both for X11 windows.
  EXPECT_TRUE(eventually([&] { return readFile(dir.path() / "kov_driver_control.log").find("overlay: screen 1280x720") != std::string::npos; }));
  EXPECT_EQ(httpRequest(port, http::verb::post, "/shutdown").status, 200);
  EXPECT_EQ(app.waitExit(10s), std::optional<int>(0));
}

std::string desktopAnswer(unsigned short port, const std::string& body) {
  return httpRequest(port, http::verb::post, "/overlay-desktop", body).body;
}

// Keys pressed on XWayland reach the application's grab, as those pressed in a game under
// Proton, which draws through XWayland too.
TEST(WindowsOnWayland, UnderXWaylandTheKeysAreOurs) {
  Weston desktop;
  TempDir dir;
  const unsigned short port = freePort();
  Process app = startApp(dir, port, desktop.clientEnvironment());
  ASSERT_TRUE(eventually([&] { return findWindowOn(desktop.xDisplay(), "KOV Driver Control") != 0; }, 30s))
      << app.stderrText();
  const boost::json::value d = boost::json::parse(desktopAnswer(port, R"({"showHideKey":"Ctrl+Shift+F9"})"));
  EXPECT_EQ(d.at("showHideKey").at("state"), "registered") << d;
  runOnDisplay(desktop.xDisplay(), "xdotool key ctrl+shift+F9");
  EXPECT_TRUE(eventually([&] { return findWindowOn(desktop.xDisplay(), "KOV Driver Overlay") != 0; }, 30s))
      << readFile(dir.path() / "kov_driver_control.log");
  EXPECT_EQ(httpRequest(port, http::verb::post, "/shutdown").status, 200);
  EXPECT_EQ(app.waitExit(10s), std::optional<int>(0));
}

// A Wayland session without X gives no program keys of its own while another has the focus:
// each key set is unavailable, and the page learns that the desktop is Wayland's, to say why.
TEST(WindowsOnWayland, WithoutXTheKeysAreUnavailable) {
  Weston desktop;
  TempDir dir;
  const unsigned short port = freePort();
  std::vector<std::string> env;
  for (const std::string& e : desktop.clientEnvironment())
    if (e.rfind("DISPLAY=", 0) != 0) env.push_back(e);
  env.push_back("DISPLAY=");
  Process app = startApp(dir, port, env);
  std::string answer;
  ASSERT_TRUE(eventually([&] {
    try {
      answer = desktopAnswer(port, R"({"showHideKey":"Ctrl+Shift+F9","editKey":"F8"})");
    } catch (const std::exception&) {
      return false;  // not listening yet
    }
    return answer.find(R"("windowSystem":"wayland")") != std::string::npos;
  }, 30s)) << answer << app.stderrText();
  const boost::json::value d = boost::json::parse(answer);
  EXPECT_EQ(d.at("showHideKey").at("state"), "unavailable") << d;
  EXPECT_EQ(d.at("editKey").at("state"), "unavailable") << d;
  EXPECT_EQ(findWindowOn(desktop.xDisplay(), "KOV Driver Control"), 0u) << "drawn by Wayland, not XWayland";
  EXPECT_EQ(httpRequest(port, http::verb::post, "/shutdown").status, 200);
  EXPECT_EQ(app.waitExit(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace kov::test
