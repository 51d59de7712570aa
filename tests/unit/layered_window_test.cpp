// The overlay window's native state on Windows, followed through a fake window that keeps the
// state the window procedures would leave: normal mode, edit mode and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/layered_window.hpp"

namespace kov::platform::layered {
namespace {

// What the procedures leave behind, as Windows keeps it for one window; each call is also noted.
struct FakeWindow final : WindowCalls {
  int screenWidth = 1920, screenHeight = 1080;
  // Any non-null value will do, as the pointer is only stored and compared, never followed.
  void* stockBlack = reinterpret_cast<void*>(0x4b);
  // A fresh web-view window: overlapped with a visible caption, no extended styles.
  std::intptr_t style = 0xCF0000 | 0x10000000 /* WS_VISIBLE */;
  std::intptr_t exStyle = 0x100 /* WS_EX_WINDOWEDGE */;
  // Zero means the class background was never set, which the test without a stock brush relies on.
  std::intptr_t classBrush = 0;
  Layered layered{};
  Placement placement{};
  // ShowCursor on Windows moves a counter and does not set a flag, so the fake counts too; a bool
  // would hide repeated calls.
  int cursorCount = 0;
  // Starts clipped so that a release can be seen. Nothing in the fake sets it back to true.
  bool cursorClipped = true;
  bool onTop = false, foreground = false, visible = true;
  std::vector<std::string> calls;

