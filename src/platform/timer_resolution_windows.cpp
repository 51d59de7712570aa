// The timer resolution on Windows: timeBeginPeriod and timeEndPeriod from winmm.dll, and
// SetProcessInformation's power throttling from kernel32.dll, each resolved by name.
#include <windows.h>

#include "platform/system_procedure.hpp"
#include "platform/timer_resolution.hpp"

namespace kov::platform {

namespace {

// As processthreadsapi.h defines them for Windows 10 1709 and later.
constexpr int kProcessPowerThrottling = 4;  // ProcessPowerThrottling
constexpr ULONG kThrottlingCurrentVersion = 1;
constexpr ULONG kThrottlingIgnoreTimerResolution = 0x4;
struct PowerThrottlingState {
  ULONG Version;
  ULONG ControlMask;
  ULONG StateMask;
};

class SystemTimerCalls final : public TimerCalls {
 public:
  bool beginPeriod(unsigned milliseconds) override {
    static const auto fn = systemProcedure<UINT(WINAPI*)(UINT)>(L"winmm.dll", "timeBeginPeriod");
    return fn != nullptr && fn(milliseconds) == 0;  // TIMERR_NOERROR
  }
  void endPeriod(unsigned milliseconds) override {
    static const auto fn = systemProcedure<UINT(WINAPI*)(UINT)>(L"winmm.dll", "timeEndPeriod");
    if (fn != nullptr) fn(milliseconds);
  }
  // Control bit set with the state bit clear: never ignore the resolution asked for. Neither
  // set: the system decides again.
  bool keepResolutionWhenHidden(bool keep) override {
    static const auto fn =
        systemProcedure<BOOL(WINAPI*)(HANDLE, int, LPVOID, DWORD)>(L"kernel32.dll", "SetProcessInformation");
    if (fn == nullptr) return false;
    PowerThrottlingState state{kThrottlingCurrentVersion, keep ? kThrottlingIgnoreTimerResolution : 0, 0};
    return fn(GetCurrentProcess(), kProcessPowerThrottling, &state, sizeof state) != FALSE;
  }
};

FineTimer& processTimer() {
  static SystemTimerCalls calls;
  static FineTimer timer(calls);
  return timer;
}

}  // namespace

Result<void> raiseProcessTimerResolution() { return processTimer().begin(); }
void endProcessTimerResolution() { processTimer().end(); }

}  // namespace kov::platform
