// The network thread: ticks in phase between the io_context's handlers, missed ticks dropped,
// and the thread known as the network thread in both.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>
#include <vector>

#include "net/network_thread.hpp"

namespace kov::net {
namespace {

using namespace std::chrono_literals;
using Clock = NetworkThread::Clock;

TEST(NetworkThread, APassThatOverrunsDropsTheTicksItMissedInsteadOfCatchingUp) {
  constexpr auto period = 40ms;
  boost::asio::io_context ioc{1};
  NetworkThread network(ioc);
  std::vector<Clock::time_point> starts;
  network.every(period, [&](Clock::time_point now) {
    starts.push_back(now);
    if (starts.size() == 2) std::this_thread::sleep_for(3 * period + period / 2);  // misses three ticks
    if (starts.size() == 5) ioc.stop();
    return 1u;
  });
  const auto begun = Clock::now();
  network.run();

  ASSERT_EQ(starts.size(), 5u);
  EXPECT_GE(starts[0] - begun, period - 1ms);  // the first tick one period after the start
  EXPECT_GE(starts[2] - starts[1], 3 * period + period / 2);
  // The overrun ends past the fifth boundary, so the ticks after it keep to the sixth, seventh
  // and eighth. A loop that made up the missed ticks would start them one right after the
  // other. Measured from the start, so that a tick that itself wakes late cannot fail it.
  for (std::size_t i = 2; i < starts.size(); ++i)
    EXPECT_GE(starts[i] - begun, static_cast<int>(i + 4) * period) << "tick " << i;
}

TEST(NetworkThread, HandlersRunBetweenTicksAndBothAreOnTheNetworkThread) {
  boost::asio::io_context ioc{1};
  NetworkThread network(ioc);
  int ticks = 0;
  bool tickOnNetwork = false, handlerOnNetwork = false, handlerRan = false;
  network.every(10ms, [&](Clock::time_point) {
    tickOnNetwork = NetworkThread::current();
    if (++ticks == 3) {
      // Work handed over from another thread runs between this tick and the next.
      std::thread([&] {
        boost::asio::post(ioc, [&] {
          handlerRan = true;
          handlerOnNetwork = NetworkThread::current();
        });
      }).join();
    }
    if (ticks == 4) ioc.stop();
    return 1u;
  });
  std::thread runner([&] { network.run(); });
  runner.join();

  EXPECT_EQ(ticks, 4);
  EXPECT_TRUE(tickOnNetwork);
  EXPECT_TRUE(handlerRan);
  EXPECT_TRUE(handlerOnNetwork);
  EXPECT_FALSE(NetworkThread::current());
}

TEST(NetworkThread, ATickSleepsThroughThePeriodsItSkipsUntilSoonerBringsTheNextBoundaryForward) {
  constexpr auto period = 40ms;
  boost::asio::io_context ioc{1};
  NetworkThread network(ioc);
  std::vector<Clock::time_point> starts;
  Clock::time_point asked{};
  std::thread waker;
  const auto begun = Clock::now();
  network.every(period, [&](Clock::time_point now) {
    starts.push_back(now);
    if (starts.size() == 2) {
      // Woken early from another thread, half-way through a skipped period.
      waker = std::thread([&] {
        std::this_thread::sleep_until(begun + 13 * period + period / 2);
        asked = Clock::now();
        network.sooner();
      });
    }
    if (starts.size() == 3) ioc.stop();
    return 10u;
  });
  network.run();
  waker.join();

  ASSERT_EQ(starts.size(), 3u);
  // Slept through nine boundaries. Measured from the start, since the first tick may itself
  // have woken late while the loop keeps to its boundaries.
  EXPECT_GE(starts[1] - begun, 11 * period);
  // The next boundary after the call, three periods on, not the tenth and not at once.
  EXPECT_GT(starts[2], asked);
  EXPECT_LT(starts[2] - starts[1], 5 * period);
  // A tick at once would start half a period off the boundaries or more; one on a boundary
  // only as late as the machine wakes it.
  const auto phase = (starts[2] - begun) % period;
  EXPECT_TRUE(phase < period / 2 - 2ms || phase > period - 1ms)
      << "off the period's boundaries by " << phase.count() << " ns";
}

}  // namespace
}  // namespace kov::net
