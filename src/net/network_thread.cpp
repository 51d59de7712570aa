/*
 * Alternates between running io_context handlers until `next_` and calling the tick. `last_` and
 * `next_` have no lock: only the thread inside run() touches them, which is why sooner() posts
 * itself there.
 */
#include "net/network_thread.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <thread>

namespace kov::net {

namespace {
thread_local bool onNetworkThread = false;
}

bool NetworkThread::current() { return onNetworkThread; }

// `period` is a divisor below, so it must be above zero when a tick is set.
void NetworkThread::every(Clock::duration period, Tick tick) {
  period_ = period;
  tick_ = std::move(tick);
}

void NetworkThread::start() {
  // The detached thread keeps `this`, so the object must outlive it.
  std::thread([this] { run(); }).detach();
}

void NetworkThread::sooner() {
  if (!onNetworkThread) {
    boost::asio::post(ioc_, [this] { sooner(); });
    return;
  }
  if (!tick_) return;
  // With a period of 10 ms, `last_` at 100 and now at 134, the boundary is 100 + (3 + 1) * 10 =
  // 140.
  const Clock::time_point boundary = last_ + ((Clock::now() - last_) / period_ + 1) * period_;
  if (boundary < next_) next_ = boundary;
}

void NetworkThread::run() {
  struct Mark {
    Mark() { onNetworkThread = true; }
    ~Mark() { onNetworkThread = false; }
  } mark;
  // Keeps the io_context from stopping when no work is pending.
  auto work = boost::asio::make_work_guard(ioc_);
  if (!tick_) {
    ioc_.run();
    return;
  }
  last_ = Clock::now();
  next_ = last_ + period_;
  while (!ioc_.stopped()) {
    // One handler at a time, so that one of them may bring the next tick forward.
    while (ioc_.run_one_until(next_) != 0) {
    }
    const Clock::time_point now = Clock::now();
    if (now < next_) continue;
    const unsigned wanted = tick_(now);
    last_ = next_;
    next_ = last_ + std::max(wanted, 1u) * period_;
    const Clock::time_point after = Clock::now();
    if (next_ <= after) {
      // With a period of 10 ms, `next_` at 140 and `after` at 163, `missed` is 3: `last_` becomes
      // 160 and `next_` 170.
      const auto missed = (after - next_) / period_ + 1;
      last_ = next_ + (missed - 1) * period_;
      next_ += missed * period_;
    }
  }
}

}  // namespace kov::net
