#pragma once
// Wall-clock time as the messages carry it: Unix time, whole units.
#include <chrono>
#include <cstdint>
#include <ctime>

namespace kov::clock {

inline std::int64_t unixMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

inline std::int64_t unixNanos() {
  using namespace std::chrono;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

// The calendar fields of `t` in the machine's time zone.
std::tm localCalendar(std::time_t t);

}  // namespace kov::clock
