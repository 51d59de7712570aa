// The race-state and HUD builders, sector display and colours, and their JSON.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <set>

#include "race/hud_telemetry.hpp"
#include "race/race_state.hpp"
#include "race/sectors.hpp"
#include "support/block_writer.hpp"

namespace kov::race {
namespace {

using game::LMUObjectOut;
using test::setText;

// Feeds hand-filled game memory blocks to the race-state and HUD builders and compares the records
// and JSON text that come out. A test starts from a value-initialised block, sets scoring and
// telemetry entries, calls BuildRaceState or BuildHUDTelemetry, and may pass the result to
// stateMessage or hudTelemetryMessage. SectorBests is the state carried between builds: the same
// store has to be passed again for colours to be judged against earlier times. The last part
// checks the member tables that drive the JSON, by counting record members at compile time and by
// filling records with distinct values.
std::unique_ptr<LMUObjectOut> emptyBlock() { return std::make_unique<LMUObjectOut>(); }

// Entry j here and entry j of the telemetry lie in separate arrays. They describe the same car
// only if the test sets them up so.
game::LMUVehicleScoring& car(LMUObjectOut& b, int j) { return b.Scoring.VehScoringInfo[j]; }
game::LMUVehicleTelemetry& tel(LMUObjectOut& b, int j) { return b.Telemetry.TelemInfo[j]; }

TEST(RaceState, VehicleCountIsCappedAndNeverNegative) {
  struct Case {
    // 104 is the most cars a build yields, so 130 is cut to 104, and a negative count such as -5
    // gives an empty list.
    std::int32_t numVehicles;
    std::size_t built;
  } cases[] = {{0, 0}, {-5, 0}, {3, 3}, {104, 104}, {130, 104}};
  for (const Case& c : cases) {
    auto b = emptyBlock();
    b->Scoring.ScoringInfo.NumVehicles = c.numVehicles;
    SectorBests bests;
    RaceState s = BuildRaceState(*b, bests);
    EXPECT_EQ(s.vehicles.size(), c.built) << c.numVehicles;
    // The session reports the count after capping, not the game's raw number, so it agrees with
    // the length of the vehicle list.
    EXPECT_EQ(s.session.numVehicles, static_cast<std::int64_t>(c.built));
    EXPECT_FALSE(s.player.has_value());
    EXPECT_TRUE(s.classBestS1.empty() && s.classBestS2.empty() && s.classBestS3.empty());
  }
}

// Cars 1 and 3 are both flagged. The lower index fills the player record, hence 2 penalties and
// not 9, while each vehicle keeps its own flag.
TEST(RaceState, FirstFlaggedCarIsThePlayer) {
  auto b = emptyBlock();
  b->Scoring.ScoringInfo.NumVehicles = 4;
  car(*b, 1).IsPlayer.raw = 1;
  car(*b, 1).NumPenalties = 2;
  // A flag byte counts as true for values other than 1 too, here 7, and 3 for the invalidated lap
  // below.
  car(*b, 3).IsPlayer.raw = 7;
  car(*b, 3).NumPenalties = 9;
  car(*b, 1).InGarageStall.raw = 1;
  // All IDs are zero in this block and the telemetry names no player, so every entry matches by
  // ID. Car 1 must still get entry 1, not the first match.
  tel(*b, 1).Fuel = 42.5;
  tel(*b, 1).LapInvalidated.raw = 3;
  SectorBests bests;
  RaceState s = BuildRaceState(*b, bests);
  ASSERT_TRUE(s.player.has_value());
  EXPECT_EQ(s.player->numPenalties, 2);
  EXPECT_TRUE(s.player->inGarageStall);
  EXPECT_TRUE(s.player->lapInvalidated);
  EXPECT_EQ(s.player->fuel, 42.5);
  EXPECT_TRUE(s.vehicles[1].isPlayer);
  EXPECT_TRUE(s.vehicles[3].isPlayer);
  EXPECT_FALSE(s.vehicles[0].isPlayer);
}

// The number is the run of digits right after a '#'. A '#' with no digit behind it is passed over,
// so "x #a #9" gives 9, and the result stays text, so "007" keeps its zeros.
TEST(RaceState, CarNumbers) {
  struct Case {
    std::string_view name, number;
  } cases[] = {
      {"Team Alpha #35", "35"}, {"Team Alpha", ""},       {"Team #A7", ""},  {"#7 then #12", "7"},
      {"x #a #9", "9"},         {"#", ""},                {"ends with #", ""}, {"#007x", "007"},
  };
  for (const Case& c : cases) EXPECT_EQ(carNumber(c.name), c.number) << c.name;
}

TEST(RaceState, Labels) {
  struct Phase {
    std::uint8_t value;
    std::string_view label;
  } phases[] = {{0, "Before Session"}, {4, "Starting Lights"}, {5, "Green Flag"}, {6, "Full Course Yellow"},
                {8, "Session Over"},   {9, "Paused"},          {10, "Unknown"},   {255, "Unknown"}};
  // Out-of-range phases read "Unknown", as do tyre compounds, whereas pit and finish states
  // without a label give an empty text. The cast to int makes a failing byte print as a number and
  // not as a character.
  for (const Phase& p : phases) EXPECT_EQ(gamePhaseLabel(p.value), p.label) << int(p.value);
  EXPECT_EQ(pitStateLabel(0), "");
  EXPECT_EQ(pitStateLabel(3), "In Pit");
  EXPECT_EQ(pitStateLabel(5), "");
  EXPECT_EQ(finishStatusLabel(-1), "");
  EXPECT_EQ(finishStatusLabel(0), "");
  EXPECT_EQ(finishStatusLabel(2), "DNF");
  EXPECT_EQ(tireCompoundLabel(3), "Wet");
  EXPECT_EQ(tireCompoundLabel(4), "Unknown");
}

TEST(RaceState, PlayerTyres) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double wear[4];
    // The smallest wear of the four wheels, with NaN skipped and 1.0 as the ceiling: {nan, 0.5,
    // nan, 0.7} gives 0.5, while four NaN or four times 1.2 give 1.0.
    double expected;
  } cases[] = {
      {{0.91, 0.88, 0.95, 0.97}, 0.88},
      {{1.2, 1.2, 1.2, 1.2}, 1.0},
      {{nan, 0.5, nan, 0.7}, 0.5},
      {{nan, nan, nan, nan}, 1.0},
  };
  for (const Case& c : cases) {
    auto b = emptyBlock();
    b->Scoring.ScoringInfo.NumVehicles = 1;
    car(*b, 0).IsPlayer.raw = 1;
    for (int w = 0; w < 4; ++w) tel(*b, 0).Wheels[w].Wear = c.wear[w];
    tel(*b, 0).Wheels[0].CompoundType = 3;
    tel(*b, 0).Wheels[1].CompoundType = 0;  // only the first wheel counts
    SectorBests bests;
    RaceState s = BuildRaceState(*b, bests);
    ASSERT_TRUE(s.player.has_value());
    EXPECT_EQ(s.player->minTireTread, c.expected);
    EXPECT_EQ(s.player->tireCompoundType, 3);
    EXPECT_EQ(s.player->tireCompound, "Wet");
  }
}

