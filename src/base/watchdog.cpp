/*
 * Runs a detached thread that waits for a disarm or the deadline. Thread and object share one
 * State, so either may end first, and its mutex decides which of `disarmed` and `fired` is set.
 */
#include "base/watchdog.hpp"

#include <thread>

namespace kov {

Watchdog::Watchdog(std::chrono::milliseconds after, std::function<void()> fire)
    : state_(std::make_shared<State>()) {
  std::thread([state = state_, deadline = std::chrono::steady_clock::now() + after, fire = std::move(fire)] {
    {
      std::unique_lock lock(state->mu);
      if (state->cv.wait_until(lock, deadline, [&] { return state->disarmed; })) return;
      state->fired = true;
    }
    // Called after the lock is released, so disarm() does not block while `fire` runs, even when
    // called from it.
    fire();
  }).detach();
}

Watchdog::~Watchdog() { (void)disarm(); }

bool Watchdog::disarm() {
  std::lock_guard lock(state_->mu);
  if (!state_->fired) state_->disarmed = true;
  state_->cv.notify_all();
  return !state_->fired;
}

}  // namespace kov
