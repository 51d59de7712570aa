/*
 * Converts through localtime_r, which fills the caller's struct, not a shared one.
 */
#include "base/clock.hpp"

namespace kov::clock {

std::tm localCalendar(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

}  // namespace kov::clock
