/*
 * Turns each monitor handle into a screen::Monitor and passes the collected list through
 * screen::monitorList.
 */
#include "platform/monitor_calls.hpp"

#include "base/text.hpp"

namespace kov::platform::monitors {

std::vector<screen::Monitor> listMonitors(MonitorCalls& calls) {
  std::vector<screen::Monitor> found;
  for (void* handle : calls.enumDisplayMonitors()) {
    MonitorInfo info;
    if (!calls.getMonitorInfo(handle, info)) continue;
    screen::Monitor m;
    // Corners become a position and a size: left -1920 and right 0 give x -1920 and width 1920.
    m.area = {static_cast<int>(info.left), static_cast<int>(info.top), static_cast<int>(info.right - info.left),
              static_cast<int>(info.bottom - info.top)};
    // An unknown DPI arrives here as 0 and is left to scaleForDpi.
    m.scale = screen::scaleForDpi(calls.dpiForMonitor(handle));
    m.primary = (info.flags & kMonitorInfoPrimary) != 0;
    // szDevice is a fixed array: the name ends at its first null.
    m.name = text::fromUtf16(std::u16string_view(info.device).substr(0, info.device.find(u'\0')));
    found.push_back(std::move(m));
  }
  return screen::monitorList(std::move(found));
}

}  // namespace kov::platform::monitors
