/*
 * Defines the race-state record, the rules that fill it from the game's block and the calls that
 * build and serialise it. Each record type has a tuple table pairing a wire name with a member
 * and, where the value comes straight from the source, a lambda that extracts it; a fieldsOf
 * overload ties the type to its table. Source structs bundle references to the scoring and
 * telemetry entries for those lambdas. Rows without a lambda are set by later steps, so a record
 * is complete when BuildRaceState returns, not after the fills.
 */
#pragma once
// The race-state record built from one snapshot of the game's block, and its JSON. Member
// names and order are a wire format the relay's `state` messages share. The builder keeps no
// state of its own: the best-sector stores (sectors.hpp) are its caller's.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "core/json_fields.hpp"
#include "core/relay_clock.hpp"
#include "game/lmu_layout.hpp"

namespace kov::race {

// Declared but not included, because sectors.hpp itself includes this header for SectorTimes,
// VehicleInfo and RaceState. A reference parameter needs no more than the name.
struct SectorBests;

// The digits after the leftmost '#' that is directly followed by a digit; empty when none.
std::string_view carNumber(std::string_view vehicleName);
// The table lookup is bounds-checked, so a phase of 10 or more gives "Unknown". The label
// functions return views of string literals, which stay valid for the whole run.
std::string_view gamePhaseLabel(std::uint8_t phase);
// Empty for 0 and for codes above 4, so a car with no pit activity shows no label.
std::string_view pitStateLabel(std::uint8_t state);
// Empty for codes other than 1 to 3, negative ones included.
std::string_view finishStatusLabel(std::int8_t status);
// Code 0 is a real compound here, "Soft", so codes outside the list answer "Unknown" and not an
// empty label.
std::string_view tireCompoundLabel(std::uint8_t compound);
// 3.6 × the length of a velocity in m/s: the speed magnitude in km/h.
double speedKmh(const game::LMUVect3& localVel);
// The smallest of 1.0 and the four wheels' wear; a wheel whose wear is not a number counts not.
double minTireTread(const game::LMUVehicleTelemetry& telemetry);

// Durations of the single sectors, not running totals: current times of 30 and 72 seconds at the
// two sector ends become 30, 42 and 0. Zero means there is no time to show.
struct SectorTimes {
  double s1 = 0, s2 = 0, s3 = 0;
};

// Each record below is followed by its table (core/json_fields.hpp): the members in wire order,
// each with where the fill takes it from. A row without a source is set by a step of its own.

struct SessionInfo {
  // An owned copy of the trimmed text, so the record does not depend on the snapshot's buffer once
  // it is built.
  std::string trackName;
  std::int64_t sessionType = 0;
  double currentET = 0;
  double endET = 0;
  std::int64_t maxLaps = 0;
  double lapDist = 0;
  // Comes from scoring at first; BuildRaceState overwrites it while the qualifying clock has a
  // name and time left.
  double sessionTimeRemaining = 0;
  double ambientTemp = 0;
  double trackTemp = 0;
  // The count that carCount gave the builder, so it equals the size of the vehicles list in the
  // same record.
  std::int64_t numVehicles = 0;
  std::int64_t gamePhase = 0;
  // Shares its name with the free function. The table's lambdas stand at namespace scope, so the
  // plain name there still calls the function.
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

// What the session lambdas read. It holds a reference into the snapshot, so it must not outlive
// it; the builder makes it as a temporary for a single fill.
struct SessionSource {
  const game::LMUScoringInfo& si;
  int numVehicles;  // the cars processed
};

// Row order is the order on the wire, so moving a row changes the message. A new member needs a
// row here as well, or it is neither filled nor written.
inline constexpr auto kSessionInfoFields = std::tuple{
    json::field<"trackName">(&SessionInfo::trackName, [](const SessionSource& x) { return game::trimBytes(x.si.TrackName); }),
    json::field<"sessionType">(&SessionInfo::sessionType, [](const SessionSource& x) { return x.si.Session; }),
    json::field<"currentET">(&SessionInfo::currentET, [](const SessionSource& x) { return x.si.CurrentET; }),
    json::field<"endET">(&SessionInfo::endET, [](const SessionSource& x) { return x.si.EndET; }),
    json::field<"maxLaps">(&SessionInfo::maxLaps, [](const SessionSource& x) { return x.si.MaxLaps; }),
    json::field<"lapDist">(&SessionInfo::lapDist, [](const SessionSource& x) { return x.si.LapDist; }),
    json::field<"sessionTimeRemaining">(&SessionInfo::sessionTimeRemaining,
                                        [](const SessionSource& x) { return x.si.SessionTimeRemaining; }),
    json::field<"ambientTemp">(&SessionInfo::ambientTemp, [](const SessionSource& x) { return x.si.AmbientTemp; }),
    json::field<"trackTemp">(&SessionInfo::trackTemp, [](const SessionSource& x) { return x.si.TrackTemp; }),
    json::field<"numVehicles">(&SessionInfo::numVehicles, [](const SessionSource& x) { return x.numVehicles; }),
    json::field<"gamePhase">(&SessionInfo::gamePhase, [](const SessionSource& x) { return x.si.GamePhase; }),
    json::field<"gamePhaseLabel">(&SessionInfo::gamePhaseLabel,
                                  [](const SessionSource& x) { return gamePhaseLabel(x.si.GamePhase); }),
    json::field<"inRealtime">(&SessionInfo::inRealtime, [](const SessionSource& x) { return bool(x.si.InRealtime); }),
    json::field<"yellowFlagState">(&SessionInfo::yellowFlagState,
                                   [](const SessionSource& x) { return x.si.YellowFlagState; }),
    json::field<"sectorFlag">(&SessionInfo::sectorFlag,
                              [](const SessionSource& x) {
                                // Copied element by element, because the array of 64-bit integers
                                // cannot be assigned from the block's own array as a whole.
                                return std::array<std::int64_t, 3>{x.si.SectorFlag[0], x.si.SectorFlag[1],
                                                                   x.si.SectorFlag[2]};
                              }),
    json::field<"timeOfDay">(&SessionInfo::timeOfDay, [](const SessionSource& x) { return x.si.TimeOfDay; }),
    json::field<"trackGripLevel">(&SessionInfo::trackGripLevel, [](const SessionSource& x) { return x.si.TrackGripLevel; }),
    json::field<"cloudCoverage">(&SessionInfo::cloudCoverage, [](const SessionSource& x) { return x.si.CloudCoverage; }),
    json::field<"darkCloud">(&SessionInfo::darkCloud, [](const SessionSource& x) { return x.si.DarkCloud; }),
    json::field<"raining">(&SessionInfo::raining, [](const SessionSource& x) { return x.si.Raining; }),
    json::field<"minPathWetness">(&SessionInfo::minPathWetness, [](const SessionSource& x) { return x.si.MinPathWetness; }),
    json::field<"maxPathWetness">(&SessionInfo::maxPathWetness, [](const SessionSource& x) { return x.si.MaxPathWetness; }),
    json::field<"avgPathWetness">(&SessionInfo::avgPathWetness, [](const SessionSource& x) { return x.si.AvgPathWetness; }),
};
// The pointer is unnamed and unread: its type alone selects the overload, so no record object is
// needed to find the table. The table is returned by reference, not copied.
constexpr const auto& fieldsOf(const SessionInfo*) { return kSessionInfoFields; }

// One car's entry. Text taken from the block is copied into strings, while labels and colours are
// views of literals, so the entry can be copied or moved freely. The colours are still empty after
// the fill.
struct VehicleInfo {
  // Also the key of the car's own entry in the best-sector stores, so bests follow the id and not
  // the place in the list.
  std::int64_t id = 0;
  std::int64_t position = 0;
  std::string driverName;
  std::string vehicleName;
  std::string vehicleModel;
  // Also the key for class bests, both in the stores and in the record's three maps. Cars share a
  // best when this trimmed text matches exactly.
  std::string vehicleClass;
  // Kept as text, so leading zeros survive: "#007" gives "007". Empty when the vehicle name has no
  // '#' directly followed by a digit.
  std::string carNumber;
  std::int64_t totalLaps = 0;
  double bestLapTime = 0;
  // Needed for the third sector of a finished lap, which is this time less lastSector2.
  double lastLapTime = 0;
  double timeBehindNext = 0;
  double timeBehindLeader = 0;
  std::int64_t lapsBehindLeader = 0;
  double lapDist = 0;
  // Taken from the length of the velocity vector, so it is not negative and tells nothing of
  // direction: components 0, 0 and -50 give 180.
  double speedKmh = 0;
  bool inPits = false;
  std::int64_t numPitstops = 0;
  double virtualEnergy = 0;
  bool isPlayer = false;
  std::int64_t control = 0;
  // Empty unless the pit state is 1 to 4.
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
  // Counted from the start of the lap, not of the sector: displaySectors subtracts curSector1 from
  // it to get the second sector's own time.
  double curSector2 = 0;
  double bestSector1 = 0;
  double bestSector2 = 0;
  double bestLapSector1 = 0;
  double bestLapSector2 = 0;
  double lastSector1 = 0;
  // Also a running total: a last lap of 110 seconds with 72 here leaves 38 for the third sector.
  double lastSector2 = 0;
  // The three display times come from displaySectors and are what the bests and colours are judged
  // by. Zero marks a sector without a time, which is left out of the bests and gets no colour.
  double displayS1 = 0;
  double displayS2 = 0;
  double displayS3 = 0;
  // "purple", "green", "yellow" or empty. Set by colourSectors once the bests include this
  // snapshot.
  std::string_view s1Color;
  std::string_view s2Color;
  std::string_view s3Color;
};

// One car: scoring entry j, telemetry entry j, and the sector times it shows.
struct CarSource {
  const game::LMUVehicleScoring& s;
  const game::LMUVehicleTelemetry& t;
  SectorTimes shown;
};

// The lambdas read scoring through s, telemetry through t and the prepared sector times through
// shown. The three colour rows have no lambda: a colour depends on the bests of the whole field,
// which are not known while single cars are being filled.
inline constexpr auto kVehicleInfoFields = std::tuple{
    json::field<"id">(&VehicleInfo::id, [](const CarSource& c) { return c.s.ID; }),
    json::field<"position">(&VehicleInfo::position, [](const CarSource& c) { return c.s.Place; }),
    json::field<"driverName">(&VehicleInfo::driverName, [](const CarSource& c) { return game::trimBytes(c.s.DriverName); }),
    json::field<"vehicleName">(&VehicleInfo::vehicleName, [](const CarSource& c) { return game::trimBytes(c.s.VehicleName); }),
    json::field<"vehicleModel">(&VehicleInfo::vehicleModel, [](const CarSource& c) { return game::trimBytes(c.t.VehicleModel); }),
    json::field<"vehicleClass">(&VehicleInfo::vehicleClass, [](const CarSource& c) { return game::trimBytes(c.s.VehicleClass); }),
    json::field<"carNumber">(&VehicleInfo::carNumber, [](const CarSource& c) { return carNumber(game::trimBytes(c.s.VehicleName)); }),
    json::field<"totalLaps">(&VehicleInfo::totalLaps, [](const CarSource& c) { return c.s.TotalLaps; }),
    json::field<"bestLapTime">(&VehicleInfo::bestLapTime, [](const CarSource& c) { return c.s.BestLapTime; }),
    json::field<"lastLapTime">(&VehicleInfo::lastLapTime, [](const CarSource& c) { return c.s.LastLapTime; }),
    json::field<"timeBehindNext">(&VehicleInfo::timeBehindNext, [](const CarSource& c) { return c.s.TimeBehindNext; }),
    json::field<"timeBehindLeader">(&VehicleInfo::timeBehindLeader, [](const CarSource& c) { return c.s.TimeBehindLeader; }),
    json::field<"lapsBehindLeader">(&VehicleInfo::lapsBehindLeader, [](const CarSource& c) { return c.s.LapsBehindLeader; }),
    json::field<"lapDist">(&VehicleInfo::lapDist, [](const CarSource& c) { return c.s.LapDist; }),
    json::field<"speedKmh">(&VehicleInfo::speedKmh, [](const CarSource& c) { return speedKmh(c.t.LocalVel); }),
    json::field<"inPits">(&VehicleInfo::inPits, [](const CarSource& c) { return bool(c.s.InPits); }),
    json::field<"numPitstops">(&VehicleInfo::numPitstops, [](const CarSource& c) { return c.s.NumPitstops; }),
    json::field<"virtualEnergy">(&VehicleInfo::virtualEnergy, [](const CarSource& c) { return c.t.VirtualEnergy; }),
    json::field<"isPlayer">(&VehicleInfo::isPlayer, [](const CarSource& c) { return bool(c.s.IsPlayer); }),
    json::field<"control">(&VehicleInfo::control, [](const CarSource& c) { return c.s.Control; }),
    json::field<"pitStateLabel">(&VehicleInfo::pitStateLabel, [](const CarSource& c) { return pitStateLabel(c.s.PitState); }),
    json::field<"finishStatusLabel">(&VehicleInfo::finishStatusLabel, [](const CarSource& c) { return finishStatusLabel(c.s.FinishStatus); }),
    json::field<"underYellow">(&VehicleInfo::underYellow, [](const CarSource& c) { return bool(c.s.UnderYellow); }),
    json::field<"flag">(&VehicleInfo::flag, [](const CarSource& c) { return c.s.Flag; }),
    json::field<"sector">(&VehicleInfo::sector, [](const CarSource& c) { return c.s.Sector; }),
    json::field<"attackMode">(&VehicleInfo::attackMode, [](const CarSource& c) { return c.s.AttackMode; }),
    json::field<"countLapFlag">(&VehicleInfo::countLapFlag, [](const CarSource& c) { return c.s.CountLapFlag; }),
    json::field<"timeIntoLap">(&VehicleInfo::timeIntoLap, [](const CarSource& c) { return c.s.TimeIntoLap; }),
    json::field<"lapStartET">(&VehicleInfo::lapStartET, [](const CarSource& c) { return c.s.LapStartET; }),
    json::field<"curSector1">(&VehicleInfo::curSector1, [](const CarSource& c) { return c.s.CurSector1; }),
    json::field<"curSector2">(&VehicleInfo::curSector2, [](const CarSource& c) { return c.s.CurSector2; }),
    json::field<"bestSector1">(&VehicleInfo::bestSector1, [](const CarSource& c) { return c.s.BestSector1; }),
    json::field<"bestSector2">(&VehicleInfo::bestSector2, [](const CarSource& c) { return c.s.BestSector2; }),
    json::field<"bestLapSector1">(&VehicleInfo::bestLapSector1, [](const CarSource& c) { return c.s.BestLapSector1; }),
    json::field<"bestLapSector2">(&VehicleInfo::bestLapSector2, [](const CarSource& c) { return c.s.BestLapSector2; }),
    json::field<"lastSector1">(&VehicleInfo::lastSector1, [](const CarSource& c) { return c.s.LastSector1; }),
    json::field<"lastSector2">(&VehicleInfo::lastSector2, [](const CarSource& c) { return c.s.LastSector2; }),
    json::field<"displayS1">(&VehicleInfo::displayS1, [](const CarSource& c) { return c.shown.s1; }),
    json::field<"displayS2">(&VehicleInfo::displayS2, [](const CarSource& c) { return c.shown.s2; }),
    json::field<"displayS3">(&VehicleInfo::displayS3, [](const CarSource& c) { return c.shown.s3; }),
    json::field<"s1Color">(&VehicleInfo::s1Color),  // the colouring
    json::field<"s2Color">(&VehicleInfo::s2Color),  // the colouring
    json::field<"s3Color">(&VehicleInfo::s3Color),  // the colouring
};
constexpr const auto& fieldsOf(const VehicleInfo*) { return kVehicleInfoFields; }

// Extra values for the player's own car, created when findPlayer finds one. It is filled from the
// same kind of source as a list entry, with the telemetry entry that playerTelemetry names.
struct PlayerTelemetry {
  // True whenever the object exists; a missing player is expressed by the empty optional in
  // RaceState, not by false here.
  bool present = true;
  std::int64_t tireCompoundType = 0;
  // Judged by the first wheel alone, so a car with mixed compounds shows that wheel's.
  std::string_view tireCompound;
  // Starts at 1.0, which is also the upper limit: wheels at 0.9, 0.8, 0.95 and 0.7 give 0.7, and a
  // reading above 1.0 has no effect.
  double minTireTread = 1.0;
  bool lapInvalidated = false;
  bool inGarageStall = false;
  double fuel = 0;
  std::int64_t numPenalties = 0;
};

// Reads the scoring and telemetry entries but not the sector times, which is why the builder can
// pass those empty.
inline constexpr auto kPlayerTelemetryFields = std::tuple{
    json::field<"present">(&PlayerTelemetry::present, [](const CarSource&) { return true; }),
    json::field<"tireCompoundType">(&PlayerTelemetry::tireCompoundType, [](const CarSource& c) { return c.t.Wheels[0].CompoundType; }),
    json::field<"tireCompound">(&PlayerTelemetry::tireCompound, [](const CarSource& c) { return tireCompoundLabel(c.t.Wheels[0].CompoundType); }),
    json::field<"minTireTread">(&PlayerTelemetry::minTireTread, [](const CarSource& c) { return minTireTread(c.t); }),
    json::field<"lapInvalidated">(&PlayerTelemetry::lapInvalidated, [](const CarSource& c) { return bool(c.t.LapInvalidated); }),
    json::field<"inGarageStall">(&PlayerTelemetry::inGarageStall, [](const CarSource& c) { return bool(c.s.InGarageStall); }),
    json::field<"fuel">(&PlayerTelemetry::fuel, [](const CarSource& c) { return c.t.Fuel; }),
    json::field<"numPenalties">(&PlayerTelemetry::numPenalties, [](const CarSource& c) { return c.s.NumPenalties; }),
};
constexpr const auto& fieldsOf(const PlayerTelemetry*) { return kPlayerTelemetryFields; }

using ClassBest = std::map<std::string, double, std::less<>>;  // sorted: written in name order

// The complete record, filled in steps: session and vehicles through their tables, class bests
// along with the colours, then the player and the qualifying members. Those last ones keep their
// defaults when their condition does not hold.
struct RaceState {
  SessionInfo session;
  std::vector<VehicleInfo> vehicles;
  std::int64_t watchedDriverId = 0;
  // The best first-sector time for each class in the current list. The value comes from the
  // long-lived stores, so an earlier snapshot may have set it. A class without a positive time has
  // no key, so a reader must expect it to be missing.
  ClassBest classBestS1;
  ClassBest classBestS2;
  ClassBest classBestS3;
  // Empty unless the qualifying clock has both a name and time left; a name with 0 remaining is
  // not passed on.
  std::string qualSessionName;
  // Equal to the session's remaining time while the clock runs, since both get the same value;
  // otherwise 0.
  double qualSessionRemaining = 0;
  std::optional<PlayerTelemetry> player;  // absent when no car is flagged as the player
};

// Filled by the builder's steps, in the order of the wire.
inline constexpr auto kRaceStateFields = std::tuple{
    json::field<"session">(&RaceState::session),
    json::field<"vehicles">(&RaceState::vehicles),
    json::field<"watchedDriverId">(&RaceState::watchedDriverId),
    json::field<"classBestS1">(&RaceState::classBestS1),
    json::field<"classBestS2">(&RaceState::classBestS2),
    json::field<"classBestS3">(&RaceState::classBestS3),
    json::field<"qualSessionName">(&RaceState::qualSessionName),
    json::field<"qualSessionRemaining">(&RaceState::qualSessionRemaining),
    json::field<"player">(&RaceState::player),
};
constexpr const auto& fieldsOf(const RaceState*) { return kRaceStateFields; }

// The cars of a snapshot and the player's car among them: the block's own rules, which the
// game reader's partial copy follows too.
using game::carCount;
using game::findPlayer;

// Builds the whole record from one snapshot: updates the best-sector stores, colours the
// sectors and, while the qualifying clock runs (a name and time left), lets it override the
// qualifying members and the session's remaining time.
RaceState BuildRaceState(const game::LMUObjectOut& snapshot, SectorBests& bests, const core::QualClock& qual = {});

// The `state` message: {"data":<record>,"type":"state"}; an error for a non-finite number.
Result<std::string> stateMessage(const RaceState& state);

}  // namespace kov::race
