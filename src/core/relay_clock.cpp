/*
 * Holds the announced qualifying session as a name and an absolute end time, so that each reading
 * works out the remaining seconds from the caller's clock.
 */
#include "core/relay_clock.hpp"

#include <limits>
#include <mutex>

namespace kov::core {

void RelayClock::setQualSession(std::string name, std::int64_t durationSecs, std::int64_t nowMs) {
  std::int64_t endMs = 0;
  if (name.empty() || durationSecs <= 0) {
    name.clear();
  } else {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // A duration beyond any calendar saturates instead of wrapping into the past.
    endMs = durationSecs > (kMax - nowMs) / 1000 ? kMax : nowMs + durationSecs * 1000;
  }
  // Both fields change under one exclusive lock, so a reader never pairs a new name with the old
  // end.
  std::unique_lock lock(qualSessionMu_);
  qualSessionName_ = std::move(name);
  qualSessionEnd_ = endMs;
}

QualClock RelayClock::qualSession(std::int64_t nowMs) const {
  std::shared_lock lock(qualSessionMu_);
  if (qualSessionEnd_ == 0 || qualSessionName_.empty()) return {};
  const double remaining = static_cast<double>(qualSessionEnd_ - nowMs) / 1000.0;
  return {qualSessionName_, remaining < 0 ? 0.0 : remaining};
}

}  // namespace kov::core
