#pragma once
// A deadline kept by a thread of its own: unless disarmed before `after` has passed, it calls
// `fire` once, on that thread. For a step that may never return, so that the caller, stuck in
// it, cannot be the one to notice.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace kov {

class Watchdog {
 public:
  Watchdog(std::chrono::milliseconds after, std::function<void()> fire);
  // Disarms it; a watchdog that has fired (or is firing) stays fired. The thread is left to end
  // by itself: a watchdog may go before it.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // True when disarmed in time; false when it has fired already.
  bool disarm();

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool disarmed = false;
    bool fired = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kov
