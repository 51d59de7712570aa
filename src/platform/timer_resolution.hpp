#pragma once
// The system timer's resolution while the poll loop runs. Windows wakes a waiting thread on its
// timer's tick, 15.6 ms by default, so ticks 33 ms apart would land 17 to 49 ms apart: the
// resolution is raised to 1 ms for as long as the process runs, and Windows 11, which ignores
// that request from a process whose windows are all hidden or minimised, is asked to honour it
// all the same. Linux timers need neither: there the process has nothing to raise.
#include <mutex>

#include "base/result.hpp"

namespace kov::platform {

// The system calls behind it, as an interface so that a test can follow them.
class TimerCalls {
 public:
  virtual bool beginPeriod(unsigned milliseconds) = 0;  // timeBeginPeriod; false when refused
  virtual void endPeriod(unsigned milliseconds) = 0;    // timeEndPeriod
  // SetProcessInformation(ProcessPowerThrottling) for the timer resolution: true asks that the
  // process's requests be honoured while its windows are hidden, false gives the choice back to
  // the system. False when the system has no such setting (before Windows 10 1709).
  virtual bool keepResolutionWhenHidden(bool keep) = 0;

 protected:
  ~TimerCalls() = default;
};

class FineTimer {
 public:
  static constexpr unsigned kPeriodMs = 1;
  explicit FineTimer(TimerCalls& calls) : calls_(calls) {}
  // Raises the resolution to 1 ms; an error when the system refuses. Nothing when raised already.
  Result<void> begin();
  // Undoes what begin did, in reverse order; nothing when not raised. Any thread.
  void end();

 private:
  std::mutex mu_;
  TimerCalls& calls_;
  bool period_ = false;
  bool keptWhenHidden_ = false;
};

// The process's own: raised when the poll loop starts, ended by exitNow. Where the system needs
// no raising (Linux) both do nothing.
Result<void> raiseProcessTimerResolution();
void endProcessTimerResolution();

}  // namespace kov::platform
