#include "net/periodic_timer.hpp"

#include <boost/asio/steady_timer.hpp>

namespace kov::net {

// A steady timer set again after every tick, at the next point of the original phase.
struct PeriodicTimer::Impl {
  using Clock = std::chrono::steady_clock;
  Impl(boost::asio::io_context& ioc, std::chrono::nanoseconds every) : timer(ioc), period(every) {}

  void wait() {
    timer.expires_at(next);
    timer.async_wait([this](const boost::system::error_code& ec) {
      if (ec) return;  // the timer is gone
      onTick();
      next += period;
      const Clock::time_point now = Clock::now();
      if (next <= now) next += ((now - next) / period + 1) * period;  // the ticks missed are dropped
      wait();
    });
  }

  boost::asio::steady_timer timer;
  Clock::duration period;
  Clock::time_point next;
  std::function<void()> onTick;
};

PeriodicTimer::PeriodicTimer(boost::asio::io_context& ioc, std::chrono::nanoseconds period)
    : impl_(std::make_unique<Impl>(ioc, period)) {}

PeriodicTimer::~PeriodicTimer() = default;

Result<void> PeriodicTimer::start(std::function<void()> onTick) {
  impl_->onTick = std::move(onTick);
  impl_->next = Impl::Clock::now() + impl_->period;
  impl_->wait();
  return {};
}

}  // namespace kov::net
