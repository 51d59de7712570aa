#pragma once
// The race-state record built from one snapshot of the game's block, and its JSON. Member
// names and order are a wire format the relay's `state` messages share. The builder keeps no
// state of its own apart from the best-sector stores (sectors.hpp).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "game/lmu_layout.hpp"

namespace kov::json {
class Writer;
}

namespace kov::race {

struct SectorBests;

struct SessionInfo {
  std::string trackName;
  std::int64_t sessionType = 0;
  double currentET = 0;
  double endET = 0;
  std::int64_t maxLaps = 0;
  double lapDist = 0;
  double sessionTimeRemaining = 0;
  double ambientTemp = 0;
  double trackTemp = 0;
  std::int64_t numVehicles = 0;
  std::int64_t gamePhase = 0;
  std::string_view gamePhaseLabel;
  bool inRealtime = false;
  std::int64_t yellowFlagState = 0;
  std::array<std::int64_t, 3> sectorFlag{};
  double timeOfDay = 0;
  std::int64_t trackGripLevel = 0;
  std::int64_t cloudCoverage = 0;
  double darkCloud = 0;
  double raining = 0;
  double minPathWetness = 0;
  double maxPathWetness = 0;
  double avgPathWetness = 0;
};

struct VehicleInfo {
  std::int64_t id = 0;
  std::int64_t position = 0;
  std::string driverName;
  std::string vehicleName;
  std::string vehicleModel;
  std::string vehicleClass;
  std::string carNumber;
  std::int64_t totalLaps = 0;
  double bestLapTime = 0;
  double lastLapTime = 0;
  double timeBehindNext = 0;
  double timeBehindLeader = 0;
  std::int64_t lapsBehindLeader = 0;
  double lapDist = 0;
  double speedKmh = 0;
  bool inPits = false;
  std::int64_t numPitstops = 0;
  double virtualEnergy = 0;
  bool isPlayer = false;
  std::int64_t control = 0;
  std::string_view pitStateLabel;
  std::string_view finishStatusLabel;
  bool underYellow = false;
  std::int64_t flag = 0;
  std::int64_t sector = 0;
  std::int64_t attackMode = 0;
  std::int64_t countLapFlag = 0;
  double timeIntoLap = 0;
  double lapStartET = 0;
  double curSector1 = 0;
  double curSector2 = 0;
  double bestSector1 = 0;
  double bestSector2 = 0;
  double bestLapSector1 = 0;
  double bestLapSector2 = 0;
  double lastSector1 = 0;
  double lastSector2 = 0;
  double displayS1 = 0;
  double displayS2 = 0;
  double displayS3 = 0;
  std::string_view s1Color;
  std::string_view s2Color;
  std::string_view s3Color;
};

struct PlayerTelemetry {
  bool present = true;
  std::int64_t tireCompoundType = 0;
  std::string_view tireCompound;
  double minTireTread = 1.0;
  bool lapInvalidated = false;
  bool inGarageStall = false;
  double fuel = 0;
  std::int64_t numPenalties = 0;
};

using ClassBest = std::map<std::string, double, std::less<>>;  // sorted: written in name order

struct RaceState {
  SessionInfo session;
  std::vector<VehicleInfo> vehicles;
  std::int64_t watchedDriverId = 0;
  ClassBest classBestS1;
  ClassBest classBestS2;
  ClassBest classBestS3;
  std::string qualSessionName;
  double qualSessionRemaining = 0;
  std::optional<PlayerTelemetry> player;  // absent when no car is flagged as the player
};

// Builds the record from one snapshot, updating the process-wide best-sector stores.
RaceState BuildRaceState(const game::LMUObjectOut& snapshot);
// The same against the given stores.
RaceState BuildRaceState(const game::LMUObjectOut& snapshot, SectorBests& bests);

// The digits after the leftmost '#' that is directly followed by a digit; empty when none.
std::string_view carNumber(std::string_view vehicleName);
std::string_view gamePhaseLabel(std::uint8_t phase);
std::string_view pitStateLabel(std::uint8_t state);
std::string_view finishStatusLabel(std::int8_t status);
std::string_view tireCompoundLabel(std::uint8_t compound);
// 3.6 × the length of a velocity in m/s: the speed magnitude in km/h.
double speedKmh(const game::LMUVect3& localVel);

void writeRaceState(json::Writer& w, const RaceState& state);
// The `state` message: {"data":<record>,"type":"state"}; an error for a non-finite number.
Result<std::string> stateMessage(const RaceState& state);

}  // namespace kov::race