TEST(RaceState, CopiedAndComputedMembers) {
  auto b = emptyBlock();
  b->Scoring.ScoringInfo.NumVehicles = 1;
  std::memset(b->Scoring.ScoringInfo.TrackName, 'T', 64);  // no zero byte: all 64 bytes
  b->Scoring.ScoringInfo.SessionTimeRemaining = 0.1f;
  b->Scoring.ScoringInfo.YellowFlagState = -1;
  b->Scoring.ScoringInfo.SectorFlag[1] = 200;
  // Speed is the length of the velocity vector times 3.6: the root of 9 + 16 is 5 m/s, which makes
  // 18 km/h.
  tel(*b, 0).LocalVel = {3, 4, 0};
  tel(*b, 0).VirtualEnergy = 0.5f;
  car(*b, 0).FinishStatus = -1;
  car(*b, 0).Place = 200;
  car(*b, 0).TotalLaps = -1;
  setText(car(*b, 0).VehicleClass, "LMGT3");
  SectorBests bests;
  RaceState s = BuildRaceState(*b, bests);
  EXPECT_EQ(s.session.trackName, std::string(64, 'T'));
  EXPECT_EQ(s.session.sessionTimeRemaining, static_cast<double>(0.1f));  // widened, not rounded
  EXPECT_EQ(s.session.yellowFlagState, -1);
  EXPECT_EQ(s.session.sectorFlag[1], 200);
  const VehicleInfo& v = s.vehicles[0];
  EXPECT_DOUBLE_EQ(v.speedKmh, 18.0);
  EXPECT_EQ(v.virtualEnergy, 0.5);
  EXPECT_EQ(v.finishStatusLabel, "");
  EXPECT_EQ(v.position, 200);  // unsigned byte, not sign-extended
  EXPECT_EQ(v.totalLaps, -1);
  EXPECT_EQ(v.vehicleClass, "LMGT3");
}

