#include "race/race_state.hpp"

#include <algorithm>
#include <cmath>

#include "core/json.hpp"
#include "race/sectors.hpp"

namespace kov::race {

using namespace json::literals;
namespace {

using game::trimBytes;

SessionInfo buildSession(const game::LMUScoringInfo& si, int n) {
  SessionInfo s;
  s.trackName = trimBytes(si.TrackName);
  s.sessionType = si.Session;
  s.currentET = si.CurrentET;
  s.endET = si.EndET;
  s.maxLaps = si.MaxLaps;
  s.lapDist = si.LapDist;
  s.sessionTimeRemaining = si.SessionTimeRemaining;
  s.ambientTemp = si.AmbientTemp;
  s.trackTemp = si.TrackTemp;
  s.numVehicles = n;
  s.gamePhase = si.GamePhase;
  s.gamePhaseLabel = gamePhaseLabel(si.GamePhase);
  s.inRealtime = si.InRealtime;
  s.yellowFlagState = si.YellowFlagState;
  s.sectorFlag = {si.SectorFlag[0], si.SectorFlag[1], si.SectorFlag[2]};
  s.timeOfDay = si.TimeOfDay;
  s.trackGripLevel = si.TrackGripLevel;
  s.cloudCoverage = si.CloudCoverage;
  s.darkCloud = si.DarkCloud;
  s.raining = si.Raining;
  s.minPathWetness = si.MinPathWetness;
  s.maxPathWetness = si.MaxPathWetness;
  s.avgPathWetness = si.AvgPathWetness;
  return s;
}

void fillVehicle(VehicleInfo& v, const game::LMUVehicleScoring& s, const game::LMUVehicleTelemetry& t) {
  v.id = s.ID;
  v.position = s.Place;
  v.driverName = trimBytes(s.DriverName);
  v.vehicleName = trimBytes(s.VehicleName);
  v.vehicleModel = trimBytes(t.VehicleModel);
  v.vehicleClass = trimBytes(s.VehicleClass);
  v.carNumber = carNumber(v.vehicleName);
  v.totalLaps = s.TotalLaps;
  v.bestLapTime = s.BestLapTime;
  v.lastLapTime = s.LastLapTime;
  v.timeBehindNext = s.TimeBehindNext;
  v.timeBehindLeader = s.TimeBehindLeader;
  v.lapsBehindLeader = s.LapsBehindLeader;
  v.lapDist = s.LapDist;
  v.speedKmh = speedKmh(t.LocalVel);
  v.inPits = s.InPits;
  v.numPitstops = s.NumPitstops;
  v.virtualEnergy = t.VirtualEnergy;
  v.isPlayer = s.IsPlayer;
  v.control = s.Control;
  v.pitStateLabel = pitStateLabel(s.PitState);
  v.finishStatusLabel = finishStatusLabel(s.FinishStatus);
  v.underYellow = s.UnderYellow;
  v.flag = s.Flag;
  v.sector = s.Sector;
  v.attackMode = s.AttackMode;
  v.countLapFlag = s.CountLapFlag;
  v.timeIntoLap = s.TimeIntoLap;
  v.lapStartET = s.LapStartET;
  v.curSector1 = s.CurSector1;
  v.curSector2 = s.CurSector2;
  v.bestSector1 = s.BestSector1;
  v.bestSector2 = s.BestSector2;
  v.bestLapSector1 = s.BestLapSector1;
  v.bestLapSector2 = s.BestLapSector2;
  v.lastSector1 = s.LastSector1;
  v.lastSector2 = s.LastSector2;
  SectorTimes shown = displaySectors(s.CurSector1, s.CurSector2, s.LastSector1, s.LastSector2, s.LastLapTime);
  v.displayS1 = shown.s1;
  v.displayS2 = shown.s2;
  v.displayS3 = shown.s3;
}

PlayerTelemetry buildPlayer(const game::LMUVehicleScoring& s, const game::LMUVehicleTelemetry& t) {
  PlayerTelemetry p;
  p.tireCompoundType = t.Wheels[0].CompoundType;
  p.tireCompound = tireCompoundLabel(t.Wheels[0].CompoundType);
  p.minTireTread = 1.0;
  for (const game::LMUWheel& wheel : t.Wheels) {
    if (p.minTireTread > wheel.Wear) p.minTireTread = wheel.Wear;  // a NaN wear changes nothing
  }
  p.lapInvalidated = t.LapInvalidated;
  p.inGarageStall = s.InGarageStall;
  p.fuel = t.Fuel;
  p.numPenalties = s.NumPenalties;
  return p;
}

void writeSession(json::Writer& w, const SessionInfo& s) {
  w.beginObject()
      .member("trackName"_key, s.trackName)
      .member("sessionType"_key, s.sessionType)
      .member("currentET"_key, s.currentET)
      .member("endET"_key, s.endET)
      .member("maxLaps"_key, s.maxLaps)
      .member("lapDist"_key, s.lapDist)
      .member("sessionTimeRemaining"_key, s.sessionTimeRemaining)
      .member("ambientTemp"_key, s.ambientTemp)
      .member("trackTemp"_key, s.trackTemp)
      .member("numVehicles"_key, s.numVehicles)
      .member("gamePhase"_key, s.gamePhase)
      .member("gamePhaseLabel"_key, s.gamePhaseLabel)
      .member("inRealtime"_key, s.inRealtime)
      .member("yellowFlagState"_key, s.yellowFlagState);
  w.key("sectorFlag"_key).beginArray();
  for (std::int64_t f : s.sectorFlag) w.integer(f);
  w.endArray()
      .member("timeOfDay"_key, s.timeOfDay)
      .member("trackGripLevel"_key, s.trackGripLevel)
      .member("cloudCoverage"_key, s.cloudCoverage)
      .member("darkCloud"_key, s.darkCloud)
      .member("raining"_key, s.raining)
      .member("minPathWetness"_key, s.minPathWetness)
      .member("maxPathWetness"_key, s.maxPathWetness)
      .member("avgPathWetness"_key, s.avgPathWetness)
      .endObject();
}

void writeVehicle(json::Writer& w, const VehicleInfo& v) {
  w.beginObject()
      .member("id"_key, v.id)
      .member("position"_key, v.position)
      .member("driverName"_key, v.driverName)
      .member("vehicleName"_key, v.vehicleName)
      .member("vehicleModel"_key, v.vehicleModel)
      .member("vehicleClass"_key, v.vehicleClass)
      .member("carNumber"_key, v.carNumber)
      .member("totalLaps"_key, v.totalLaps)
      .member("bestLapTime"_key, v.bestLapTime)
      .member("lastLapTime"_key, v.lastLapTime)
      .member("timeBehindNext"_key, v.timeBehindNext)
      .member("timeBehindLeader"_key, v.timeBehindLeader)
      .member("lapsBehindLeader"_key, v.lapsBehindLeader)
      .member("lapDist"_key, v.lapDist)
      .member("speedKmh"_key, v.speedKmh)
      .member("inPits"_key, v.inPits)
      .member("numPitstops"_key, v.numPitstops)
      .member("virtualEnergy"_key, v.virtualEnergy)
      .member("isPlayer"_key, v.isPlayer)
      .member("control"_key, v.control)
      .member("pitStateLabel"_key, v.pitStateLabel)
      .member("finishStatusLabel"_key, v.finishStatusLabel)
      .member("underYellow"_key, v.underYellow)
      .member("flag"_key, v.flag)
      .member("sector"_key, v.sector)
      .member("attackMode"_key, v.attackMode)
      .member("countLapFlag"_key, v.countLapFlag)
      .member("timeIntoLap"_key, v.timeIntoLap)
      .member("lapStartET"_key, v.lapStartET)
      .member("curSector1"_key, v.curSector1)
      .member("curSector2"_key, v.curSector2)
      .member("bestSector1"_key, v.bestSector1)
      .member("bestSector2"_key, v.bestSector2)
      .member("bestLapSector1"_key, v.bestLapSector1)
      .member("bestLapSector2"_key, v.bestLapSector2)
      .member("lastSector1"_key, v.lastSector1)
      .member("lastSector2"_key, v.lastSector2)
      .member("displayS1"_key, v.displayS1)
      .member("displayS2"_key, v.displayS2)
      .member("displayS3"_key, v.displayS3)
      .member("s1Color"_key, v.s1Color)
      .member("s2Color"_key, v.s2Color)
      .member("s3Color"_key, v.s3Color)
      .endObject();
}

void writeClassBest(json::Writer& w, std::string_view name, const ClassBest& bests) {
  w.key(name).beginObject();
  for (const auto& [vehicleClass, best] : bests) w.member(vehicleClass, best);
  w.endObject();
}

void writePlayer(json::Writer& w, const PlayerTelemetry& p) {
  w.beginObject()
      .member("present"_key, p.present)
      .member("tireCompoundType"_key, p.tireCompoundType)
      .member("tireCompound"_key, p.tireCompound)
      .member("minTireTread"_key, p.minTireTread)
      .member("lapInvalidated"_key, p.lapInvalidated)
      .member("inGarageStall"_key, p.inGarageStall)
      .member("fuel"_key, p.fuel)
      .member("numPenalties"_key, p.numPenalties)
      .endObject();
}

}  // namespace

std::string_view carNumber(std::string_view name) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] != '#' || !isDigit(name[i + 1])) continue;
    std::size_t end = i + 1;
    while (end < name.size() && isDigit(name[end])) ++end;
    return name.substr(i + 1, end - i - 1);
  }
  return {};
}

