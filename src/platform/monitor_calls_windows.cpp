// The monitor calls of user32.dll, and GetDpiForMonitor of shcore.dll looked up by name.
#include <windows.h>

#include "platform/monitor_calls.hpp"
#include "platform/system_procedure.hpp"

namespace kov::platform::monitors {

namespace {

// Called once for each monitor; `data` is the address of the vector in enumDisplayMonitors.
// Returning TRUE keeps the enumeration going.
BOOL CALLBACK collect(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  reinterpret_cast<std::vector<void*>*>(data)->push_back(monitor);
  return TRUE;
}

class SystemCalls final : public MonitorCalls {
 public:
  std::vector<void*> enumDisplayMonitors() override {
    std::vector<void*> found;
    // The callback runs before this call returns, so pointing it at a local vector is sound. The
    // two nulls ask for every monitor, with no clipping.
    EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&found));
    return found;
  }

  bool getMonitorInfo(void* monitor, MonitorInfo& out) override {
    MONITORINFOEXW info{};
    // Must be set before the call: the size is how Windows knows it was given the extended
    // structure and may fill in szDevice.
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(static_cast<HMONITOR>(monitor), &info)) return false;
    out.left = info.rcMonitor.left;
    out.top = info.rcMonitor.top;
    out.right = info.rcMonitor.right;
    out.bottom = info.rcMonitor.bottom;
    out.flags = info.dwFlags;
    // Copies the whole array, nulls included; listMonitors cuts the name. The cast works because
    // wchar_t has 16 bits on Windows.
    out.device.assign(reinterpret_cast<const char16_t*>(info.szDevice), CCHDEVICENAME);
    return true;
  }

  unsigned dpiForMonitor(void* monitor) override {
    using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    static const auto getDpi = systemProcedure<GetDpiForMonitor>(L"shcore.dll", "GetDpiForMonitor");
    constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
    UINT dpiX = 0, dpiY = 0;
    if (getDpi == nullptr || getDpi(static_cast<HMONITOR>(monitor), kEffectiveDpi, &dpiX, &dpiY) != S_OK) return 0;
    // Windows gives the same value for both axes, so one is enough.
    return dpiX;
  }
};

}  // namespace

MonitorCalls& systemCalls() {
  static SystemCalls calls;
  return calls;
}

std::vector<screen::Monitor> withoutToolkit() { return listMonitors(systemCalls()); }

}  // namespace kov::platform::monitors
