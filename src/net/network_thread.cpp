#include "net/network_thread.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <thread>

namespace kov::net {

namespace {
thread_local bool onNetworkThread = false;
}

bool NetworkThread::current() { return onNetworkThread; }

void NetworkThread::every(Clock::duration period, Tick tick) {
  period_ = period;
  tick_ = std::move(tick);
}

void NetworkThread::start() {
  std::thread([this] { run(); }).detach();
}

void NetworkThread::run() {
  struct Mark {
    Mark() { onNetworkThread = true; }
    ~Mark() { onNetworkThread = false; }
  } mark;
  auto work = boost::asio::make_work_guard(ioc_);
  if (!tick_) {
    ioc_.run();
    return;
  }
  Clock::time_point next = Clock::now() + period_;
  while (!ioc_.stopped()) {
    ioc_.run_until(next);
    const Clock::time_point now = Clock::now();
    if (now < next) continue;
    tick_(now);
    next += period_;
    const Clock::time_point after = Clock::now();
    if (next <= after) next += ((after - next) / period_ + 1) * period_;
  }
}

}  // namespace kov::net
