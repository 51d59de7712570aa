// The poll loop's hot paths, each beside a baseline measured in the same run:
//  - Reader::Update + Data per poll against one memcpy of the 324,820-byte block, each reading
//    a block another core has just written, as the game's is at every poll;
//  - BuildRaceState + its `state` message for 104 cars against the same build serialised with
//    Boost.JSON, and against a minimal to_chars writer without any escaping rules;
//  - BuildHUDTelemetry + its `hud_telemetry` message, likewise against Boost.JSON;
//  - the poll loop's tick (the copy of what it reads, the HUD message) and its eighth update
//    (the copy, the race state and its message) with the track-alert watcher beside the same
//    passes without it, for 104 cars moving on, the eighth with a results stream of 100 lines.
// The ratios are printed after the table, from the fastest repetition of each benchmark's CPU
// time (wall time on a shared machine measures the neighbours too).
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/json.hpp>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "game/shm_reader.hpp"
#include "grid.hpp"
#include "race/hud_telemetry.hpp"
#include "race/race_state.hpp"
#include "race/sectors.hpp"
#include "race/track_alerts.hpp"

namespace {

using namespace kov;
using bench::grid;

// A block in POSIX shared memory, as the game provides it.
struct ShmBlock {
  std::string name = "kov_bench_" + std::to_string(::getpid());
  void* view = nullptr;
  ShmBlock() {
    int fd = ::shm_open(("/" + name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::ftruncate(fd, game::kBlockSize) != 0) std::abort();
    view = ::mmap(nullptr, game::kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED) std::abort();
    std::memcpy(view, &grid(), game::kBlockSize);
  }
  ~ShmBlock() {
    ::munmap(view, game::kBlockSize);
    ::shm_unlink(("/" + name).c_str());
  }
};

// As in the application, each copy reads a block that another core has just written: the game
// rewrites it between two polls, so its lines sit in the writer's cache, not the reader's. The
// application never copies a block that stayed in its own core's cache; a loop that did would
// favour a copy through the cache over the reader's streaming copy.
class FreshBlock {
 public:
  explicit FreshBlock(void* view) : view_(view), writer_([this] { write(); }) {}
  ~FreshBlock() {
    stop_ = true;
    asked_.fetch_add(1);
    asked_.notify_one();
    writer_.join();
  }
  // Has the other core write the whole block again and waits until it has.
  void rewrite() {
    const unsigned n = asked_.fetch_add(1) + 1;
    asked_.notify_one();
    for (unsigned d = done_.load(); d != n; d = done_.load()) done_.wait(d);
  }

