// What the overlay window shows over another window: the page's painted pixels as painted,
// the window beneath wherever the page paints nothing, and the dark veil of edit mode.
#include <gtest/gtest.h>

#include "overlay/overlay_window.hpp"
#include "support/xvfb.hpp"

namespace kov::test {
namespace {

// A blue block, a near-black block and nothing else.
constexpr const char* kPage =
    "data:text/html,<body style='margin:0'>"
    "<div style='position:absolute;left:100px;top:100px;width:200px;height:100px;background:rgb(0,0,255)'></div>"
    "<div style='position:absolute;left:400px;top:100px;width:100px;height:100px;background:rgb(13,13,13)'></div>";

// A composited display with a red window covering the screen, and this process's toolkit on it;
// each test runs under each compositor.
class OverlayWindowPixels : public ::testing::TestWithParam<Compositor> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(eventually([&] { return x.pixel(50, 50) == "255,0,0"; }));
    ASSERT_TRUE(x.openInThisProcess(data.path()));
  }

  Xvfb x{GetParam()};
  Process beneath{"/usr/bin/xmessage", {"-bg", "red", "-geometry", "1280x720+0+0", " "},
                  std::filesystem::temp_directory_path(), x.clientEnvironment()};
  TempDir data;
};

TEST_P(OverlayWindowPixels, PagePaintsOverTheWindowBeneathAndEditModeDimsIt) {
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

INSTANTIATE_TEST_SUITE_P(Compositors, OverlayWindowPixels, ::testing::Values(Compositor::Xcompmgr, Compositor::Picom),
                         [](const auto& param) { return param.param == Compositor::Picom ? "picom" : "xcompmgr"; });

}  // namespace
}  // namespace kov::test