// The game fills scoring and telemetry separately: a car's telemetry is the entry with its ID,
// and the player's is the entry the telemetry names, wherever the arrays' orders differ.
TEST(RaceState, TelemetryPairedByIdAndThePlayersByTheTelemetrysIndex) {
  struct Case {
    const char* what;
    bool shuffled;
    bool named;  // the telemetry names the player's entry
  } cases[] = {{"same order", false, true}, {"shuffled, named", true, true}, {"shuffled, not named", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = emptyBlock();
    b->Scoring.ScoringInfo.NumVehicles = 3;
    for (int j = 0; j < 3; ++j) {
      // IDs run from 10 to 12 and so never equal an array index. Code that took one for the other
      // would find the wrong entry or none.
      car(*b, j).ID = tel(*b, j).ID = 10 + j;
      setText(tel(*b, j).VehicleModel, "model " + std::to_string(10 + j));
      // Gives 10, 20 and 30 m/s, so 36, 72 and 108 km/h. The negative sign must not reach the
      // speed.
      tel(*b, j).LocalVel = {0, 0, -10.0 * (j + 1)};
      tel(*b, j).Gear = j + 1;
      tel(*b, j).Fuel = 50 + j;
    }
    car(*b, 1).IsPlayer.raw = 1;
    b->Telemetry.PlayerVehicleIdx = 1;
    // When the flag is 0 the index above must not be relied on, and the player's entry has to be
    // found through the scoring car's ID.
    b->Telemetry.PlayerHasVehicle.raw = c.named ? 1 : 0;
    // Comes after the IDs and the player index are set. In the named case the index must still
    // lead to the entry with ID 11 afterwards, or the fuel expected below would be another car's.
    if (c.shuffled) test::shuffleTelemetry(*b, 3);

    SectorBests bests;
    RaceState s = BuildRaceState(*b, bests);
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(s.vehicles[j].vehicleModel, "model " + std::to_string(10 + j));
      EXPECT_DOUBLE_EQ(s.vehicles[j].speedKmh, 36.0 * (j + 1));
    }
    ASSERT_TRUE(s.player.has_value());
    EXPECT_EQ(s.player->fuel, 51);
    HUDTelemetry h = BuildHUDTelemetry(*b);
    EXPECT_EQ(h.gear, 2);
    EXPECT_DOUBLE_EQ(h.speedKmh, 72);
  }
  // The entry the telemetry names is the player's, even where its ID says otherwise.
  auto b = emptyBlock();
  b->Scoring.ScoringInfo.NumVehicles = 2;
  car(*b, 0).IsPlayer.raw = 1;
  // Entry 0 keeps gear 0, so a result of 3 can only come from entry 1, the one the telemetry
  // names, and not from the flagged car's own index.
  tel(*b, 1).Gear = 3;
  b->Telemetry.PlayerVehicleIdx = 1;
  b->Telemetry.PlayerHasVehicle.raw = 1;
  EXPECT_EQ(BuildHUDTelemetry(*b).gear, 3);
}

TEST(Sectors, DisplayRule) {
  struct Case {
    // Sector 2 times are counted from the start of the lap, so the sector itself is a difference:
    // 64.0 - 31.5 = 32.5, and the third is lap time minus sector 2, 95.0 - 64.0 = 31.0. A positive
    // cur1 selects the current lap; otherwise the previous lap is shown, provided both its sector
    // 2 and its lap time are known.
    double cur1, cur2, last1, last2, lastLap;
    SectorTimes shown;
  } cases[] = {
      {31.2, 0, 0, 0, 0, {31.2, 0, 0}},            // sector 1 done on this lap
      {31.2, 64.0, 30, 60, 90, {31.2, 64.0 - 31.2, 0}},
      {31.0, 30.0, 0, 0, 0, {31.0, 0, 0}},         // sector 2 not above sector 1
      {0, 0, 31.5, 64.0, 95.0, {31.5, 32.5, 31.0}},  // in sector 1: the previous lap
      {0, 0, 31.5, 0, 95.0, {0, 0, 0}},            // no previous sector 2
      {0, 0, 0, 64.0, 95.0, {0, 0, 31.0}},         // previous sector 1 unknown
      {0, 0, -1, 64.0, 95.0, {-1, 0, 31.0}},       // sector 1 passed on as it is
      {0, 0, 31.5, 64.0, 0, {0, 0, 0}},            // no previous lap time
  };
  for (const Case& c : cases) {
    SectorTimes t = displaySectors(c.cur1, c.cur2, c.last1, c.last2, c.lastLap);
    EXPECT_DOUBLE_EQ(t.s1, c.shown.s1) << c.cur1 << " " << c.last1;
    EXPECT_DOUBLE_EQ(t.s2, c.shown.s2) << c.cur1 << " " << c.last1;
    EXPECT_DOUBLE_EQ(t.s3, c.shown.s3) << c.cur1 << " " << c.last1;
  }
}

