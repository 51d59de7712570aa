#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "net/periodic_timer.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PeriodicTimer, KeepsTickingAndDropsWhatALatePassMissed) {
  boost::asio::io_context ioc;
  net::PeriodicTimer timer(ioc, 40ms);
  std::vector<Clock::time_point> ticks;
  Clock::time_point lateEnd{};
  ASSERT_TRUE(timer.start([&] {
    ticks.push_back(Clock::now());
    if (ticks.size() == 2) {
      std::this_thread::sleep_for(240ms);  // six periods missed
      lateEnd = Clock::now();
    }
  }).ok());
  ioc.run_for(900ms);

  ASSERT_GE(ticks.size(), 5u);
  // Made-up ticks would come back to back right after the late pass: six of them. Without a
  // backlog at most one comes at once, then one at each period boundary (two in 60 ms).
  int soon = 0;
  for (auto t : ticks)
    if (t >= lateEnd && t - lateEnd <= 60ms) ++soon;
  EXPECT_LE(soon, 3);
}

}  // namespace
}  // namespace kov::test
