// The poll loop's hot paths, each beside a baseline measured in the same run:
//  - Reader::Update + Data per poll against one memcpy of the 324,820-byte block;
//  - BuildRaceState + its `state` message for 104 cars against the same build serialised with
//    Boost.JSON, and against a minimal to_chars writer without any escaping rules;
//  - BuildHUDTelemetry + its `hud_telemetry` message, likewise against Boost.JSON.
// The ratios are printed after the table, from the fastest repetition of each benchmark's CPU
// time (wall time on a shared machine measures the neighbours too).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/mman.h>
#include <unistd.h>

#include "game/shm_reader.hpp"
#include "race/hud_telemetry.hpp"
#include "race/race_state.hpp"
#include "race/sectors.hpp"

namespace {

using namespace kov;

template <std::size_t N>
void setText(char (&field)[N], std::string_view text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// A full grid in mid-session: every car with names, times and a moving speed.
void fillGrid(game::LMUObjectOut& b) {
  game::LMUScoringInfo& si = b.Scoring.ScoringInfo;
  setText(si.TrackName, "Autodromo Internazionale Enzo e Dino Ferrari");
  si.Session = 5;
  si.CurrentET = 812.4567;
  si.EndET = 1800;
  si.LapDist = 4909.276;
  si.NumVehicles = game::kMaxVehicles;
  si.GamePhase = 6;
  si.SessionTimeRemaining = 987.54f;
  si.AmbientTemp = 22.4;
  si.TrackTemp = 31.87;
  si.TimeOfDay = 0.61f;
  for (int j = 0; j < game::kMaxVehicles; ++j) {
    game::LMUVehicleScoring& s = b.Scoring.VehScoringInfo[j];
    game::LMUVehicleTelemetry& t = b.Telemetry.TelemInfo[j];
    s.ID = j + 10;
    s.Place = static_cast<std::uint8_t>(j + 1);
    setText(s.DriverName, "Driver Number " + std::to_string(j));
    setText(s.VehicleName, "Racing Team " + std::to_string(j) + " #" + std::to_string(j + 2));
    setText(s.VehicleClass, j % 2 ? "LMGT3" : "Hypercar");
    setText(t.VehicleModel, j % 2 ? "Ferrari 296 LMGT3" : "Porsche 963");
    s.TotalLaps = 7;
    s.BestLapTime = 90.123 + j * 0.137;
    s.LastLapTime = 91.456 + j * 0.211;
    s.TimeBehindNext = 0.312 * j;
    s.TimeBehindLeader = 1.733 * j;
    s.LapDist = 1234.5678 + j;
    s.TimeIntoLap = 31.0 + j * 0.01;
    s.LapStartET = 780.12 + j * 0.3;
    s.CurSector1 = 30.456 + j * 0.021;
    s.CurSector2 = 0;
    s.LastSector1 = 30.9 + j * 0.02;
    s.LastSector2 = 62.7 + j * 0.03;
    s.BestSector1 = 30.4;
    s.BestSector2 = 62.1;
    s.BestLapSector1 = 30.4f;
    s.BestLapSector2 = 62.1f;
    s.IsPlayer.raw = j == 17;
    t.LocalVel = {1.25 + j * 0.01, -0.5, -62.75 - j * 0.1};
    t.VirtualEnergy = 0.6734f;
    t.UnfilteredThrottle = 0.8731;
    t.UnfilteredBrake = 0.0312;
    t.Gear = 5;
    t.EngineRPM = 7412.83;
    t.EngineMaxRPM = 8500;
    t.Fuel = 61.25;
    for (auto& w : t.Wheels) {
      w.Wear = 0.9321;
      w.StaticUndeflectedRadius = 34;
      w.Rotation = -185.2;
    }
  }
}

const game::LMUObjectOut& grid() {
  static auto* b = [] {
    auto* p = new game::LMUObjectOut{};
    fillGrid(*p);
    return p;
  }();
  return *b;
}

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

void BM_BlockMemcpy(benchmark::State& state) {
  ShmBlock block;
  auto buffer = std::make_unique<game::LMUObjectOut>();
  for (auto _ : state) {
    std::memcpy(static_cast<void*>(buffer.get()), block.view, game::kBlockSize);
    benchmark::DoNotOptimize(buffer.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * game::kBlockSize);
}

void BM_ReaderUpdateData(benchmark::State& state) {
  ShmBlock block;
  game::Reader reader(block.name);
  if (!reader.Open()) std::abort();
  for (auto _ : state) {
    if (!reader.Update()) std::abort();
    game::Snapshot s = reader.Data();
    benchmark::DoNotOptimize(s->Scoring.ScoringInfo.NumVehicles);
  }
  state.SetBytesProcessed(state.iterations() * game::kBlockSize);
}

// The baselines' JSON: the same members in the same order, by Boost.JSON.
boost::json::object toBoost(const race::RaceState& r) {
  const race::SessionInfo& s = r.session;
  boost::json::object session{
      {"trackName", s.trackName}, {"sessionType", s.sessionType}, {"currentET", s.currentET},
      {"endET", s.endET}, {"maxLaps", s.maxLaps}, {"lapDist", s.lapDist},
      {"sessionTimeRemaining", s.sessionTimeRemaining}, {"ambientTemp", s.ambientTemp},
      {"trackTemp", s.trackTemp}, {"numVehicles", s.numVehicles}, {"gamePhase", s.gamePhase},
      {"gamePhaseLabel", s.gamePhaseLabel}, {"inRealtime", s.inRealtime},
      {"yellowFlagState", s.yellowFlagState},
      {"sectorFlag", boost::json::array{s.sectorFlag[0], s.sectorFlag[1], s.sectorFlag[2]}},
      {"timeOfDay", s.timeOfDay}, {"trackGripLevel", s.trackGripLevel},
      {"cloudCoverage", s.cloudCoverage}, {"darkCloud", s.darkCloud}, {"raining", s.raining},
      {"minPathWetness", s.minPathWetness}, {"maxPathWetness", s.maxPathWetness},
      {"avgPathWetness", s.avgPathWetness}};
  boost::json::array vehicles;
  for (const race::VehicleInfo& v : r.vehicles) {
    vehicles.push_back(boost::json::object{
        {"id", v.id}, {"position", v.position}, {"driverName", v.driverName},
        {"vehicleName", v.vehicleName}, {"vehicleModel", v.vehicleModel},
        {"vehicleClass", v.vehicleClass}, {"carNumber", v.carNumber}, {"totalLaps", v.totalLaps},
        {"bestLapTime", v.bestLapTime}, {"lastLapTime", v.lastLapTime},
        {"timeBehindNext", v.timeBehindNext}, {"timeBehindLeader", v.timeBehindLeader},
        {"lapsBehindLeader", v.lapsBehindLeader}, {"lapDist", v.lapDist}, {"speedKmh", v.speedKmh},
        {"inPits", v.inPits}, {"numPitstops", v.numPitstops}, {"virtualEnergy", v.virtualEnergy},
        {"isPlayer", v.isPlayer}, {"control", v.control}, {"pitStateLabel", v.pitStateLabel},
        {"finishStatusLabel", v.finishStatusLabel}, {"underYellow", v.underYellow},
        {"flag", v.flag}, {"sector", v.sector}, {"attackMode", v.attackMode},
        {"countLapFlag", v.countLapFlag}, {"timeIntoLap", v.timeIntoLap},
        {"lapStartET", v.lapStartET}, {"curSector1", v.curSector1}, {"curSector2", v.curSector2},
        {"bestSector1", v.bestSector1}, {"bestSector2", v.bestSector2},
        {"bestLapSector1", v.bestLapSector1}, {"bestLapSector2", v.bestLapSector2},
        {"lastSector1", v.lastSector1}, {"lastSector2", v.lastSector2},
        {"displayS1", v.displayS1}, {"displayS2", v.displayS2}, {"displayS3", v.displayS3},
        {"s1Color", v.s1Color}, {"s2Color", v.s2Color}, {"s3Color", v.s3Color}});
  }
  auto classBest = [](const race::ClassBest& m) {
    boost::json::object o;
    for (const auto& [k, v] : m) o[k] = v;
    return o;
  };
  boost::json::object out{{"session", std::move(session)},
                          {"vehicles", std::move(vehicles)},
                          {"watchedDriverId", r.watchedDriverId},
                          {"classBestS1", classBest(r.classBestS1)},
                          {"classBestS2", classBest(r.classBestS2)},
                          {"classBestS3", classBest(r.classBestS3)},
                          {"qualSessionName", r.qualSessionName},
                          {"qualSessionRemaining", r.qualSessionRemaining}};
  if (r.player) {
    const race::PlayerTelemetry& p = *r.player;
    out["player"] = boost::json::object{
        {"present", p.present}, {"tireCompoundType", p.tireCompoundType},
        {"tireCompound", p.tireCompound}, {"minTireTread", p.minTireTread},
        {"lapInvalidated", p.lapInvalidated}, {"inGarageStall", p.inGarageStall},
        {"fuel", p.fuel}, {"numPenalties", p.numPenalties}};
  }
  return out;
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
  void str(std::string_view k, std::string_view v) {
    key(k);
    out.push_back('"');
    out.append(v);
    out.push_back('"');
    comma = true;
  }
  void num(std::string_view k, double v) {
    key(k);
    char buf[32];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    comma = true;
  }
  void integer(std::string_view k, std::int64_t v) {
    key(k);
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    comma = true;
  }
  void boolean(std::string_view k, bool v) {
    key(k);
    out.append(v ? "true" : "false");
    comma = true;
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
};

std::string minimalState(const race::RaceState& r) {
  MinimalWriter w;
  w.out.reserve(120000);
  w.open('{');
  w.key("data");
  w.open('{');
  w.key("session");
  w.open('{');
  const race::SessionInfo& s = r.session;
  w.str("trackName", s.trackName);
  w.integer("sessionType", s.sessionType);
  w.num("currentET", s.currentET);
  w.num("endET", s.endET);
  w.integer("maxLaps", s.maxLaps);
  w.num("lapDist", s.lapDist);
  w.num("sessionTimeRemaining", s.sessionTimeRemaining);
  w.num("ambientTemp", s.ambientTemp);
  w.num("trackTemp", s.trackTemp);
  w.integer("numVehicles", s.numVehicles);
  w.integer("gamePhase", s.gamePhase);
  w.str("gamePhaseLabel", s.gamePhaseLabel);
  w.boolean("inRealtime", s.inRealtime);
  w.integer("yellowFlagState", s.yellowFlagState);
  w.key("sectorFlag");
  w.open('[');
  for (auto f : s.sectorFlag) {
    w.sep();
    char buf[24];
    w.out.append(buf, std::to_chars(buf, buf + sizeof buf, f).ptr);
  }
  w.close(']');
  w.num("timeOfDay", s.timeOfDay);
  w.integer("trackGripLevel", s.trackGripLevel);
  w.integer("cloudCoverage", s.cloudCoverage);
  w.num("darkCloud", s.darkCloud);
  w.num("raining", s.raining);
  w.num("minPathWetness", s.minPathWetness);
  w.num("maxPathWetness", s.maxPathWetness);
  w.num("avgPathWetness", s.avgPathWetness);
  w.close('}');
  w.key("vehicles");
  w.open('[');
  for (const race::VehicleInfo& v : r.vehicles) {
    w.open('{');
    w.integer("id", v.id);
    w.integer("position", v.position);
    w.str("driverName", v.driverName);
    w.str("vehicleName", v.vehicleName);
    w.str("vehicleModel", v.vehicleModel);
    w.str("vehicleClass", v.vehicleClass);
    w.str("carNumber", v.carNumber);
    w.integer("totalLaps", v.totalLaps);
    w.num("bestLapTime", v.bestLapTime);
    w.num("lastLapTime", v.lastLapTime);
    w.num("timeBehindNext", v.timeBehindNext);
    w.num("timeBehindLeader", v.timeBehindLeader);
    w.integer("lapsBehindLeader", v.lapsBehindLeader);
    w.num("lapDist", v.lapDist);
    w.num("speedKmh", v.speedKmh);
    w.boolean("inPits", v.inPits);
    w.integer("numPitstops", v.numPitstops);
    w.num("virtualEnergy", v.virtualEnergy);
    w.boolean("isPlayer", v.isPlayer);
    w.integer("control", v.control);
    w.str("pitStateLabel", v.pitStateLabel);
    w.str("finishStatusLabel", v.finishStatusLabel);
    w.boolean("underYellow", v.underYellow);
    w.integer("flag", v.flag);
    w.integer("sector", v.sector);
    w.integer("attackMode", v.attackMode);
    w.integer("countLapFlag", v.countLapFlag);
    w.num("timeIntoLap", v.timeIntoLap);
    w.num("lapStartET", v.lapStartET);
    w.num("curSector1", v.curSector1);
    w.num("curSector2", v.curSector2);
    w.num("bestSector1", v.bestSector1);
    w.num("bestSector2", v.bestSector2);
    w.num("bestLapSector1", v.bestLapSector1);
    w.num("bestLapSector2", v.bestLapSector2);
    w.num("lastSector1", v.lastSector1);
    w.num("lastSector2", v.lastSector2);
    w.num("displayS1", v.displayS1);
    w.num("displayS2", v.displayS2);
    w.num("displayS3", v.displayS3);
    w.str("s1Color", v.s1Color);
    w.str("s2Color", v.s2Color);
    w.str("s3Color", v.s3Color);
    w.close('}');
  }
  w.close(']');
  w.integer("watchedDriverId", r.watchedDriverId);
  for (auto [name, m] : {std::pair{"classBestS1", &r.classBestS1}, {"classBestS2", &r.classBestS2},
                         {"classBestS3", &r.classBestS3}}) {
    w.key(name);
    w.open('{');
    for (const auto& [k, v] : *m) w.num(k, v);
    w.close('}');
  }
  w.str("qualSessionName", r.qualSessionName);
  w.num("qualSessionRemaining", r.qualSessionRemaining);
  if (r.player) {
    const race::PlayerTelemetry& p = *r.player;
    w.key("player");
    w.open('{');
    w.boolean("present", p.present);
    w.integer("tireCompoundType", p.tireCompoundType);
    w.str("tireCompound", p.tireCompound);
    w.num("minTireTread", p.minTireTread);
    w.boolean("lapInvalidated", p.lapInvalidated);
    w.boolean("inGarageStall", p.inGarageStall);
    w.num("fuel", p.fuel);
    w.integer("numPenalties", p.numPenalties);
    w.close('}');
  }
  w.close('}');
  w.str("type", "state");
  w.close('}');
  return std::move(w.out);
}

void BM_StateMessage(benchmark::State& state) {
  for (auto _ : state) {
    auto m = race::stateMessage(race::BuildRaceState(grid()));
    benchmark::DoNotOptimize(m);
  }
}

void BM_StateBoostJson(benchmark::State& state) {
  for (auto _ : state) {
    race::RaceState r = race::BuildRaceState(grid());
    std::string m = boost::json::serialize(boost::json::object{{"data", toBoost(r)}, {"type", "state"}});
    benchmark::DoNotOptimize(m);
  }
}

void BM_StateMinimalWriter(benchmark::State& state) {
  for (auto _ : state) {
    std::string m = minimalState(race::BuildRaceState(grid()));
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
    boost::json::object data{{"present", h.present},     {"throttle", h.throttle},
                             {"brake", h.brake},         {"gear", h.gear},
                             {"rpm", h.rpm},             {"maxRpm", h.maxRpm},
                             {"speedKmh", h.speedKmh},   {"brakeLock", h.brakeLock},
                             {"wheelSpin", h.wheelSpin}, {"pitLimiter", h.pitLimiter}};
    std::string m = boost::json::serialize(boost::json::object{{"data", std::move(data)}, {"type", "hud_telemetry"}});
    benchmark::DoNotOptimize(m);
  }
}

BENCHMARK(BM_BlockMemcpy);
BENCHMARK(BM_ReaderUpdateData);
BENCHMARK(BM_StateMessage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateBoostJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StateMinimalWriter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HudMessage);
BENCHMARK(BM_HudBoostJson);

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
  benchmark::Shutdown();
  return 0;
}