// Cars A (id 3) and B (id 5), both GT3, across three builds against fresh stores.
TEST(Sectors, ColoursAndClassBestsAcrossBuilds) {
  // One store serves all the builds below. With a new one for each build, every first time would
  // count as a class best and come out purple.
  SectorBests bests;
  auto b = emptyBlock();
  b->Scoring.ScoringInfo.NumVehicles = 2;
  car(*b, 0).ID = 3;
  car(*b, 1).ID = 5;
  setText(car(*b, 0).VehicleClass, "GT3");
  setText(car(*b, 1).VehicleClass, "GT3");

  car(*b, 0).CurSector1 = 31.2;
  RaceState first = BuildRaceState(*b, bests);
  EXPECT_EQ(first.vehicles[0].s1Color, "purple");
  // A sector without a time has no colour at all, and it adds nothing to the class bests either.
  EXPECT_EQ(first.vehicles[0].s2Color, "");
  EXPECT_EQ(first.vehicles[0].s3Color, "");
  EXPECT_EQ(first.vehicles[1].s1Color, "");
  EXPECT_EQ(first.classBestS1, (ClassBest{{"GT3", 31.2}}));
  EXPECT_TRUE(first.classBestS2.empty());
  EXPECT_TRUE(first.classBestS3.empty());

  // B beats the class best of 31.2 with 30.8. A stands earlier in the list, yet must already be
  // green in this build, so colours can be settled only after the times of all cars have been
  // taken in. A stays green because 31.2 is still its own best.
  car(*b, 1).CurSector1 = 30.8;
  RaceState second = BuildRaceState(*b, bests);
  EXPECT_EQ(second.vehicles[1].s1Color, "purple");
  EXPECT_EQ(second.vehicles[0].s1Color, "green");  // lost purple in the same build
  EXPECT_EQ(second.classBestS1, (ClassBest{{"GT3", 30.8}}));

  // A zero current sector 1 means A has begun a new lap, so the previous lap is shown. Its 31.5 is
  // slower than A's own 31.2 and turns yellow, while sectors 2 and 3 are the first times in the
  // class and turn purple.
  car(*b, 0).CurSector1 = 0;
  car(*b, 0).LastSector1 = 31.5;
  car(*b, 0).LastSector2 = 64.0;
  car(*b, 0).LastLapTime = 95.0;
  RaceState third = BuildRaceState(*b, bests);
  const VehicleInfo& a = third.vehicles[0];
  EXPECT_DOUBLE_EQ(a.displayS1, 31.5);
  EXPECT_DOUBLE_EQ(a.displayS2, 32.5);
  EXPECT_DOUBLE_EQ(a.displayS3, 31.0);
  EXPECT_EQ(a.s1Color, "yellow");
  EXPECT_EQ(a.s2Color, "purple");
  EXPECT_EQ(a.s3Color, "purple");
  EXPECT_DOUBLE_EQ(third.classBestS2.at("GT3"), 32.5);
  EXPECT_DOUBLE_EQ(third.classBestS3.at("GT3"), 31.0);

  // A new session: the same id and class are coloured against the earlier bests.
  auto next = emptyBlock();
  next->Scoring.ScoringInfo.NumVehicles = 1;
  car(*next, 0).ID = 3;
  setText(car(*next, 0).VehicleClass, "GT3");
  car(*next, 0).CurSector1 = 31.0;
  RaceState later = BuildRaceState(*next, bests);
  EXPECT_EQ(later.vehicles[0].s1Color, "green");  // own best improved, class best 30.8 holds
  EXPECT_EQ(later.classBestS1, (ClassBest{{"GT3", 30.8}}));
}

TEST(Sectors, ClassBestsListOnlyClassesInThisBuild) {
  SectorBests bests;
  auto b = emptyBlock();
  b->Scoring.ScoringInfo.NumVehicles = 2;
  car(*b, 0).ID = 1;
  car(*b, 1).ID = 2;
  setText(car(*b, 0).VehicleClass, "Hypercar");
  setText(car(*b, 1).VehicleClass, "");  // the empty class is a class like any other
  car(*b, 0).CurSector1 = 29.0;
  car(*b, 1).CurSector1 = 33.0;
  RaceState s = BuildRaceState(*b, bests);
  EXPECT_EQ(s.classBestS1, (ClassBest{{"", 33.0}, {"Hypercar", 29.0}}));

  // Entry 0 becomes a different car in a different class. The store still holds the Hypercar and
  // empty-class times, but neither class has a car within the count any more, so only LMGT3 may be
  // listed.
  setText(car(*b, 0).VehicleClass, "LMGT3");
  car(*b, 0).ID = 7;
  b->Scoring.ScoringInfo.NumVehicles = 1;
  car(*b, 0).CurSector1 = 34.0;
  s = BuildRaceState(*b, bests);
  EXPECT_EQ(s.classBestS1, (ClassBest{{"LMGT3", 34.0}}));
}

