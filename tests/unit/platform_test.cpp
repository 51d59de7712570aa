// The platform layer's decisions that need no system to follow: the timer resolution's calls
// and their undoing, a window kept inside its monitor's work area, the list of monitors (and
// Windows' own report of them), the chosen monitor, and the table of global keys.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/hotkey.hpp"
#include "platform/monitor_calls.hpp"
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

// Windows' monitor calls followed on a fake: the handles EnumDisplayMonitors gives, the details
// GetMonitorInfoW gives for each (or not, for one unplugged in between), and each one's DPI.
class FakeMonitorCalls final : public monitors::MonitorCalls {
 public:
  struct Entry {
    bool readable;
    monitors::MonitorInfo info;
    unsigned dpi;
  };
  std::vector<Entry> entries;
  std::vector<void*> enumDisplayMonitors() override {
    std::vector<void*> out;
    for (Entry& e : entries) out.push_back(&e);
    return out;
  }
  bool getMonitorInfo(void* monitor, monitors::MonitorInfo& info) override {
    const auto* e = static_cast<Entry*>(monitor);
    if (e->readable) info = e->info;
    return e->readable;
  }
  unsigned dpiForMonitor(void* monitor) override { return static_cast<Entry*>(monitor)->dpi; }
};

std::u16string device(std::u16string name) {
  name.resize(32, u'\0');  // szDevice is CCHDEVICENAME wide characters, padded with nulls
  return name;
}

TEST(MonitorList, FollowsWindowsMonitorCalls) {
  using screen::Monitor;
  struct Case {
    const char* name;
    std::vector<FakeMonitorCalls::Entry> entries;
    std::vector<Monitor> listed;
  };
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"rectangles become areas; the primary flag, the DPI and the device name are kept",
       {{true, {1920, 0, 4480, 1440, 0, device(u"\\\\.\\DISPLAY2")}, 144},
        {true, {0, 0, 1920, 1080, monitors::kMonitorInfoPrimary, device(u"\\\\.\\DISPLAY1")}, 96}},
       {{{0, 0, 1920, 1080}, 1.0, true, "\\\\.\\DISPLAY1"}, {{1920, 0, 2560, 1440}, 1.5, false, "\\\\.\\DISPLAY2"}}},
      {"left of and above the primary: negative coordinates; no DPI known is 1",
       {{true, {-1280, -200, 0, 824, 0, device(u"\\\\.\\DISPLAY3")}, 0},
        {true, {0, 0, 1920, 1080, monitors::kMonitorInfoPrimary, device(u"\\\\.\\DISPLAY1")}, 120}},
       {{{0, 0, 1920, 1080}, 1.25, true, "\\\\.\\DISPLAY1"}, {{-1280, -200, 1280, 1024}, 1.0, false, "\\\\.\\DISPLAY3"}}},
      {"one whose details cannot be read is left out",
       {{false, {}, 96}, {true, {0, 0, 800, 600, monitors::kMonitorInfoPrimary, device(u"\\\\.\\DISPLAY1")}, 96}},
       {{{0, 0, 800, 600}, 1.0, true, "\\\\.\\DISPLAY1"}}},
      {"a name beyond the basic plane stays whole",
       {{true, {0, 0, 800, 600, monitors::kMonitorInfoPrimary, device(u"Bildschirm \u00e4\U0001F5B5")}, 96}},
       {{{0, 0, 800, 600}, 1.0, true, "Bildschirm \u00e4\U0001F5B5"}}},
  };
  for (const Case& c : cases) {
    FakeMonitorCalls calls;
    calls.entries = c.entries;
    EXPECT_EQ(monitors::listMonitors(calls), c.listed) << c.name;
  }
}

