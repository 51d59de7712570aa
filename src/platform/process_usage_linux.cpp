/*
 * Reads this process's CPU time and resident memory from two procfs files and converts the
 * kernel's units to seconds and bytes through sysconf. A file that cannot be read ends the call
 * with an error, not a partial result.
 */
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process_usage.hpp"

namespace kov::platform {

// /proc/self/stat: fields 14 and 15 (utime, stime) in clock ticks, counted after the command
// name's closing parenthesis since the name may hold spaces; /proc/self/statm: resident pages.
Result<ProcessUsage> processUsage() {
  std::ifstream stat("/proc/self/stat");
  std::string text;
  if (!stat || !std::getline(stat, text)) return Error{"process: cannot read /proc/self/stat"};
  // The last parenthesis counts, since the name may contain one itself: in "7 (a) b) S 1" the
  // fields begin at S.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return Error{"process: /proc/self/stat: unexpected format"};
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Starts at 3 because the cut removed the pid and the name, fields 1 and 2.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  if (!fields) return Error{"process: /proc/self/stat: unexpected format"};
  std::ifstream statm("/proc/self/statm");
  unsigned long long sizePages = 0, residentPages = 0;
  if (!(statm >> sizePages >> residentPages)) return Error{"process: cannot read /proc/self/statm"};
  const long ticks = sysconf(_SC_CLK_TCK);
  const long page = sysconf(_SC_PAGESIZE);
  ProcessUsage u;
  // At 100 ticks a second, utime 250 and stime 50 give 3.0 seconds.
  u.cpuSeconds = static_cast<double>(utime + stime) / static_cast<double>(ticks > 0 ? ticks : 100);
  u.residentBytes = residentPages * static_cast<unsigned long long>(page > 0 ? page : 4096);
  return u;
}

}  // namespace kov::platform
