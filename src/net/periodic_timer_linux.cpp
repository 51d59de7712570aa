#include "net/periodic_timer.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/buffer.hpp>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kov::net {

// A timerfd with an interval: the kernel re-arms it, and reading it tells how many periods
// passed since the last read (more than one: the ones missed, dropped here).
struct PeriodicTimer::Impl {
  Impl(boost::asio::io_context& ioc, std::chrono::nanoseconds every) : fd(ioc), period(every) {}

  void wait() {
    // A read rather than a wait: the reactor keeps the descriptor registered as it is, where a
    // wait would register it again every time.
    fd.async_read_some(boost::asio::buffer(&expirations, sizeof expirations),
                       [this](const boost::system::error_code& ec, std::size_t) {
                         if (ec) return;  // the timer is gone
                         onTick();
                         wait();
                       });
  }

  boost::asio::posix::stream_descriptor fd;
  std::chrono::nanoseconds period;
  std::function<void()> onTick;
  std::uint64_t expirations = 0;  // periods since the last read: past one, the ones missed
};

PeriodicTimer::PeriodicTimer(boost::asio::io_context& ioc, std::chrono::nanoseconds period)
    : impl_(std::make_unique<Impl>(ioc, period)) {}

PeriodicTimer::~PeriodicTimer() = default;

Result<void> PeriodicTimer::start(std::function<void()> onTick) {
  int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return wrapError("timer: create failed", std::strerror(errno));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(impl_->period);
  itimerspec spec{};
  spec.it_interval.tv_sec = static_cast<time_t>(seconds.count());
  spec.it_interval.tv_nsec = static_cast<long>((impl_->period - seconds).count());
  spec.it_value = spec.it_interval;
  if (::timerfd_settime(fd, 0, &spec, nullptr) != 0) {
    int err = errno;
    ::close(fd);
    return wrapError("timer: start failed", std::strerror(err));
  }
  impl_->fd.assign(fd);
  impl_->onTick = std::move(onTick);
  impl_->wait();
  return {};
}

}  // namespace kov::net
