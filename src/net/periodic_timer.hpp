#pragma once
// A timer that fires every period on an io_context, for as long as it lives. Where the system
// keeps the period itself the timer is armed once, so a tick costs one wake-up and nothing to
// set up the next. Ticks missed while a handler ran late are dropped, never made up: the loop
// never runs several passes back to back to catch up. The first tick comes one period after
// start.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>

#include "base/result.hpp"

namespace kov::net {

class PeriodicTimer {
 public:
  PeriodicTimer(boost::asio::io_context& ioc, std::chrono::nanoseconds period);
  ~PeriodicTimer();
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;

  // Calls onTick on the io_context's thread at every tick; call once.
  Result<void> start(std::function<void()> onTick);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kov::net
