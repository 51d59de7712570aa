/*
 * Converts through localtime_s, which takes the result first, then the time.
 */
#include "base/clock.hpp"

namespace kov::clock {

std::tm localCalendar(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

}  // namespace kov::clock
