// The platform layer's decisions that need no system to follow: the timer resolution's calls
// and their undoing, a window kept inside its monitor's work area, and the list of monitors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/screen.hpp"
#include "platform/timer_resolution.hpp"

namespace kov::platform {
namespace {

// Records the calls; each may be made to fail.
class FakeTimerCalls final : public TimerCalls {
 public:
  bool beginWorks = true;
  bool keepWorks = true;
  std::vector<std::string> calls;
  bool beginPeriod(unsigned ms) override {
    calls.push_back("begin " + std::to_string(ms));
    return beginWorks;
  }
  void endPeriod(unsigned ms) override { calls.push_back("end " + std::to_string(ms)); }
  bool keepResolutionWhenHidden(bool keep) override {
    calls.push_back(keep ? "keep when hidden" : "let the system decide");
    return keepWorks;
  }
};

TEST(FineTimer, RaisesToOneMillisecondAndUndoesExactlyWhatItDid) {
  struct Case {
    const char* name;
    bool beginWorks, keepWorks;
    bool raised;
    std::vector<std::string> calls;  // begin twice, then end twice
  } cases[] = {
      {"Windows 11", true, true, true, {"begin 1", "keep when hidden", "let the system decide", "end 1"}},
      // No power-throttling setting (before Windows 10 1709): the period alone, and only it undone.
      {"older Windows", true, false, true, {"begin 1", "keep when hidden", "end 1"}},
      // Refused: nothing to undo.
      {"refused", false, true, false, {"begin 1", "begin 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTimerCalls fake;
    fake.beginWorks = c.beginWorks;
    fake.keepWorks = c.keepWorks;
    FineTimer timer(fake);
    Result<void> first = timer.begin();
    EXPECT_EQ(first.ok(), c.raised);
    if (!first) {
      EXPECT_EQ(first.error().text, "timer: the system refused a resolution of 1 ms");
    }
    EXPECT_EQ(timer.begin().ok(), c.raised);  // raised once however often it is asked
    timer.end();
    timer.end();
    EXPECT_EQ(fake.calls, c.calls);
  }
}

TEST(FitInside, AWindowLargerThanTheWorkAreaOrPartlyOutsideIsBroughtIn) {
  using screen::Area;
  const Area work{0, 0, 1536, 824};  // a 1080p laptop at 150 %, less its task bar, in 96-DPI units
  struct Case {
    const char* name;
    Area window, work, fitted;
  } cases[] = {
      {"fits already", {100, 50, 1200, 700}, work, {100, 50, 1200, 700}},
      {"taller than the screen", {168, 12, 1200, 1200}, work, {168, 0, 1200, 824}},
      {"off the right edge", {900, 100, 1200, 700}, work, {336, 100, 1200, 700}},
      {"above and left", {-50, -20, 800, 600}, work, {0, 0, 800, 600}},
      {"both ways larger", {10, 10, 3000, 2000}, work, {0, 0, 1536, 824}},
      // A second monitor left of the primary one, its task bar on the left.
      {"monitor at negative x", {-1900, 30, 1200, 800}, {-1880, 0, 1880, 1040}, {-1880, 30, 1200, 800}},
      {"unknown work area", {10, 10, 3000, 2000}, {0, 0, 0, 0}, {10, 10, 3000, 2000}},
  };
  for (const Case& c : cases) EXPECT_EQ(screen::fitInside(c.window, c.work), c.fitted) << c.name;
}

TEST(MonitorList, TidiesWhatTheSystemReports) {
  using screen::Monitor;
  struct Case {
    const char* name;
    std::vector<Monitor> reported;
    std::vector<Monitor> listed;
  };
  const Monitor laptop{{0, 0, 2880, 1800}, 2.0, true};
  const Monitor left{{-1920, 0, 1920, 1080}, 1.0, false};
  const Monitor right{{2880, 0, 2560, 1440}, 1.5, false};
  const Monitor above{{2880, -1440, 2560, 1440}, 1.0, false};
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"primary first, the others left to right then top to bottom", {right, left, laptop, above},
       {laptop, left, above, right}},
      {"none marked: the first reported is the primary",
       {{{10, 0, 800, 600}, 1.0, false}, {{0, 0, 800, 600}, 1.0, false}},
       {{{10, 0, 800, 600}, 1.0, true}, {{0, 0, 800, 600}, 1.0, false}}},
      {"two marked: only the first stays primary", {left, laptop, {{0, 900, 1280, 720}, 1.0, true}},
       {laptop, left, {{0, 900, 1280, 720}, 1.0, false}}},
      {"no area is no monitor, even a primary one", {{{0, 0, 0, 0}, 1.0, true}, right, {{5, 5, 100, -1}, 1.0, false}},
       {{{2880, 0, 2560, 1440}, 1.5, true}}},
      {"a scale that is no positive number is 1",
       {{{0, 0, 800, 600}, 0.0, true}, {{800, 0, 800, 600}, -2.0, false}, {{1600, 0, 800, 600}, std::nan(""), false}},
       {{{0, 0, 800, 600}, 1.0, true}, {{800, 0, 800, 600}, 1.0, false}, {{1600, 0, 800, 600}, 1.0, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(screen::monitorList(c.reported), c.listed) << c.name;

  EXPECT_EQ(screen::scaleForDpi(96), 1.0);
  EXPECT_EQ(screen::scaleForDpi(144), 1.5);
  EXPECT_EQ(screen::scaleForDpi(120), 1.25);
  EXPECT_EQ(screen::scaleForDpi(0), 1.0);
}

}  // namespace
}  // namespace kov::platform
