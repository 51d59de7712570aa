/*
 * Works out each window state as a plain value (style bits, Layered, Placement) and then passes it
 * to the WindowCalls it was given, keeping nothing between calls. makeBlackKeyed must come before
 * any other change of mode, because Windows takes layered attributes only for a window that
 * already has the layered style. From then on a change of mode touches the attributes and the
 * stacking order, not the style bits.
 */
#include "platform/layered_window.hpp"

namespace kov::platform::layered {

Layered layeredFor(Mode mode) {
  // The alpha argument is ignored with the colour key alone.
  if (mode == Mode::Normal) return {kColorKeyBlack, 0, kLwaColorKey};
  // Without the colour key flag black counts as an ordinary colour; alpha 170 of 255 leaves the
  // window about two thirds opaque.
  return {kColorKeyBlack, kEditAlpha, kLwaAlpha};
}

// Clears only the frame bits: 0x14CF0000 becomes 0x14000000, so visibility and clipping survive.
std::intptr_t framelessStyle(std::intptr_t style) { return style & ~kWsOverlappedWindowBits; }
std::intptr_t withLayered(std::intptr_t exStyle) { return exStyle | kWsExLayered; }
std::intptr_t withTopmost(std::intptr_t exStyle) { return exStyle | kWsExTopmost; }

Placement coverPrimaryScreen(int width, int height) { return coverMonitor(0, 0, width, height); }

Placement coverMonitor(int x, int y, int width, int height) {
  // Windows caches the frame's measurements; the frame-changed flag makes it work them out again
  // after coverArea has changed the style.
  return {kHwndTopmost, x, y, width, height, kSwpFrameChanged};
}

Placement keepTopmost() { return {kHwndTopmost, 0, 0, 0, 0, kSwpNoSize | kSwpNoMove | kSwpFrameChanged}; }

ScreenSize primaryScreen(WindowCalls& calls) {
  return {calls.getSystemMetrics(kSmCxScreen), calls.getSystemMetrics(kSmCyScreen)};
}

namespace {

void apply(WindowCalls& calls, Hwnd hwnd, const Layered& l) {
  calls.setLayeredWindowAttributes(hwnd, l.colorKey, l.alpha, l.flags);
}

void apply(WindowCalls& calls, Hwnd hwnd, const Placement& p) {
  calls.setWindowPos(hwnd, p.insertAfter, p.x, p.y, p.width, p.height, p.flags);
}

}  // namespace

void makeBlackKeyed(WindowCalls& calls, Hwnd hwnd) {
  // Whatever the page leaves unpainted shows the class background, which the key then hides.
  if (void* black = calls.getStockObject(kBlackBrush); black != nullptr)
    calls.setClassLongPtr(hwnd, kGclpHbrBackground, reinterpret_cast<std::intptr_t>(black));
  // Erasing fills the window with the brush just set, and updateWindow paints now instead of
  // waiting for the message queue.
  calls.invalidateWholeWindow(hwnd, true);
  calls.updateWindow(hwnd);
  calls.setWindowLongPtr(hwnd, kGwlExStyle, withLayered(calls.getWindowLongPtr(hwnd, kGwlExStyle)));
  applyMode(calls, hwnd, Mode::Normal);
}

void coverScreen(WindowCalls& calls, Hwnd hwnd, ScreenSize screen) { coverArea(calls, hwnd, 0, 0, screen.width, screen.height); }

void coverArea(WindowCalls& calls, Hwnd hwnd, int x, int y, int width, int height) {
  calls.setWindowLongPtr(hwnd, kGwlStyle, framelessStyle(calls.getWindowLongPtr(hwnd, kGwlStyle)));
  calls.setWindowLongPtr(hwnd, kGwlExStyle, withTopmost(calls.getWindowLongPtr(hwnd, kGwlExStyle)));
  // Comes last: the topmost style bit alone does not restack the window, this call does.
  apply(calls, hwnd, coverMonitor(x, y, width, height));
}

void setShown(WindowCalls& calls, Hwnd hwnd, bool shown) { calls.showWindow(hwnd, shown ? kSwShowNa : kSwHide); }

void applyMode(WindowCalls& calls, Hwnd hwnd, Mode mode) { apply(calls, hwnd, layeredFor(mode)); }

void raise(WindowCalls& calls, Hwnd hwnd, bool focus) {
  apply(calls, hwnd, keepTopmost());
  if (!focus) return;
  calls.bringWindowToTop(hwnd);
  calls.setForegroundWindow(hwnd);
}

void enterEditMode(WindowCalls& calls, Hwnd hwnd) {
  calls.releaseCursorClip();
  calls.showCursor(true);
  applyMode(calls, hwnd, Mode::Edit);
  raise(calls, hwnd, true);
}

void leaveEditMode(WindowCalls& calls, Hwnd hwnd) {
  applyMode(calls, hwnd, Mode::Normal);
  raise(calls, hwnd, false);
}

}  // namespace kov::platform::layered
