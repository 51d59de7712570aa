#pragma once
// The native state of a see-through overlay window on Windows: a layered window whose black is
// its colour key (black pixels are invisible and let the mouse through), with no frame, kept
// above every ordinary window and covering the primary screen. Edit mode draws the whole window
// at a constant alpha instead, so it takes every input, and brings it to the foreground.
// The steps are written against the window procedures as an interface, so they need no Windows
// header and a test can follow them on any system.
#include <cstdint>

namespace kov::platform::layered {

// Values as Windows defines them.
inline constexpr int kGwlStyle = -16;           // GWL_STYLE
inline constexpr int kGwlExStyle = -20;         // GWL_EXSTYLE
inline constexpr int kGclpHbrBackground = -10;  // GCLP_HBRBACKGROUND
inline constexpr std::intptr_t kHwndTopmost = -1;  // HWND_TOPMOST
inline constexpr int kSmCxScreen = 0;           // SM_CXSCREEN
inline constexpr int kSmCyScreen = 1;           // SM_CYSCREEN
inline constexpr int kBlackBrush = 4;           // BLACK_BRUSH
inline constexpr std::intptr_t kWsExLayered = 0x80000;       // WS_EX_LAYERED
inline constexpr std::intptr_t kWsExTopmost = 0x8;           // WS_EX_TOPMOST
inline constexpr std::intptr_t kWsExTransparent = 0x20;      // WS_EX_TRANSPARENT
// WS_OVERLAPPEDWINDOW without WS_OVERLAPPED (0): caption, system menu, sizing frame, minimize and
// maximize boxes.
inline constexpr std::intptr_t kWsOverlappedWindowBits = 0xCF0000;
inline constexpr std::uint32_t kLwaColorKey = 1;  // LWA_COLORKEY
inline constexpr std::uint32_t kLwaAlpha = 2;     // LWA_ALPHA
inline constexpr unsigned kSwpNoSize = 0x01;       // SWP_NOSIZE
inline constexpr unsigned kSwpNoMove = 0x02;       // SWP_NOMOVE
inline constexpr unsigned kSwpFrameChanged = 0x20; // SWP_FRAMECHANGED
inline constexpr int kSwHide = 0;                   // SW_HIDE
inline constexpr int kSwShowNa = 8;                 // SW_SHOWNA
inline constexpr std::uint32_t kColorKeyBlack = 0;  // RGB(0, 0, 0)
// Edit mode's constant alpha: black shows as a dark veil over the game.
inline constexpr unsigned char kEditAlpha = 170;

using Hwnd = void*;

// The window procedures the steps use, as user32.dll and gdi32.dll provide them. Results the
// steps do not look at are not returned.
class WindowCalls {
 public:
  virtual int getSystemMetrics(int index) = 0;
  virtual void* getStockObject(int index) = 0;
  virtual void setClassLongPtr(Hwnd hwnd, int index, std::intptr_t value) = 0;
  virtual void invalidateWholeWindow(Hwnd hwnd, bool erase) = 0;  // InvalidateRect with no rectangle
  virtual void updateWindow(Hwnd hwnd) = 0;
  virtual std::intptr_t getWindowLongPtr(Hwnd hwnd, int index) = 0;
  virtual void setWindowLongPtr(Hwnd hwnd, int index, std::intptr_t value) = 0;
  virtual void setLayeredWindowAttributes(Hwnd hwnd, std::uint32_t colorKey, unsigned char alpha,
                                          std::uint32_t flags) = 0;
  virtual void setWindowPos(Hwnd hwnd, std::intptr_t insertAfter, int x, int y, int width, int height,
                            unsigned flags) = 0;
  virtual void releaseCursorClip() = 0;  // ClipCursor with no rectangle
  virtual void showCursor(bool show) = 0;
  virtual void bringWindowToTop(Hwnd hwnd) = 0;
  virtual void setForegroundWindow(Hwnd hwnd) = 0;
  virtual void showWindow(Hwnd hwnd, int command) = 0;  // ShowWindow

 protected:
  ~WindowCalls() = default;
};

// The pieces of state, each a pure function of what it starts from.
struct Layered {
  std::uint32_t colorKey = 0;
  unsigned char alpha = 0;
  std::uint32_t flags = 0;
  bool operator==(const Layered&) const = default;
};
struct Placement {
  std::intptr_t insertAfter = 0;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  unsigned flags = 0;
  bool operator==(const Placement&) const = default;
};
enum class Mode { Normal, Edit };

// Normal: black is the colour key. Edit: the whole window at constant alpha, no colour key.
Layered layeredFor(Mode mode);
// The style without caption, system menu, sizing frame, minimize and maximize boxes.
std::intptr_t framelessStyle(std::intptr_t style);
std::intptr_t withLayered(std::intptr_t exStyle);
std::intptr_t withTopmost(std::intptr_t exStyle);
// Topmost, at the primary screen's top-left corner (always 0, 0 on Windows) and its size.
Placement coverPrimaryScreen(int width, int height);
// Topmost, over the rectangle of a monitor.
Placement coverMonitor(int x, int y, int width, int height);
// Topmost again, neither moved nor resized.
Placement keepTopmost();

// The primary screen's size in pixels.
struct ScreenSize {
  int width = 0;
  int height = 0;
};
ScreenSize primaryScreen(WindowCalls& calls);

// Right after creation: a black class background painted at once, then layered with black as
// its colour key (normal mode).
void makeBlackKeyed(WindowCalls& calls, Hwnd hwnd);
// Once the window's loop runs: no frame, topmost, covering the primary screen exactly.
void coverScreen(WindowCalls& calls, Hwnd hwnd, ScreenSize screen);
// The same over a monitor's rectangle; moved again each time the monitors change.
void coverArea(WindowCalls& calls, Hwnd hwnd, int x, int y, int width, int height);
// Shown without being activated, or hidden (the driver's key).
void setShown(WindowCalls& calls, Hwnd hwnd, bool shown);
// The layered attributes of `mode`.
void applyMode(WindowCalls& calls, Hwnd hwnd, Mode mode);
// Topmost again; with focus also brought to the top and given the foreground (keyboard focus).
void raise(WindowCalls& calls, Hwnd hwnd, bool focus);
// Edit mode: the cursor released and shown, the whole window dimmed and taking input, brought
// to the top and to the foreground.
void enterEditMode(WindowCalls& calls, Hwnd hwnd);
// Back to normal mode: black keyed out again, topmost. The cursor and the foreground stay as
// they are; the driver clicks into the game to return to it.
void leaveEditMode(WindowCalls& calls, Hwnd hwnd);

}  // namespace kov::platform::layered

namespace kov::platform::layered {

// The real procedures, each resolved by name from user32.dll (GetStockObject from gdi32.dll) on
// its first call; a procedure that cannot be found does nothing. Windows only.
WindowCalls& systemCalls();

}  // namespace kov::platform::layered