  int getSystemMetrics(int index) override {
    calls.push_back("GetSystemMetrics " + std::to_string(index));
    return index == kSmCxScreen ? screenWidth : index == kSmCyScreen ? screenHeight : 0;
  }
  void* getStockObject(int index) override {
    calls.push_back("GetStockObject " + std::to_string(index));
    return index == kBlackBrush ? stockBlack : nullptr;
  }
  // The index is logged whatever it is, but only the background index changes the stored state.
  void setClassLongPtr(Hwnd, int index, std::intptr_t value) override {
    calls.push_back("SetClassLongPtrW " + std::to_string(index));
    if (index == kGclpHbrBackground) classBrush = value;
  }
  void invalidateWholeWindow(Hwnd, bool erase) override {
    calls.push_back(std::string("InvalidateRect ") + (erase ? "erase" : "keep"));
  }
  void updateWindow(Hwnd) override { calls.push_back("UpdateWindow"); }
  std::intptr_t getWindowLongPtr(Hwnd, int index) override {
    calls.push_back("GetWindowLongPtrW " + std::to_string(index));
    // Any index other than kGwlStyle reads the extended style. A wrong index would therefore go
    // unnoticed here and shows only in the call log.
    return index == kGwlStyle ? style : exStyle;
  }
  void setWindowLongPtr(Hwnd, int index, std::intptr_t value) override {
    calls.push_back("SetWindowLongPtrW " + std::to_string(index));
    (index == kGwlStyle ? style : exStyle) = value;
  }
  void setLayeredWindowAttributes(Hwnd, std::uint32_t colorKey, unsigned char alpha, std::uint32_t flags) override {
    calls.push_back("SetLayeredWindowAttributes");
    layered = {colorKey, alpha, flags};
  }
  void setWindowPos(Hwnd, std::intptr_t insertAfter, int x, int y, int width, int height, unsigned flags) override {
    calls.push_back("SetWindowPos");
    // Only the last placement is kept, so a test that needs the number or order of moves must look
    // at calls.
    placement = {insertAfter, x, y, width, height, flags};
  }
  void releaseCursorClip() override {
    calls.push_back("ClipCursor");
    cursorClipped = false;
  }
  void showCursor(bool show) override {
    calls.push_back("ShowCursor");
    cursorCount += show ? 1 : -1;
  }
  void bringWindowToTop(Hwnd) override {
    calls.push_back("BringWindowToTop");
    onTop = true;
  }
  void setForegroundWindow(Hwnd) override {
    calls.push_back("SetForegroundWindow");
    foreground = true;
  }
  void showWindow(Hwnd, int command) override {
    calls.push_back("ShowWindow " + std::to_string(command));
    // As in Windows, command 0 hides; any other command counts as showing.
    visible = command != kSwHide;
  }
};

// An arbitrary handle: the fake models a single window and ignores which one it is given.
Hwnd const kWindow = reinterpret_cast<Hwnd>(0x1234);

TEST(LayeredWindow, StatesAreTheDocumentedBits) {
  // The fields are color key, alpha and flags. Flag 1 is LWA_COLORKEY, making black pixels fully
  // transparent; flag 2 is LWA_ALPHA, giving the whole window an opacity of 170 out of 255, about
  // two thirds.
  EXPECT_EQ(layeredFor(Mode::Normal), (Layered{0, 0, 1}));
  EXPECT_EQ(layeredFor(Mode::Edit), (Layered{0, 170, 2}));
  // Each input is used both as a style and as an extended style. As a style, 0x14CF0000 loses the
  // 0xCF0000 of an overlapped window and leaves 0x14000000; as an extended style it only gains
  // bits. The last row shows that setting bits already present changes nothing.
  struct StyleCase {
    std::intptr_t in, frameless, layeredEx, topmostEx;
  } styles[] = {
      {0x14CF0000, 0x14000000, 0x14CF0000 | 0x80000, 0x14CF0008},  // visible, clipping, overlapped
      {0, 0, 0x80000, 0x8},
      {0x80008, 0x8, 0x80008, 0x80008},  // already layered and topmost (as a style, the system menu bit)
  };
  for (const auto& c : styles) {
    EXPECT_EQ(framelessStyle(c.in), c.frameless) << std::hex << c.in;
    EXPECT_EQ(withLayered(c.in), c.layeredEx) << std::hex << c.in;
    EXPECT_EQ(withTopmost(c.in), c.topmostEx) << std::hex << c.in;
  }
  // The leading -1 is HWND_TOPMOST and 0x20 is SWP_FRAMECHANGED.
  EXPECT_EQ(coverPrimaryScreen(2560, 1440), (Placement{-1, 0, 0, 2560, 1440, 0x20}));
  // 0x23 adds SWP_NOSIZE (1) and SWP_NOMOVE (2) to 0x20, so Windows ignores the four zeros and the
  // window stays where it is.
  EXPECT_EQ(keepTopmost(), (Placement{-1, 0, 0, 0, 0, 0x23}));
}

TEST(LayeredWindow, OpeningMakesABlackKeyedFramelessTopmostWindowOverThePrimaryScreen) {
  FakeWindow w;
  const ScreenSize screen = primaryScreen(w);
  EXPECT_EQ(screen.width, 1920);
  EXPECT_EQ(screen.height, 1080);
  makeBlackKeyed(w, kWindow);
  EXPECT_EQ(w.classBrush, reinterpret_cast<std::intptr_t>(w.stockBlack));
  // The bit the window started with, 0x100, must survive: the code has to read the old value and
  // add to it, not overwrite it.
  EXPECT_EQ(w.exStyle, 0x100 | kWsExLayered);
  EXPECT_EQ(w.layered, layeredFor(Mode::Normal));
  coverScreen(w, kWindow, screen);
  EXPECT_EQ(w.style, 0x10000000) << "caption, menu, frame and boxes gone; still visible";
  EXPECT_EQ(w.exStyle, 0x100 | kWsExLayered | kWsExTopmost) << "no input-transparent or tool-window style";
  EXPECT_EQ(w.placement, coverPrimaryScreen(1920, 1080));
  // The order matters to Windows. The black brush is set before the repaint that erases with it,
  // the layered bit goes on before the layered attributes, which need it, and the styles change
  // before SetWindowPos, whose frame-changed flag makes Windows apply them.
  EXPECT_EQ(w.calls, (std::vector<std::string>{
                         "GetSystemMetrics 0", "GetSystemMetrics 1",
                         "GetStockObject 4", "SetClassLongPtrW -10", "InvalidateRect erase", "UpdateWindow",
                         "GetWindowLongPtrW -20", "SetWindowLongPtrW -20", "SetLayeredWindowAttributes",
                         "GetWindowLongPtrW -16", "SetWindowLongPtrW -16", "GetWindowLongPtrW -20",
                         "SetWindowLongPtrW -20", "SetWindowPos"}));
}

TEST(LayeredWindow, WithoutAStockBrushTheClassBackgroundStaysAndOpeningGoesOn) {
  FakeWindow w;
  // Makes getStockObject return null for the black brush.
  w.stockBlack = nullptr;
  makeBlackKeyed(w, kWindow);
  EXPECT_EQ(w.classBrush, 0);
  // The brush must not be written at all: a null written to the class would leave classBrush at 0
  // as well, so only the log can tell the two apart.
  EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "SetClassLongPtrW -10"), 0);
  EXPECT_EQ(w.layered, layeredFor(Mode::Normal));
}