std::string_view gamePhaseLabel(std::uint8_t phase) {
  static constexpr std::string_view kLabels[] = {
      "Test Day",      "Before Session",  "Reconnaissance", "Grid Walkthrough",   "Formation Lap",
      "Starting Lights", "Green Flag", "Full Course Yellow", "Session Stopped", "Session Over"};
  return phase < std::size(kLabels) ? kLabels[phase] : "Unknown";
}

std::string_view pitStateLabel(std::uint8_t state) {
  switch (state) {
    case 1: return "Pit Request";
    case 2: return "Entering Pit";
    case 3: return "In Pit";
    case 4: return "Exiting Pit";
    default: return {};
  }
}

std::string_view finishStatusLabel(std::int8_t status) {
  switch (status) {
    case 1: return "Finished";
    case 2: return "DNF";
    case 3: return "DQ";
    default: return {};
  }
}

std::string_view tireCompoundLabel(std::uint8_t compound) {
  switch (compound) {
    case 0: return "Soft";
    case 1: return "Medium";
    case 2: return "Hard";
    case 3: return "Wet";
    default: return "Unknown";
  }
}

double speedKmh(const game::LMUVect3& v) { return 3.6 * std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z); }

RaceState BuildRaceState(const game::LMUObjectOut& snapshot) { return BuildRaceState(snapshot, processSectorBests()); }

