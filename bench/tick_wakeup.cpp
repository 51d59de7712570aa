// The cost of waking every 33 ms and doing nothing, as the poll loop's timer wakes: the floor
// under the application's idle cost on this machine (stack-cpu with no page). Runs an
// io_context whose only work is that timer for a few seconds at a time, several times, and
// prints the CPU it takes (the scheduler's count for the thread) as a share of one core and
// per tick: the median with the range.
//   tick_wakeup [ROUNDS] [SECONDS]      default 4 rounds of 10 seconds each
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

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
  double share;    // % of one core
  double perTick;  // µs
};

// The poll loop's timing: a steady timer set again after every tick at the next point of the
// original phase, the ticks missed dropped.
Figure run(int seconds) {
  boost::asio::io_context ioc{1};
  long ticks = 0;
  boost::asio::steady_timer timer(ioc);
  auto next = steady_clock::now() + kPeriod;
  std::function<void()> wait = [&] {
    timer.expires_at(next);
    timer.async_wait([&](const boost::system::error_code& ec) {
      if (ec) return;
      ++ticks;
      next += kPeriod;
      if (const auto now = steady_clock::now(); next <= now) next += ((now - next) / kPeriod + 1) * kPeriod;
      wait();
    });
  };
  wait();
  const double c0 = threadCpuNs();
  const auto t0 = steady_clock::now();
  ioc.run_for(std::chrono::seconds(seconds));
  const double cpu = threadCpuNs() - c0;
  const double wall = static_cast<double>(duration_cast<nanoseconds>(steady_clock::now() - t0).count());
  return {cpu / wall * 100, ticks > 0 ? cpu / static_cast<double>(ticks) / 1000 : 0};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 4;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  std::vector<Figure> v;
  for (int r = 0; r < rounds; ++r) v.push_back(run(seconds));
  std::sort(v.begin(), v.end(), [](const Figure& a, const Figure& b) { return a.share < b.share; });
  const Figure& m = v[v.size() / 2];
  std::printf("tick_wakeup: an empty wake-up every 33 ms: median %.3f %% of one core, %.1f us per tick "
              "(range %.3f to %.3f %%; the idle target of 0.15 %% includes it)\n",
              m.share, m.perTick, v.front().share, v.back().share);
}