TEST(RaceStateJson, SmallRecordByteForByte) {
  auto b = emptyBlock();
  game::LMUScoringInfo& si = b->Scoring.ScoringInfo;
  setText(si.TrackName, "Imola <&>");
  si.Session = 5;
  si.CurrentET = 12.5;
  si.EndET = 1800;
  si.MaxLaps = 2147483647;
  si.LapDist = 4909.1;
  si.SessionTimeRemaining = 1787.5f;
  si.AmbientTemp = 21;
  si.TrackTemp = 30.25;
  si.NumVehicles = 1;
  si.GamePhase = 5;
  si.InRealtime.raw = 2;
  si.SectorFlag[0] = 11;
  si.TimeOfDay = 0.5f;
  si.TrackGripLevel = 3;
  si.CloudCoverage = 4;
  // This value and the 1e21 below pin the number format: the small one is written out as 0.000001,
  // the large one with an exponent and a plus sign, 1e+21.
  si.Raining = 0.000001;
  si.MaxPathWetness = 1e21;
  car(*b, 0).ID = 9;
  car(*b, 0).Place = 1;
  std::memcpy(car(*b, 0).DriverName, "J\xffrg", 4);  // an invalid UTF-8 byte
  setText(car(*b, 0).VehicleName, "Ferrari \"499P\" #50");
  // The car's ID is 9 while the telemetry IDs are all 0, so no entry matches. The expected model
  // and speed show that the entry at the same index is then used.
  setText(tel(*b, 0).VehicleModel, "499P");
  setText(car(*b, 0).VehicleClass, "Hypercar");
  car(*b, 0).IsPlayer.raw = 1;
  car(*b, 0).PitState = 3;
  car(*b, 0).CurSector1 = 30.5;
  tel(*b, 0).LocalVel = {0, 0, -10};
  for (auto& wheel : tel(*b, 0).Wheels) wheel.Wear = 0.75;
  tel(*b, 0).Fuel = 80;

  SectorBests bests;
  RaceState s = BuildRaceState(*b, bests);
  Result<std::string> m = stateMessage(s);
  ASSERT_TRUE(m);
  const std::string expected =
      R"({"data":{"session":{"trackName":"Imola \u003c\u0026\u003e","sessionType":5,"currentET":12.5,)"
      R"("endET":1800,"maxLaps":2147483647,"lapDist":4909.1,"sessionTimeRemaining":1787.5,"ambientTemp":21,)"
      R"("trackTemp":30.25,"numVehicles":1,"gamePhase":5,"gamePhaseLabel":"Green Flag","inRealtime":true,)"
      R"("yellowFlagState":0,"sectorFlag":[11,0,0],"timeOfDay":0.5,"trackGripLevel":3,"cloudCoverage":4,)"
      R"("darkCloud":0,"raining":0.000001,"minPathWetness":0,"maxPathWetness":1e+21,"avgPathWetness":0},)"
      R"("vehicles":[{"id":9,"position":1,"driverName":"J\ufffdrg","vehicleName":"Ferrari \"499P\" #50",)"
      R"("vehicleModel":"499P","vehicleClass":"Hypercar","carNumber":"50","totalLaps":0,"bestLapTime":0,)"
      R"("lastLapTime":0,"timeBehindNext":0,"timeBehindLeader":0,"lapsBehindLeader":0,"lapDist":0,)"
      R"("speedKmh":36,"inPits":false,"numPitstops":0,"virtualEnergy":0,"isPlayer":true,"control":0,)"
      R"("pitStateLabel":"In Pit","finishStatusLabel":"","underYellow":false,"flag":0,"sector":0,)"
      R"("attackMode":0,"countLapFlag":0,"timeIntoLap":0,"lapStartET":0,"curSector1":30.5,"curSector2":0,)"
      R"("bestSector1":0,"bestSector2":0,"bestLapSector1":0,"bestLapSector2":0,"lastSector1":0,)"
      R"("lastSector2":0,"displayS1":30.5,"displayS2":0,"displayS3":0,"s1Color":"purple","s2Color":"",)"
      R"("s3Color":""}],"watchedDriverId":0,"classBestS1":{"Hypercar":30.5},"classBestS2":{},)"
      R"("classBestS3":{},"qualSessionName":"","qualSessionRemaining":0,"player":{"present":true,)"
      R"("tireCompoundType":0,"tireCompound":"Soft","minTireTread":0.75,"lapInvalidated":false,)"
      R"("inGarageStall":false,"fuel":80,"numPenalties":0}},"type":"state"})";
  EXPECT_EQ(*m, expected);
}

