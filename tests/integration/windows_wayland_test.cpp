// The windows on a Wayland desktop. Wayland gives a window no global position and no
// keep-above, so the application draws through XWayland whenever the desktop offers it.
#include <gtest/gtest.h>

#include "support/app.hpp"
#include "support/weston.hpp"
#include "support/xvfb.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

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
  EXPECT_NE(runOnDisplay(desktop.xDisplay(), "xprop -id " + std::to_string(overlay) + " _NET_WM_STATE")
                .find("_NET_WM_STATE_ABOVE"),
            std::string::npos);
  EXPECT_EQ(httpRequest(port, http::verb::post, "/shutdown").status, 200);
  EXPECT_EQ(app.waitExit(10s), std::optional<int>(0));
}

}  // namespace
}  // namespace kov::test
