// The windows on a Wayland desktop. Wayland gives a window no global position and no
// keep-above, so the application draws through XWayland whenever the desktop offers it.
#include <gtest/gtest.h>

#include "support/app.hpp"
#include "support/weston.hpp"
#include "support/xvfb.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

// Under GTK's Wayland back-end neither window would exist on the X display.
TEST(WindowsOnWayland, ControlAndOverlayWindowsAreXWaylandWindows) {
  Weston desktop;
  TempDir dir;
  const unsigned short port = freePort();
  Process app(binaryPath("kov_driver_control"),
              {"--port", std::to_string(port), "--shm-name", "kov-test-" + std::to_string(port), "--data-dir",
               (dir.path() / "data").string()},
              dir.path(), desktop.clientEnvironment());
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

}  // namespace
}  // namespace kov::test