TEST(LayeredWindow, EditModeAndBack) {
  FakeWindow w;
  makeBlackKeyed(w, kWindow);
  coverScreen(w, kWindow, primaryScreen(w));
  // Taken after opening, so the loop can show that no mode switch touches either style.
  const std::intptr_t style = w.style, exStyle = w.exStyle;

  // The steps run on one window and build on each other, so cursorCount is a running total: 1,
  // then 2, and still 2 after leaving.
  struct Step {
    bool edit;
    Layered layered;
    int cursorCount;
    bool foreground;
  } steps[] = {
      {true, layeredFor(Mode::Edit), 1, true},
      {true, layeredFor(Mode::Edit), 2, true},     // each entry shows the cursor once more
      {false, layeredFor(Mode::Normal), 2, true},  // back: the cursor count is not lowered, focus not handed back
      {false, layeredFor(Mode::Normal), 2, true},
  };
  for (const auto& s : steps) {
    // Clears the log so that the comparison below sees only this step's calls.
    w.calls.clear();
    (s.edit ? enterEditMode : leaveEditMode)(w, kWindow);
    EXPECT_EQ(w.layered, s.layered);
    EXPECT_EQ(w.placement, keepTopmost()) << "topmost again, neither moved nor resized";
    EXPECT_EQ(w.cursorCount, s.cursorCount);
    EXPECT_EQ(w.foreground, s.foreground);
    // Also holds after leaving, since the clip released by the first step is not put back.
    EXPECT_FALSE(w.cursorClipped);
    EXPECT_EQ(w.style, style);
    EXPECT_EQ(w.exStyle, exStyle) << "the modes change only the layered attributes";
    // Entering frees and shows the cursor, makes the window visible to the mouse and only then
    // raises it and takes the focus. Leaving needs just the attributes and the topmost placement.
    const std::vector<std::string> expected =
        s.edit ? std::vector<std::string>{"ClipCursor", "ShowCursor", "SetLayeredWindowAttributes", "SetWindowPos",
                                          "BringWindowToTop", "SetForegroundWindow"}
               : std::vector<std::string>{"SetLayeredWindowAttributes", "SetWindowPos"};
    EXPECT_EQ(w.calls, expected);
  }
}

// The driver's monitor, which may stand left of or above the primary (negative coordinates), and
// the driver's key hiding and showing the window without taking the focus from the game.
TEST(LayeredWindow, CoversAnyMonitorAndHidesAndShowsWithoutActivating) {
  FakeWindow w;
  makeBlackKeyed(w, kWindow);
  // The origin is 2560 pixels left of and 200 above the primary screen's corner, and must reach
  // SetWindowPos with its signs intact.
  coverArea(w, kWindow, -2560, -200, 2560, 1440);
  EXPECT_EQ(w.placement, (Placement{kHwndTopmost, -2560, -200, 2560, 1440, kSwpFrameChanged}));
  EXPECT_EQ(w.style & kWsOverlappedWindowBits, 0);
  EXPECT_EQ(w.exStyle & kWsExTopmost, kWsExTopmost);
  // Drops the opening calls so that the log checked below holds nothing but the two ShowWindow
  // calls.
  w.calls.clear();
  setShown(w, kWindow, false);
  EXPECT_FALSE(w.visible);
  setShown(w, kWindow, true);
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(w.calls, (std::vector<std::string>{"ShowWindow 0", "ShowWindow 8"})) << "SW_HIDE, then SW_SHOWNA";
  EXPECT_EQ(w.layered, layeredFor(Mode::Normal)) << "still see-through and click-through";
}

}  // namespace
}  // namespace kov::platform::layered
