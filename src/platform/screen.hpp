#pragma once
// The display: starting the toolkit on the thread that becomes the UI thread, the primary
// monitor's place, and the modal warning box.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kov::platform::screen {

// Whether the system names a display at all: on Linux DISPLAY or WAYLAND_DISPLAY is set, on
// Windows there always is one. openDisplay tells whether it can be used.
bool displayConfigured();

// Connects to the display and makes the calling thread the UI thread. Repeated calls return
// the first answer; false when there is no usable display.
bool openDisplay();

struct Area {
  int x = 0;  // the top-left corner in the desktop's coordinates, which need not be (0, 0)
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Area&) const = default;
};
// The primary monitor's rectangle in pixels (the first monitor when none is marked primary).
Area primaryArea();
// `window` shrunk where it is wider or taller than `workArea`, then moved the least that puts it
// inside. An empty work area (unknown) leaves it as it is.
Area fitInside(Area window, Area workArea);

// One monitor of the desktop.
struct Monitor {
  // In the desktop's coordinates: physical pixels on Windows (the program is per-monitor DPI
  // aware), the toolkit's pixels (physical ones divided by the scale) on Linux.
  Area area;
  double scale = 1.0;  // 1.5 at 150 %
  bool primary = false;
  // The system's name for it, which stays while it is plugged in the same way: the output's
  // ("DP-1", "HDMI-A-1") on Linux, the display device's ("\\.\DISPLAY2") on Windows. May be empty.
  std::string name = {};
  bool operator==(const Monitor&) const = default;
};
// The monitors as the system reported them, tidied: those with no area dropped, a scale that is
// no positive number taken as 1, exactly one primary (the first reported when none or several
// are marked), and the primary first, the others from left to right, then top to bottom.
std::vector<Monitor> monitorList(std::vector<Monitor> reported);
// A monitor's scale from its DPI (96 is 1); 0, an unknown DPI, is 1.
double scaleForDpi(unsigned dpi);
// The desktop's monitors as monitorList gives them; empty while no display is open. Any thread.
std::vector<Monitor> monitors();
// Calls fn on the UI thread (on Windows, on the thread of a window that heard of it) each time
// a monitor comes, goes or changes.
void onMonitorsChanged(std::function<void()> fn);

// The monitor a driver chose, as remembered: its name, and its place as the fallback for a
// monitor whose name is unknown or has changed. An empty choice is the primary monitor.
struct MonitorChoice {
  std::string name = {};
  Area area;
  bool empty() const { return name.empty() && area.width <= 0; }
  bool operator==(const MonitorChoice&) const = default;
};
// The listed monitor that is the choice: the one of that name, else the one at exactly that
// place; null when none is (the monitor is unplugged) or the choice is empty.
const Monitor* findMonitor(const std::vector<Monitor>& monitors, const MonitorChoice& choice);

// Whether the desktop composites its windows: only then does a see-through window show what
// lies beneath it. An X server without a compositing manager draws a transparent window's
// unpainted pixels black; a compositor may also be stopped or suspended mid-session (KWin does
// so for a full-screen game that asks). Wayland, XWayland and Windows always composite here.
enum class Compositing { Unknown, On, Off };  // Unknown: no display opened
// Any thread.
Compositing compositing();
// Calls fn(on) on the UI thread each time compositing turns on or off. UI thread.
void onCompositingChanged(std::function<void(bool on)> fn);
// What the windows are drawn through: "x11", "xwayland", "wayland" or "windows"; empty while no
// display is open. Any thread.
std::string windowSystem();

// Runs fn on the UI thread after `delay`; callable from any thread.
void dispatchAfter(std::chrono::milliseconds delay, std::function<void()> fn);

// A modal warning box with one OK button and no owner window; returns once it is closed.
void showWarningBox(std::string_view caption, std::string_view text);

}  // namespace kov::platform::screen