RaceState BuildRaceState(const game::LMUObjectOut& snapshot, SectorBests& bests) {
  const game::LMUScoringData& scoring = snapshot.Scoring;
  const game::LMUTelemetryData& telemetry = snapshot.Telemetry;
  // A negative count is no cars; more than the block holds is capped.
  const int n = std::clamp(int{scoring.ScoringInfo.NumVehicles}, 0, game::kMaxVehicles);

  RaceState state;
  state.session = buildSession(scoring.ScoringInfo, n);
  state.vehicles.resize(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) fillVehicle(state.vehicles[j], scoring.VehScoringInfo[j], telemetry.TelemInfo[j]);

  updateBests(state.vehicles, bests);
  colourSectors(state, bests);

  for (int j = 0; j < n; ++j) {
    if (scoring.VehScoringInfo[j].IsPlayer) {
      state.player = buildPlayer(scoring.VehScoringInfo[j], telemetry.TelemInfo[j]);
      break;
    }
  }
  return state;
}

void writeRaceState(json::Writer& w, const RaceState& state) {
  w.beginObject().key("session"_key);
  writeSession(w, state.session);
  w.key("vehicles"_key).beginArray();
  for (const VehicleInfo& v : state.vehicles) writeVehicle(w, v);
  w.endArray().member("watchedDriverId"_key, state.watchedDriverId);
  writeClassBest(w, "classBestS1", state.classBestS1);
  writeClassBest(w, "classBestS2", state.classBestS2);
  writeClassBest(w, "classBestS3", state.classBestS3);
  w.member("qualSessionName"_key, state.qualSessionName).member("qualSessionRemaining"_key, state.qualSessionRemaining);
  if (state.player) {
    w.key("player"_key);
    writePlayer(w, *state.player);
  }
  w.endObject();
}

Result<std::string> stateMessage(const RaceState& state) {
  std::string out;
  out.reserve(512 + state.vehicles.size() * 1100);
  json::Writer w(out);
  w.beginObject().key("data"_key);
  writeRaceState(w, state);
  w.member("type"_key, "state"_text).endObject();
  if (w.failed()) return Error{w.errorText()};
  return out;
}

}  // namespace kov::race