TEST(RaceStateJson, EmptyListAndNoPlayer) {
  auto b = emptyBlock();
  SectorBests bests;
  Result<std::string> m = stateMessage(BuildRaceState(*b, bests));
  ASSERT_TRUE(m);
  // Without a player the "player" member is left out altogether rather than written as null, so
  // the data object closes right after qualSessionRemaining. Empty class bests are still written,
  // as {}.
  EXPECT_NE(m->find(R"("vehicles":[],"watchedDriverId":0,"classBestS1":{},"classBestS2":{},"classBestS3":{},)"
                    R"("qualSessionName":"","qualSessionRemaining":0},"type":"state"})"),
            std::string::npos)
      << *m;
}

TEST(RaceStateJson, NonFiniteNumberFailsTheMessage) {
  auto b = emptyBlock();
  b->Scoring.ScoringInfo.NumVehicles = 1;
  // The builder passes the infinity on, and JSON has no way to write it. One such number in one
  // car makes the whole message fail, with no partial text.
  car(*b, 0).LapDist = std::numeric_limits<double>::infinity();
  SectorBests bests;
  Result<std::string> m = stateMessage(BuildRaceState(*b, bests));
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text, "json: unsupported value: +Inf");
}

// The member tables. A value convertible to any member but an optional (which takes it through
// its own constructor) counts a record's members by aggregate initialisation.
struct AnyMember {
  // The conversion needs no body, because it is used only inside a requires expression, which is
  // never evaluated.
  template <class T>
    requires(!requires(T t) { t.has_value(); })
  operator T() const;
};
// Tries to initialise T with one AnyMember more at each step until that no longer compiles. A
// record with two members accepts one and two values but not three, so the answer is 2. T must be
// an aggregate for this to work.
template <class T, class... A>
constexpr std::size_t memberCount() {
  if constexpr (requires { T{A{}..., AnyMember{}}; })
    return memberCount<T, A..., AnyMember>();
  else
    return sizeof...(A);
}

// Every member of the record has exactly one row: as many rows as members, no name or member
// twice.
template <class Record>
void expectOneRowPerMember(const char* record) {
  constexpr auto& table = json::fields<Record>();
  // Catches a member added to the record without a row in its table, which would otherwise be
  // missing from the JSON without notice.
  EXPECT_EQ(std::tuple_size_v<std::remove_cvref_t<decltype(table)>>, memberCount<Record>()) << record;
  std::set<std::string_view> names;
  int rows = 0, repeated = 0;
  json::forEachField<Record>([&](const auto& a) {
    ++rows;
    names.insert(a.name());
    json::forEachField<Record>([&](const auto& b) {
      // Pointers to members of different types cannot be compared, so such pairs are dropped at
      // compile time. The address check inside keeps a row from matching itself. A real duplicate
      // is counted from both sides, which does no harm as the count must be 0.
      if constexpr (std::is_same_v<decltype(a.member), decltype(b.member)>)
        if (&a != static_cast<const void*>(&b) && a.member == b.member) ++repeated;
    });
  });
  EXPECT_EQ(names.size(), static_cast<std::size_t>(rows)) << record;
  EXPECT_EQ(repeated, 0) << record;
}

TEST(WireRecords, EachTableHasOneRowPerMember) {
  expectOneRowPerMember<SessionInfo>("SessionInfo");
  expectOneRowPerMember<VehicleInfo>("VehicleInfo");
  expectOneRowPerMember<PlayerTelemetry>("PlayerTelemetry");
  expectOneRowPerMember<RaceState>("RaceState");
  expectOneRowPerMember<HUDTelemetry>("HUDTelemetry");
}