 private:
  void write() {
    for (unsigned seen = 0;;) {
      asked_.wait(seen);
      seen = asked_.load();
      if (stop_) return;
      std::memcpy(view_, &grid(), game::kBlockSize);
      done_.store(seen);
      done_.notify_one();
    }
  }
  void* view_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> asked_{0}, done_{0};
  std::thread writer_;
};

// `changed()` runs untimed after each rewrite, for what a benchmark's block changes itself.
template <class Copy, class Changed = void (*)()>
void copyFreshBlocks(benchmark::State& state, void* view, Copy copy, Changed changed = [] {}) {
  FreshBlock fresh(view);
  for (auto _ : state) {
    state.PauseTiming();
    fresh.rewrite();
    changed();
    state.ResumeTiming();
    copy();
  }
  state.SetBytesProcessed(state.iterations() * game::kBlockSize);
}

void BM_BlockMemcpy(benchmark::State& state) {
  ShmBlock block;
  auto buffer = std::make_unique<game::LMUObjectOut>();
  copyFreshBlocks(state, block.view, [&] {
    std::memcpy(static_cast<void*>(buffer.get()), block.view, game::kBlockSize);
    benchmark::DoNotOptimize(buffer.get());
    benchmark::ClobberMemory();
  });
}

void BM_ReaderUpdateData(benchmark::State& state) {
  ShmBlock block;
  game::Reader reader(block.name);
  if (!reader.Open()) std::abort();
  copyFreshBlocks(state, block.view, [&] {
    if (!reader.Update()) std::abort();
    game::Snapshot s = reader.Data();
    benchmark::DoNotOptimize(s->Scoring.ScoringInfo.NumVehicles);
  });
}

// The baselines walk the records' own member tables, so they write the same members in the
// same order as the application does.
template <class T>
boost::json::value toBoost(const T& v) {
  if constexpr (json::HasFields<T>) {
    boost::json::object o;
    o.reserve(std::tuple_size_v<std::remove_cvref_t<decltype(json::fields<T>())>>);
    json::forEachField<T>([&](const auto& row) {
      const auto& m = v.*row.member;
      if constexpr (requires { m.has_value(); }) {
        if (m) o.emplace(row.name(), toBoost(*m));
      } else {
        o.emplace(row.name(), toBoost(m));
      }
    });
    return o;
  } else if constexpr (requires { v.begin()->second; }) {
    boost::json::object o;
    for (const auto& [k, x] : v) o[k] = x;
    return o;
  } else if constexpr (requires { v.begin(); } && !std::is_convertible_v<T, std::string_view>) {
    boost::json::array a;
    for (const auto& e : v) a.push_back(toBoost(e));
    return a;
  } else if constexpr (std::is_convertible_v<T, std::string_view>) {
    return boost::json::string(std::string_view(v));
  } else {
    return boost::json::value(v);
  }
}

// The minimal writer: to_chars numbers, strings copied without escaping, no validation.
struct MinimalWriter {
  std::string out;
  bool comma = false;
  void sep() {
    if (comma) out.push_back(',');
    comma = true;
  }
  void key(std::string_view k) {
    sep();
    out.push_back('"');
    out.append(k);
    out.append("\":");
    comma = false;
  }
  void open(char c) {
    sep();
    out.push_back(c);
    comma = false;
  }
  void close(char c) {
    out.push_back(c);
    comma = true;
  }
  template <class T>
  void value(const T& v) {
    if constexpr (json::HasFields<T>) {
      open('{');
      json::forEachField<T>([&](const auto& row) {
        const auto& m = v.*row.member;
        if constexpr (requires { m.has_value(); }) {
          if (!m) return;
          key(row.name());
          value(*m);
        } else {
          key(row.name());
          value(m);
        }
      });
      close('}');
    } else if constexpr (requires { v.begin()->second; }) {
      open('{');
      for (const auto& [k, x] : v) {
        key(k);
        value(x);
      }
      close('}');
    } else if constexpr (std::is_convertible_v<T, std::string_view>) {
      sep();
      out.push_back('"');
      out.append(std::string_view(v));
      out.push_back('"');
    } else if constexpr (requires { v.begin(); }) {
      open('[');
      for (const auto& e : v) value(e);
      close(']');
    } else if constexpr (std::is_same_v<T, bool>) {
      sep();
      out.append(v ? "true" : "false");
    } else {
      sep();
      char buf[32];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    }
  }
};

std::string minimalState(const race::RaceState& r) {
  MinimalWriter w;
  w.out.reserve(120000);
  w.open('{');
  w.key("data");
  w.value(r);
  w.key("type");
  w.value(std::string_view("state"));
  w.close('}');
  return std::move(w.out);
}

race::SectorBests& bests() {
  static race::SectorBests b;
  return b;
}

void BM_StateMessage(benchmark::State& state) {
  for (auto _ : state) {
    auto m = race::stateMessage(race::BuildRaceState(grid(), bests()));
    benchmark::DoNotOptimize(m);
  }
}

void BM_StateBoostJson(benchmark::State& state) {
  for (auto _ : state) {
    race::RaceState r = race::BuildRaceState(grid(), bests());
    std::string m = boost::json::serialize(boost::json::object{{"data", toBoost(r)}, {"type", "state"}});
    benchmark::DoNotOptimize(m);
  }
}

void BM_StateMinimalWriter(benchmark::State& state) {
  for (auto _ : state) {
    std::string m = minimalState(race::BuildRaceState(grid(), bests()));
    benchmark::DoNotOptimize(m);
  }
}

void BM_HudMessage(benchmark::State& state) {
  for (auto _ : state) {
    auto m = race::hudTelemetryMessage(race::BuildHUDTelemetry(grid()));
    benchmark::DoNotOptimize(m);
  }
}

void BM_HudBoostJson(benchmark::State& state) {
  for (auto _ : state) {
    race::HUDTelemetry h = race::BuildHUDTelemetry(grid());
    std::string m = boost::json::serialize(boost::json::object{{"data", toBoost(h)}, {"type", "hud_telemetry"}});
    benchmark::DoNotOptimize(m);
  }
}

// The poll loop's passes, with or without the watcher: every tick reads the cars' scoring and
// the player's telemetry and sends the HUD; every eighth reads every car and sends the state.
// The session clock moves on a tick each time, so the watcher takes a sample of every car.
void pollPasses(benchmark::State& state, bool eighth, bool alerts) {
  ShmBlock block;
  game::Reader reader(block.name);
  if (!reader.Open()) std::abort();
  race::TrackAlertWatcher watcher;
  auto* live = static_cast<game::LMUObjectOut*>(block.view);
  std::string stream;
  for (int i = 0; i < 100; ++i)
    stream += "<Incident et=\"" + std::to_string(100 + i) + ".0\">Driver Number " + std::to_string(i) + "(" +
              std::to_string(10 + i) + ") reported contact (12.50) with another vehicle Driver Number 3(13)</Incident>\n";
  double et = 812.4567;
  const auto extent = !eighth ? game::Reader::Extent::Player
                      : alerts ? game::Reader::Extent::PopulatedAndStream
                               : game::Reader::Extent::Populated;
  copyFreshBlocks(
      state, block.view,
      [&] {
        if (!reader.Update(extent)) std::abort();
        game::Snapshot s = reader.Data();
        auto m = eighth ? race::stateMessage(race::BuildRaceState(*s, bests()))
                        : race::hudTelemetryMessage(race::BuildHUDTelemetry(*s));
        benchmark::DoNotOptimize(m);
        if (alerts && watcher.update(*s, eighth)) {
          auto sent = race::trackAlertsMessage(watcher.alerts());
          benchmark::DoNotOptimize(sent);
        }
      },
      [&] {
        live->Scoring.ScoringInfo.CurrentET = et += 0.033;
        std::memcpy(live->Scoring.ScoringStream, stream.data(), stream.size());
      });
}
void BM_PollTick(benchmark::State& state) { pollPasses(state, false, false); }
void BM_PollTickWithAlerts(benchmark::State& state) { pollPasses(state, false, true); }
void BM_EighthUpdate(benchmark::State& state) { pollPasses(state, true, false); }
void BM_EighthUpdateWithAlerts(benchmark::State& state) { pollPasses(state, true, true); }

BENCHMARK(BM_BlockMemcpy);
BENCHMARK(BM_ReaderUpdateData);
BENCHMARK(BM_StateMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateBoostJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateMinimalWriter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HudMessage);
BENCHMARK(BM_HudBoostJson);
BENCHMARK(BM_PollTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PollTickWithAlerts)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EighthUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EighthUpdateWithAlerts)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ns;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      double t = r.GetAdjustedCPUTime() * timeUnitNs(r.time_unit);
      auto [it, added] = ns.emplace(r.run_name.function_name, t);
      if (!added) it->second = std::min(it->second, t);
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  static double timeUnitNs(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kSecond: return 1e9;
      case benchmark::kMillisecond: return 1e6;
      case benchmark::kMicrosecond: return 1e3;
      default: return 1;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  // Repetitions interleaved at random, so that a slow spell of a shared machine falls on
  // benchmark and baseline alike; a later option on the command line wins.
  std::string repetitions = "--benchmark_repetitions=10";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetitions.data(), interleave.data()});
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* what, const char* a, const char* b, const char* target) {
    if (reporter.ns.count(a) && reporter.ns.count(b))
      std::printf("%-48s %6.2fx  (%s)\n", what, reporter.ns[a] / reporter.ns[b], target);
  };
  std::printf("\n");
  ratio("Update+Data / memcpy of the block", "BM_ReaderUpdateData", "BM_BlockMemcpy", "at most 1.25");
  ratio("Boost.JSON state / ours", "BM_StateBoostJson", "BM_StateMessage", "at least 3");
  ratio("ours state / minimal to_chars writer", "BM_StateMessage", "BM_StateMinimalWriter", "at most 1.2");
  ratio("Boost.JSON hud / ours", "BM_HudBoostJson", "BM_HudMessage", "at least 3");
  ratio("poll tick with track alerts / without", "BM_PollTickWithAlerts", "BM_PollTick", "the watcher's share");
  ratio("eighth update with track alerts / without", "BM_EighthUpdateWithAlerts", "BM_EighthUpdate", "the watcher's share");
  benchmark::Shutdown();
  return 0;
}
