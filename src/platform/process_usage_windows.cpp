/*
 * Asks Win32 for this process's kernel and user times and its working set, then returns them as
 * seconds and bytes.
 */
#include <windows.h>
#include <psapi.h>

#include "base/win32.hpp"
#include "platform/process_usage.hpp"

namespace kov::platform {

Result<ProcessUsage> processUsage() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
    return Error{"process: GetProcessTimes: " + win32::lastErrorText()};
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory))
    return Error{"process: GetProcessMemoryInfo: " + win32::lastErrorText()};
  // FILETIME counts 100-nanosecond intervals.
  const auto ticks = [](const FILETIME& t) {
    // Widened before the shift, which would be undefined on a 32-bit DWORD; high 1 and low 0 give
    // 4294967296 intervals, about 429.5 seconds.
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  ProcessUsage u;
  u.cpuSeconds = static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
  u.residentBytes = memory.WorkingSetSize;
  return u;
}

}  // namespace kov::platform
