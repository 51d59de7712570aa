#pragma once
// What the relay link tells the poll loop, beside the messages themselves: when the relay last
// sent a race state (the poll loop holds its own back for 3 s after one), and the qualifying
// session the relay announced. Start-up owns one; the relay link writes it, the poll loop reads
// it. The state time is one atomic; the qualifying clock has a lock of its own, held only for
// the two fields.
#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>

namespace kov::core {

// A reading of the qualifying clock: the announced session and its remaining time.
struct QualClock {
  std::string name;        // empty when no session is announced
  double remaining = 0;    // seconds, never negative; 0 once the session has run out
};

class RelayClock {
 public:
  // Unix time in nanoseconds of the relay's last `state`; 0 = never.
  void stateArrived(std::int64_t nowNs) { stateAt_.store(nowNs); }
  std::int64_t stateAt() const { return stateAt_.load(); }

  // A non-empty name with a positive duration opens the clock (a duration beyond any calendar
  // ends at the end of time); anything else clears it.
  void setQualSession(std::string name, std::int64_t durationSecs, std::int64_t nowMs);
  // The announced session and its remaining seconds at `nowMs`; empty with 0 when there is none.
  // A session that has run out keeps its name with 0 left until the next announcement.
  QualClock qualSession(std::int64_t nowMs) const;

 private:
  std::atomic<std::int64_t> stateAt_{0};
  mutable std::shared_mutex qualSessionMu_;
  std::string qualSessionName_;
  std::int64_t qualSessionEnd_ = 0;  // Unix milliseconds; 0 = none
};

}  // namespace kov::core