// Gives every member of a record a value of its own, through the table.
struct Distinct {
  // A deque does not move its elements when it grows at the end, so views handed out earlier stay
  // valid. In a vector, short strings would move and leave them dangling. This object must also
  // outlive the records it fills.
  std::deque<std::string> texts;  // what string_view members point into
  int next = 0;
  template <class Record>
  void fill(Record& r) {
    // The member's type picks the overload of set. They take non-const references, so nothing is
    // converted, and a member of a new type does not compile until it gets an overload.
    json::forEachField<Record>([&](const auto& row) { set(r.*row.member); });
  }
  void set(std::int64_t& v) { v = ++next; }
  // The added half keeps these values apart from the whole numbers given to integer members.
  void set(double& v) { v = ++next + 0.5; }
  // Bools can only alternate with the counter, so two of them may hold the same value. A mix-up
  // between those shows only through the key check.
  void set(bool& v) { v = ++next % 2 == 0; }
  void set(std::string& v) { v = "m" + std::to_string(++next); }
  void set(std::string_view& v) { v = texts.emplace_back("v" + std::to_string(++next)); }
  void set(std::array<std::int64_t, 3>& v) { v = {++next, ++next, ++next}; }
};

// The written object holds each of the table's members once, in the table's order, with the
// record's value.
template <class Record>
void expectWrittenByTable(const Record& r, const boost::json::value& written) {
  const boost::json::object& o = written.as_object();
  // Must be an ASSERT: with fewer members than rows, the iterator below would run past the end of
  // the object.
  ASSERT_EQ(o.size(), std::tuple_size_v<std::remove_cvref_t<decltype(json::fields<Record>())>>);
  // The parsed object keeps its members in the order of the text, so stepping through it alongside
  // the table checks the order as well as the names.
  auto at = o.begin();
  json::forEachField<Record>([&](const auto& row) {
    EXPECT_EQ(at->key(), row.name());
    const auto& v = r.*row.member;
    using T = std::remove_cvref_t<decltype(v)>;
    // Has to be asked before the arithmetic branch, because bool is an arithmetic type too.
    if constexpr (std::is_same_v<T, bool>) {
      EXPECT_EQ(at->value().as_bool(), v) << row.name();
    } else if constexpr (std::is_arithmetic_v<T>) {
      // The parser picks an integer or floating kind from how the number is written, so the value
      // is converted to the member's type instead of being read as one fixed kind.
      EXPECT_EQ(at->value().to_number<T>(), v) << row.name();
    } else if constexpr (std::is_convertible_v<T, std::string_view>) {
      EXPECT_EQ(at->value().as_string(), v) << row.name();
    } else {
      static_assert(std::is_same_v<T, std::array<std::int64_t, 3>>, "a member kind this test does not know");
      EXPECT_EQ(boost::json::value_to<std::vector<std::int64_t>>(at->value()),
                std::vector<std::int64_t>(v.begin(), v.end()));
    }
    ++at;
  });
}

TEST(WireRecords, WrittenMemberByMemberFromTheTables) {
  // One counter runs on through all the records, so a number or text written from the wrong record
  // differs from the expected one.
  Distinct d;
  RaceState s;
  d.fill(s.session);
  d.fill(s.vehicles.emplace_back());
  d.fill(s.player.emplace());
  Result<std::string> m = stateMessage(s);
  ASSERT_TRUE(m);
  // Held as a value of its own, since the parsed document is a temporary that is gone after this
  // statement.
  boost::json::value data = boost::json::parse(*m).at("data");
  expectWrittenByTable(s.session, data.at("session"));
  expectWrittenByTable(s.vehicles[0], data.at("vehicles").at(0));
  expectWrittenByTable(*s.player, data.at("player"));

  HUDTelemetry h;
  d.fill(h);
  Result<std::string> hud = hudTelemetryMessage(h);
  ASSERT_TRUE(hud);
  expectWrittenByTable(h, boost::json::parse(*hud).at("data"));
}

// One player car on its own: brake/throttle, speed and one wheel's radius and rotation.
struct SlipCase {
  const char* what;
  double speedMs, brake, throttle;
  // The cases treat 0 as a front wheel and 2 and 3 as rear wheels; only the rear ones can report
  // wheel spin.
  int wheel;
  std::uint8_t radiusCm;
  // Times the radius in metres this gives the wheel's surface speed: 50 × 0.33 = 16.5 m/s.
  double rotation;
  bool lock, spin;
};

