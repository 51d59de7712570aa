/*
 * Two flags under one mutex record what the system granted, so repeated calls change nothing and
 * end undoes only that.
 */
#include "platform/timer_resolution.hpp"

namespace kov::platform {

Result<void> FineTimer::begin() {
  std::lock_guard lock(mu_);
  if (period_) return {};
  if (!calls_.beginPeriod(kPeriodMs)) return Error{"timer: the system refused a resolution of 1 ms"};
  period_ = true;
  // False here is no error: the raised period stays.
  keptWhenHidden_ = calls_.keepResolutionWhenHidden(true);
  return {};
}

void FineTimer::end() {
  std::lock_guard lock(mu_);
  if (keptWhenHidden_) calls_.keepResolutionWhenHidden(false);
  keptWhenHidden_ = false;
  if (period_) calls_.endPeriod(kPeriodMs);
  period_ = false;
}

}  // namespace kov::platform
