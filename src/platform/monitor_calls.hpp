#pragma once
// The monitors as Windows reports them: EnumDisplayMonitors for the handles, GetMonitorInfoW
// (with the device name) and GetDpiForMonitor for each. Written against the calls as an
// interface, so that a test can follow the mapping on any system.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen.hpp"

namespace kov::platform::monitors {

inline constexpr std::uint32_t kMonitorInfoPrimary = 1;  // MONITORINFOF_PRIMARY

// MONITORINFOEXW's members that we use.
struct MonitorInfo {
  long left = 0, top = 0, right = 0, bottom = 0;  // rcMonitor
  std::uint32_t flags = 0;
  std::u16string device;  // szDevice
};

class MonitorCalls {
 public:
  virtual std::vector<void*> enumDisplayMonitors() = 0;
  // False when the monitor is gone between the two calls.
  virtual bool getMonitorInfo(void* monitor, MonitorInfo& info) = 0;
  // The effective DPI; 0 when unknown (GetDpiForMonitor missing before Windows 8.1, or failing).
  virtual unsigned dpiForMonitor(void* monitor) = 0;

 protected:
  ~MonitorCalls() = default;
};

// The list as screen::monitorList tidies it; a monitor whose details cannot be read is left out.
std::vector<screen::Monitor> listMonitors(MonitorCalls& calls);

// Windows: the real calls; the list without the toolkit. Elsewhere the toolkit alone knows the
// monitors, and this is empty.
std::vector<screen::Monitor> withoutToolkit();

}  // namespace kov::platform::monitors

namespace kov::platform::monitors {
MonitorCalls& systemCalls();  // Windows only
}
