// What the overlay window shows over another window: the page's painted pixels as painted,
// the window beneath wherever the page paints nothing, and the dark veil of edit mode.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "overlay/overlay_window.hpp"
#include "platform/screen.hpp"
#include "platform/webview.hpp"
#include "support/xvfb.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;
using platform::WebView;

// A blue block, a near-black block and nothing else.
constexpr const char* kPage =
    "data:text/html,<body style='margin:0'>"
    "<div style='position:absolute;left:100px;top:100px;width:200px;height:100px;background:rgb(0,0,255)'></div>"
    "<div style='position:absolute;left:400px;top:100px;width:100px;height:100px;background:rgb(13,13,13)'></div>";

// Runs the UI loop until `condition` holds (checked from another thread) or 20 s pass.
template <class F>
bool runUntil(F condition) {
  std::atomic<bool> held{false};
  std::thread checker([&] {
    held = eventually(condition, 20s);
    WebView::terminate();
  });
  WebView::run();
  checker.join();
  return held;
}

TEST(OverlayWindowPixels, PagePaintsOverTheWindowBeneathAndEditModeDimsIt) {
  Xvfb x(true);
  Process beneath("/usr/bin/xmessage", {"-bg", "red", "-geometry", "1280x720+0+0", " "},
                  std::filesystem::temp_directory_path(), x.clientEnvironment());
  ASSERT_TRUE(eventually([&] { return x.pixel(50, 50) == "255,0,0"; }));
  // The web engine's helper processes inherit the display from here.
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  ASSERT_TRUE(platform::screen::openDisplay());
  TempDir data;
  platform::setDataDirectory(data.path().string());

  overlay::launchOverlayWindow(kPage);
  EXPECT_TRUE(runUntil([&] {
    return x.pixel(150, 150) == "0,0,255" && x.pixel(450, 150) == "13,13,13" && x.pixel(50, 50) == "255,0,0";
  })) << x.pixel(150, 150) << " " << x.pixel(450, 150) << " " << x.pixel(50, 50);

  overlay::focusOverlayForEdit();
  EXPECT_TRUE(runUntil([&] { return x.pixel(50, 50) == "85,0,0" && x.pixel(150, 150) == "0,0,255"; }))
      << x.pixel(50, 50) << " " << x.pixel(150, 150);

  overlay::unfocusOverlayEditMode();
  EXPECT_TRUE(runUntil([&] { return x.pixel(50, 50) == "255,0,0" && x.pixel(150, 150) == "0,0,255"; }))
      << x.pixel(50, 50);
}

}  // namespace
}  // namespace kov::test
