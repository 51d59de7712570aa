// The cost of waking every 33 ms and doing nothing, as the poll loop wakes: the floor under the
// application's idle cost on this machine (stack-cpu with no page). Two ways of waking, measured
// in alternate rounds on an io_context that also holds a listening socket, as the application's
// does: the network thread's own ticks, where the event wait ends at the tick (the baseline
// beside it), and a steady timer set again after every tick, as the poll loop woke before.
// Prints the CPU each takes (the scheduler's count for the thread) as a share of one core and
// per tick: the median with the range.
//   tick_wakeup [ROUNDS] [SECONDS]      default 4 rounds of 10 seconds each
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "net/network_thread.hpp"

namespace {

using namespace std::chrono;
using Clock = steady_clock;
constexpr auto kPeriod = milliseconds(33);

// CPU time of the calling thread in nanoseconds, as the scheduler counts it.
double threadCpuNs() {
  unsigned long long ns = 0;
  if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
    if (std::fscanf(f, "%llu", &ns) != 1) ns = 0;
    std::fclose(f);
  }
  return static_cast<double>(ns);
}

struct Figure {
  double share;    // % of one core
  double perTick;  // µs
};

// Runs `loop` on an io_context with a listening socket and measures the thread while it does.
Figure measure(const std::function<long(boost::asio::io_context&)>& loop) {
  boost::asio::io_context ioc{1};
  boost::asio::ip::tcp::acceptor listener(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const double c0 = threadCpuNs();
  const auto t0 = Clock::now();
  const long ticks = loop(ioc);
  const double cpu = threadCpuNs() - c0;
  const double wall = static_cast<double>(duration_cast<nanoseconds>(Clock::now() - t0).count());
  return {cpu / wall * 100, ticks > 0 ? cpu / static_cast<double>(ticks) / 1000 : 0};
}

long networkThreadTicks(boost::asio::io_context& ioc, int seconds) {
  kov::net::NetworkThread network(ioc);
  long ticks = 0;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  network.every(kPeriod, [&](Clock::time_point now) {
    ++ticks;
    if (now >= end) ioc.stop();
    return 1u;
  });
  network.run();
  return ticks;
}

long steadyTimerTicks(boost::asio::io_context& ioc, int seconds) {
  long ticks = 0;
  boost::asio::steady_timer timer(ioc);
  auto next = Clock::now() + kPeriod;
  std::function<void()> wait = [&] {
    timer.expires_at(next);
    timer.async_wait([&](const boost::system::error_code& ec) {
      if (ec) return;
      ++ticks;
      next += kPeriod;
      if (const auto now = Clock::now(); next <= now) next += ((now - next) / kPeriod + 1) * kPeriod;
      wait();
    });
  };
  wait();
  ioc.run_for(std::chrono::seconds(seconds));
  return ticks;
}

void print(const char* name, std::vector<Figure> v) {
  std::sort(v.begin(), v.end(), [](const Figure& a, const Figure& b) { return a.share < b.share; });
  const Figure& m = v[v.size() / 2];
  std::printf("tick_wakeup: %s: median %.3f %% of one core, %.1f us per tick (range %.3f to %.3f %%)\n", name,
              m.share, m.perTick, v.front().share, v.back().share);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
  const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
  std::vector<Figure> network, timer;
  for (int r = 0; r < rounds; ++r) {
    network.push_back(measure([&](boost::asio::io_context& ioc) { return networkThreadTicks(ioc, seconds); }));
    timer.push_back(measure([&](boost::asio::io_context& ioc) { return steadyTimerTicks(ioc, seconds); }));
  }
  print("the network thread's ticks (baseline)", network);
  print("a steady timer set again every tick", timer);
  std::printf("tick_wakeup: an empty wake-up every 33 ms; the idle target of 0.15 %% includes it\n");
}
