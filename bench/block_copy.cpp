// The poll loop's own work on a block that another core has just written, as the game writes
// it: the copy, the HUD record and its message, and on every eighth tick the race state and
// its message. A writer thread rewrites the whole block in shared memory 50 times a second, as
// lmu-sim does; the tick runs at a random moment between two writes, once with the streaming
// copy the reader uses and once with a plain memcpy (the baseline beside it), alternately.
// Prints the median time of each and their ratio.
//   block_copy [TICKS]      default 500 of each
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "grid.hpp"
#include "platform/block_copy.hpp"
#include "race/hud_telemetry.hpp"
#include "race/race_state.hpp"
#include "race/sectors.hpp"

namespace {

using namespace std::chrono;
using namespace kov;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::max(16, std::atoi(argv[1])) : 500;
  const std::string name = "/kov_bench_copy_" + std::to_string(::getpid());
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::ftruncate(fd, game::kBlockSize) != 0) return 1;
  void* view = ::mmap(nullptr, game::kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ::shm_unlink(name.c_str());
  if (view == MAP_FAILED) return 1;

  std::atomic<unsigned> written{0};
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) {
      std::memcpy(view, &bench::grid(), game::kBlockSize);
      written.fetch_add(1);
      std::this_thread::sleep_for(20ms);
    }
  });

  // Each way copies into a pair of records of its own, in turn, as the reader keeps its current
  // record and a spare: what one way leaves in the cache never helps or hinders the other.
  std::unique_ptr<game::LMUObjectOut> records[2][2];
  for (auto& pair : records)
    for (auto& r : pair) r = std::make_unique<game::LMUObjectOut>();
  race::SectorBests bests;
  std::vector<double> streaming, plain;
  unsigned seen = 0;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> phase(0, 18000);
  for (int i = 0; i < 2 * ticks; ++i) {
    while (written.load() == seen) std::this_thread::sleep_for(100us);
    seen = written.load();
    std::this_thread::sleep_for(microseconds(phase(random)));
    const bool useStreaming = i % 2 == 0;
    game::LMUObjectOut* record = records[i % 2][(i / 2) % 2].get();
    const auto t0 = steady_clock::now();
    if (useStreaming)
      platform::copyBlock(record, view, game::kBlockSize);
    else
      std::memcpy(static_cast<void*>(record), view, game::kBlockSize);
    auto hud = race::hudTelemetryMessage(race::BuildHUDTelemetry(*record));
    if ((i / 2) % 8 == 7) {
      auto state = race::stateMessage(race::BuildRaceState(*record, bests));
      if (!state.ok()) std::abort();
    }
    if (!hud.ok()) std::abort();
    const double us = duration<double, std::micro>(steady_clock::now() - t0).count();
    (useStreaming ? streaming : plain).push_back(us);
  }
  stop = true;
  writer.join();
  const double s = median(streaming), p = median(plain);
  std::printf("block_copy: a tick's work on a block just written by another core, median of %d ticks each\n", ticks);
  std::printf("block_copy: streaming copy %.1f us, memcpy %.1f us (baseline): %.2fx (at most 0.9)\n", s, p, s / p);
}
