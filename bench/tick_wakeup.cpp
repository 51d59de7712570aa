// The cost of waking every 33 ms and doing nothing: the floor under the poll loop's idle cost on
// this machine. Measures, alternately in one run, an io_context ticked by the periodic timer the
// poll loop uses and one ticked by a steady timer set again after every tick (the baseline),
// each for a few seconds at a time, and prints the CPU each takes (the scheduler's count for
// the thread) as a share of one core and per tick, medians with the range.
//   tick_wakeup [ROUNDS] [SECONDS]      default 4 rounds of 10 seconds each
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "net/periodic_timer.hpp"

namespace {

using namespace std::chrono;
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
  double share;   // % of one core
  double perTick; // µs
};

Figure run(bool periodic, int seconds) {
  boost::asio::io_context ioc{1};
  long ticks = 0;
  kov::net::PeriodicTimer timer(ioc, kPeriod);
  boost::asio::steady_timer steady(ioc);
  auto next = steady_clock::now() + kPeriod;
  std::function<void()> wait = [&] {
    steady.expires_at(next);
    steady.async_wait([&](const boost::system::error_code& ec) {
      if (ec) return;
      ++ticks;
      next += kPeriod;
      if (const auto now = steady_clock::now(); next <= now) next += ((now - next) / kPeriod + 1) * kPeriod;
      wait();
    });
  };
  if (periodic) {
    if (!timer.start([&] { ++ticks; })) std::exit(1);
  } else {
    wait();
  }
  const double c0 = threadCpuNs();
  const auto t0 = steady_clock::now();
  ioc.run_for(std::chrono::seconds(seconds));
  const double cpu = threadCpuNs() - c0;
  const double wall = static_cast<double>(duration_cast<nanoseconds>(steady_clock::now() - t0).count());
  return {cpu / wall * 100, ticks > 0 ? cpu / static_cast<double>(ticks) / 1000 : 0};
}

void report(const char* name, std::vector<Figure> v) {
  std::sort(v.begin(), v.end(), [](const Figure& a, const Figure& b) { return a.share < b.share; });
  const Figure& m = v[v.size() / 2];
  std::printf("tick_wakeup: %-30s median %.3f %% of one core, %.1f us per tick (range %.3f to %.3f %%)\n", name,
              m.share, m.perTick, v.front().share, v.back().share);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 4;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  std::vector<Figure> steady, periodic;
  for (int r = 0; r < rounds; ++r) {
    steady.push_back(run(false, seconds));
    periodic.push_back(run(true, seconds));
  }
  report("steady timer set every tick", steady);
  report("periodic timer armed once", periodic);
}
