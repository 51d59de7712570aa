// What the overlay window shows over another window: the page's painted pixels as painted,
// the window beneath wherever the page paints nothing, the dark veil of edit mode, and nothing
// of what the page painted before.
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

// A countdown over nothing, beside its final value drawn once: when the countdown ends, both
// show the same pixels, with no earlier value left under the last one.
constexpr const char* kCountdownPage =
    "data:text/html,<body style='margin:0;font:bold 48px sans-serif;color:white'>"
    "<div style='position:absolute;left:100px;top:100px'>9:50</div>"
    "<div id=count style='position:absolute;left:100px;top:250px'></div>"
    "<script>let n=61;const t=setInterval(()=>{n--;count.textContent='9:'+n;if(n===50)clearInterval(t)},80)</script>";

TEST_P(OverlayWindowPixels, ChangingTextOverNothingLeavesNoTrace) {
  overlay::launchOverlayWindow(kCountdownPage);
  const Xvfb::Rect once{90, 90, 220, 90}, counted{90, 240, 220, 90};
  auto painted = [](const std::string& rgb) {  // pixels that are not the red beneath
    int n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) n += rgb.compare(i, 3, "\xff\x00\x00", 3) != 0;
    return n;
  };
  std::string expected, shown;
  EXPECT_TRUE(runUntil([&] {
    expected = x.pixels(once);
    shown = x.pixels(counted);
    return painted(expected) > 100 && shown == expected;
  })) << "drawn once: " << painted(expected) << " pixels, after the countdown: " << painted(shown);
}

INSTANTIATE_TEST_SUITE_P(Compositors, OverlayWindowPixels, ::testing::Values(Compositor::Xcompmgr, Compositor::Picom),
                         [](const auto& param) { return param.param == Compositor::Picom ? "picom" : "xcompmgr"; });

}  // namespace
}  // namespace kov::test