TEST(HudTelemetry, TyreSlip) {
  const double kmh100 = 100 / 3.6;
  // At 100 km/h, or 27.78 m/s, a lock needs a wheel slower than 19.44 m/s, which is 70 % of the
  // car's speed, so 16.5 counts. A radius of 5 cm taken as it is would give 70 × 0.05 = 3.5 and a
  // false lock. The pedal limits are exclusive: brake 0.15 and throttle 0.3 trigger nothing.
  const SlipCase cases[] = {
      {"lock under braking", kmh100, 0.5, 0, 0, 33, 50, true, false},
      {"brake exactly 0.15", kmh100, 0.15, 0, 0, 33, 50, false, false},
      {"slower than 3 m/s never a lock", 2.9, 1.0, 0, 0, 33, 0, false, false},
      {"tiny radius replaced", kmh100, 0.5, 0, 0, 5, 70, false, false},  // 70 × 0.33 = 23.1 > 19.44
      {"rear spin from standstill", 0, 0, 1.0, 2, 33, 10, false, true},
      {"front never spins", 0, 0, 1.0, 0, 33, 10, false, false},
      {"throttle exactly 0.3", 0, 0, 0.3, 3, 33, 10, false, false},
      {"backwards counts by size", 0, 0, 1.0, 3, 33, -10, false, true},
      {"standing still", 0, 0, 0, 2, 33, 0, false, false},
  };
  for (const SlipCase& c : cases) {
    game::LMUVehicleTelemetry t{};
    for (auto& w : t.Wheels) {  // the other wheels roll with the car
      w.StaticUndeflectedRadius = 33;
      w.Rotation = c.speedMs / 0.33;
    }
    t.UnfilteredBrake = c.brake;
    t.UnfilteredThrottle = c.throttle;
    // Set after the loop, so that only the wheel under test departs from the car's speed and a
    // slip found can come from no other.
    t.Wheels[c.wheel].StaticUndeflectedRadius = c.radiusCm;
    t.Wheels[c.wheel].Rotation = c.rotation;
    // The case holds m/s but the function takes km/h, hence the factor.
    TyreSlip slip = detectTyreSlip(t, c.speedMs * 3.6);
    EXPECT_EQ(slip.brakeLock, c.lock) << c.what;
    EXPECT_EQ(slip.wheelSpin, c.spin) << c.what;
  }
}

TEST(HudTelemetry, NoPlayerCarGivesTheZeroRecord) {
  for (std::int32_t n : {0, -1, 3}) {
    auto b = emptyBlock();
    b->Scoring.ScoringInfo.NumVehicles = n;
    car(*b, 0).IsPlayer.raw = n == 3 ? 0 : 1;  // flagged but outside the count, or not flagged
    // Puts a value in the entry that must not be read; it would show up as rpm if the flag or the
    // count were ignored.
    tel(*b, 0).EngineRPM = 5000;
    HUDTelemetry h = BuildHUDTelemetry(*b);
    EXPECT_FALSE(h.present) << n;
    EXPECT_EQ(h.rpm, 0) << n;
  }
  Result<std::string> m = hudTelemetryMessage(HUDTelemetry{});
  ASSERT_TRUE(m);
  // Without a car the message is still sent with every member, and present is what tells this
  // apart from a car standing still.
  EXPECT_EQ(*m, R"({"data":{"present":false,"throttle":0,"brake":0,"gear":0,"rpm":0,"maxRpm":0,"speedKmh":0,)"
                R"("brakeLock":false,"wheelSpin":false,"pitLimiter":false},"type":"hud_telemetry"})");
}

TEST(HudTelemetry, PlayerCarAtTheSameIndex) {
  auto b = emptyBlock();
  b->Scoring.ScoringInfo.NumVehicles = 3;
  car(*b, 2).IsPlayer.raw = 1;
  game::LMUVehicleTelemetry& t = tel(*b, 2);
  // The two throttle values differ on purpose: 0.75 in the output proves that the unfiltered pedal
  // is reported, not the filtered 0.1 below.
  t.UnfilteredThrottle = 0.75;
  t.FilteredThrottle = 0.1;
  t.UnfilteredBrake = 0;
  t.Gear = -1;
  t.EngineRPM = 7250.5;
  t.EngineMaxRPM = 8000;
  t.LocalVel = {0, 0, -20};
  t.SpeedLimiter = 1;
  for (auto& w : t.Wheels) {
    w.StaticUndeflectedRadius = 34;
    // Makes the wheels' surface speed equal the car's 20 m/s. The throttle is above the 0.3 limit,
    // so wheelSpin stays false only because the speeds agree.
    w.Rotation = 20 / 0.34;
  }
  Result<std::string> m = hudTelemetryMessage(BuildHUDTelemetry(*b));
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, R"({"data":{"present":true,"throttle":0.75,"brake":0,"gear":-1,"rpm":7250.5,"maxRpm":8000,)"
                R"("speedKmh":72,"brakeLock":false,"wheelSpin":false,"pitLimiter":true},"type":"hud_telemetry"})");
}

}  // namespace
}  // namespace kov::race