// The monitor is found again by its name wherever it now stands, else by its place (a name that
// changed with the cable), else not at all.
TEST(MonitorChoice, FindsTheMonitorByNameThenByPlace) {
  using screen::Monitor;
  const std::vector<Monitor> desk = {{{0, 0, 1920, 1080}, 1.0, true, "DP-1"}, {{1920, 0, 2560, 1440}, 1.0, false, "HDMI-1"}};
  struct Case {
    const char* name;
    screen::MonitorChoice choice;
    const Monitor* found;
  };
  const Case cases[] = {
      {"empty: the primary, by the caller", {}, nullptr},
      {"by name", {"HDMI-1", {1920, 0, 2560, 1440}}, &desk[1]},
      {"by name after it moved", {"HDMI-1", {-2560, 0, 2560, 1440}}, &desk[1]},
      {"by place when the name changed", {"DP-3", {1920, 0, 2560, 1440}}, &desk[1]},
      {"by place without a name", {"", {0, 0, 1920, 1080}}, &desk[0]},
      {"unplugged", {"DP-2", {4480, 0, 1920, 1080}}, nullptr},
      {"a place that only overlaps is no match", {"", {0, 0, 1920, 1200}}, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(screen::findMonitor(desk, c.choice), c.found) << c.name;
}

TEST(HotkeyTable, ParsesModifiersAndOneKeyAndRefusesTheRest) {
  using namespace hotkey;
  struct Case {
    const char* in;
    const char* text;  // nullptr: refused
    unsigned modifiers;
    unsigned long keysym;
    unsigned virtualKey;
  };
  const Case cases[] = {
      {"Ctrl+Shift+F9", "Ctrl+Shift+F9", kCtrl | kShift, 0xffc6, 0x78},
      {" shift + ctrl +f9 ", "Ctrl+Shift+F9", kCtrl | kShift, 0xffc6, 0x78},
      {"F1", "F1", 0, 0xffbe, 0x70},
      {"f24", "F24", 0, 0xffd5, 0x87},
      {"Control+Alt+O", "Ctrl+Alt+O", kCtrl | kAlt, 'o', 'O'},
      {"Win+7", "Super+7", kSuper, '7', '7'},
      {"Alt+Numpad3", "Alt+Numpad3", kAlt, 0xffb3, 0x63},
      {"Ctrl+PageDown", "Ctrl+PageDown", kCtrl, 0xff56, 0x22},
      {"Super+Alt+Shift+Ctrl+Home", "Ctrl+Shift+Alt+Super+Home", kCtrl | kShift | kAlt | kSuper, 0xff50, 0x24},
      // A key without a modifier would be taken from the game, unless it is a function key.
      {"A", nullptr, 0, 0, 0},
      {"Space", nullptr, 0, 0, 0},
      {"Numpad5", nullptr, 0, 0, 0},
      {"", nullptr, 0, 0, 0},
      {"Ctrl+Shift", nullptr, 0, 0, 0},
      {"Ctrl+A+B", nullptr, 0, 0, 0},
      {"Ctrl+Ctrl+A", nullptr, 0, 0, 0},
      {"Ctrl++A", nullptr, 0, 0, 0},
      {"Ctrl+", nullptr, 0, 0, 0},
      {"Ctrl+F25", nullptr, 0, 0, 0},
      {"Ctrl+\u00c4", nullptr, 0, 0, 0},
      {"Hyper+A", nullptr, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Result<Hotkey> key = parse(c.in);
    if (c.text == nullptr) {
      EXPECT_FALSE(key.ok()) << c.in;
      if (!key.ok()) {
        EXPECT_EQ(key.error().text.rfind("hotkey: ", 0), 0u) << key.error().text;
      }
      continue;
    }
    ASSERT_TRUE(key.ok()) << c.in << ": " << key.error().text;
    EXPECT_EQ(text(*key), c.text) << c.in;
    EXPECT_EQ(key->modifiers, c.modifiers) << c.in;
    EXPECT_EQ(key->keysym, c.keysym) << c.in;
    EXPECT_EQ(key->virtualKey, c.virtualKey) << c.in;
    Result<Hotkey> again = parse(text(*key));
    ASSERT_TRUE(again.ok()) << c.in;
    EXPECT_EQ(*again, *key) << c.in;
  }
  EXPECT_NE(parse("A").error().text.find("needs Ctrl, Alt, Shift or Super"), std::string::npos);
  EXPECT_NE(parse("Ctrl+Banana").error().text.find("unknown key: Banana"), std::string::npos);

  // X11: ShiftMask 1, ControlMask 4, Mod1Mask 8, Mod4Mask 0x40. Windows: MOD_ALT 1, MOD_CONTROL
  // 2, MOD_SHIFT 4, MOD_WIN 8.
  EXPECT_EQ(x11Modifiers(kCtrl | kShift), 0x05u);
  EXPECT_EQ(x11Modifiers(kAlt | kSuper), 0x48u);
  EXPECT_EQ(windowsModifiers(kCtrl | kShift), 0x6u);
  EXPECT_EQ(windowsModifiers(kAlt | kSuper), 0x9u);
}

}  // namespace
}  // namespace kov::platform
