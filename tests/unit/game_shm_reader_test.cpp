// The block layout as the reader decodes it, and the reader's states and errors.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "game/shm_reader.hpp"
#include "support/block_writer.hpp"

namespace kov::game {
namespace {

using test::BlockWriter;

unsigned char* bytes(BlockWriter& w) { return reinterpret_cast<unsigned char*>(&w.block()); }

template <class T>
void put(BlockWriter& w, std::size_t offset, T value) {
  std::memcpy(bytes(w) + offset, &value, sizeof value);
}

// Values written at block offsets taken by hand from the layout tables, read back through the
// decoded record: a field declared at the wrong place or of the wrong width shows here.
TEST(GameLayout, FieldsDecodeFromTheirBlockOffsets) {
  BlockWriter w;
  constexpr std::size_t scoring = 1632, info = scoring, cars = scoring + 560, car1 = cars + 584;
  constexpr std::size_t telem = 128464 + 4, wheels0 = telem + 848;
  put<std::int32_t>(w, info + 64, -3);              // Session
  put<double>(w, info + 68, 1234.5);                // CurrentET
  put<std::int32_t>(w, 1736, 17);                   // NumVehicles
  put<std::uint8_t>(w, info + 108, 6);              // GamePhase
  put<std::int8_t>(w, info + 109, -1);              // YellowFlagState
  put<std::uint8_t>(w, info + 112, 9);              // SectorFlag[2]
  put<double>(w, info + 332, 0.25);                 // AvgPathWetness
  put<float>(w, info + 340, 612.5f);                // SessionTimeRemaining
  put<std::uint8_t>(w, info + 350, 40);             // CloudCoverage
  put<std::int32_t>(w, car1 + 0, 77);               // car 1 ID
  put<std::int16_t>(w, car1 + 100, -2);             // TotalLaps
  put<double>(w, car1 + 184, 64.0);                 // CurSector2
  put<std::uint8_t>(w, 2388, 1);                    // car 0 IsPlayer
  put<std::uint8_t>(w, car1 + 199, 3);              // Place
  put<double>(w, car1 + 288 + 16, -4.5);            // LocalVel.Z
  put<std::uint8_t>(w, car1 + 457, 2);              // PitState
  put<float>(w, car1 + 532, 33.25f);                // BestLapSector2
  put<std::int16_t>(w, car1 + 576, 5);              // AttackMode
  put<std::int32_t>(w, telem + 352, -1);            // Gear
  put<double>(w, telem + 532, 8500.0);              // EngineMaxRPM
  put<std::uint8_t>(w, telem + 604, 1);             // SpeedLimiter
  put<float>(w, telem + 776, 0.625f);               // VirtualEnergy
  put<double>(w, wheels0 + 260 * 3 + 40, -12.0);    // Wheels[3].Rotation
  put<double>(w, wheels0 + 260 * 2 + 152, 0.88);    // Wheels[2].Wear
  put<std::uint8_t>(w, wheels0 + 179, 34);          // Wheels[0].StaticUndeflectedRadius
  put<std::uint8_t>(w, wheels0 + 241, 3);           // Wheels[0].CompoundType
  put<std::uint8_t>(w, 128464 + 4 + 1888 + 745, 1); // car 1 LapInvalidated
  std::memcpy(bytes(w) + 128464 + 4 + 1888 + 796, "Oreca 07", 8);  // car 1 VehicleModel

  Reader r(w.name());
  ASSERT_TRUE(r.Open());
  ASSERT_TRUE(r.Update());
  Snapshot s = r.Data();
  const LMUScoringInfo& si = s->Scoring.ScoringInfo;
  const LMUVehicleScoring& c1 = s->Scoring.VehScoringInfo[1];
  const LMUVehicleTelemetry& t0 = s->Telemetry.TelemInfo[0];
  EXPECT_EQ(+si.Session, -3);
  EXPECT_EQ(+si.CurrentET, 1234.5);
  EXPECT_EQ(+si.NumVehicles, 17);
  EXPECT_EQ(+si.GamePhase, 6);
  EXPECT_EQ(+si.YellowFlagState, -1);
  EXPECT_EQ(+si.SectorFlag[2], 9);
  EXPECT_EQ(+si.AvgPathWetness, 0.25);
  EXPECT_EQ(+si.SessionTimeRemaining, 612.5f);
  EXPECT_EQ(+si.CloudCoverage, 40);
  EXPECT_EQ(+c1.ID, 77);
  EXPECT_EQ(+c1.TotalLaps, -2);
  EXPECT_EQ(+c1.CurSector2, 64.0);
  EXPECT_TRUE(s->Scoring.VehScoringInfo[0].IsPlayer);
  EXPECT_EQ(+c1.Place, 3);
  EXPECT_EQ(+c1.LocalVel.Z, -4.5);
  EXPECT_EQ(+c1.PitState, 2);
  EXPECT_EQ(+c1.BestLapSector2, 33.25f);
  EXPECT_EQ(+c1.AttackMode, 5);
  EXPECT_EQ(+t0.Gear, -1);
  EXPECT_EQ(+t0.EngineMaxRPM, 8500.0);
  EXPECT_EQ(+t0.SpeedLimiter, 1);
  EXPECT_EQ(+t0.VirtualEnergy, 0.625f);
  EXPECT_EQ(+t0.Wheels[3].Rotation, -12.0);
  EXPECT_EQ(+t0.Wheels[2].Wear, 0.88);
  EXPECT_EQ(+t0.Wheels[0].StaticUndeflectedRadius, 34);
  EXPECT_EQ(+t0.Wheels[0].CompoundType, 3);
  EXPECT_TRUE(s->Telemetry.TelemInfo[1].LapInvalidated);
  EXPECT_EQ(trimBytes(s->Telemetry.TelemInfo[1].VehicleModel), "Oreca 07");
}

TEST(GameLayout, FlagBytesAndFixedWidthNames) {
  BlockWriter w;
  LMUVehicleScoring& car = w.block().Scoring.VehScoringInfo[0];
  car.IsPlayer.raw = 2;
  car.InPits.raw = 255;
  test::setText(car.DriverName, std::string(32, 'x'));  // no zero byte at all
  test::setText(w.block().Scoring.VehScoringInfo[1].DriverName, "");
  std::memcpy(w.block().Scoring.VehScoringInfo[2].DriverName, "\0hidden", 7);

  Reader r(w.name());
  ASSERT_TRUE(r.Open());
  ASSERT_TRUE(r.Update());
  Snapshot s = r.Data();
  EXPECT_TRUE(s->Scoring.VehScoringInfo[0].IsPlayer);
  EXPECT_TRUE(s->Scoring.VehScoringInfo[0].InPits);
  EXPECT_FALSE(s->Scoring.VehScoringInfo[1].IsPlayer);
  EXPECT_EQ(trimBytes(s->Scoring.VehScoringInfo[0].DriverName), std::string(32, 'x'));
  EXPECT_EQ(trimBytes(s->Scoring.VehScoringInfo[1].DriverName), "");
  EXPECT_EQ(trimBytes(s->Scoring.VehScoringInfo[2].DriverName), "");
}

TEST(GameReader, WithoutABlock) {
  Reader r(test::uniqueShmName());
  Result<void> opened = r.Open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().text, "shared memory: open failed (is LMU running?): No such file or directory");
  EXPECT_FALSE(r.IsConnected());
  Result<void> updated = r.Update();
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().text, "shared memory: not opened");
  EXPECT_EQ(+r.Data()->Scoring.ScoringInfo.NumVehicles, 0);  // all zero before the first update
}

TEST(GameReader, InvalidNamesFailBeforeOpening) {
  for (const std::string& name : {std::string(), std::string("a/b"), std::string(300, 'n')}) {
    Reader r(name);
    Result<void> opened = r.Open();
    ASSERT_FALSE(opened) << name;
    EXPECT_EQ(opened.error().text.rfind("shared memory: invalid name: ", 0), 0u) << opened.error().text;
    EXPECT_FALSE(r.IsConnected());
  }
}

TEST(GameReader, CloseUnopenedAndAfterOpen) {
  Reader never(test::uniqueShmName());
  EXPECT_TRUE(never.Close());
  EXPECT_FALSE(never.IsConnected());

  BlockWriter w;
  Reader r(w.name());
  ASSERT_TRUE(r.Open());
  EXPECT_TRUE(r.IsConnected());
  EXPECT_TRUE(r.Close());
  EXPECT_FALSE(r.IsConnected());
  EXPECT_EQ(r.Update().error().text, "shared memory: not opened");
}

TEST(GameReader, SnapshotsNeverChangeAfterLaterUpdates) {
  BlockWriter w;
  Reader r(w.name());
  ASSERT_TRUE(r.Open());
  w.block().Scoring.ScoringInfo.NumVehicles = 1;
  ASSERT_TRUE(r.Update());
  Snapshot first = r.Data();
  Snapshot again = r.Data();
  for (int n = 2; n <= 4; ++n) {  // several rounds: the reader recycles records nobody holds
    w.block().Scoring.ScoringInfo.NumVehicles = n;
    ASSERT_TRUE(r.Update());
    EXPECT_EQ(+r.Data()->Scoring.ScoringInfo.NumVehicles, n);
  }
  EXPECT_EQ(+first->Scoring.ScoringInfo.NumVehicles, 1);
  EXPECT_EQ(+again->Scoring.ScoringInfo.NumVehicles, 1);
}

TEST(GameReader, GameExitKeepsTheLastContents) {
  auto w = std::make_unique<BlockWriter>();
  Reader reader(w->name());
  ASSERT_TRUE(reader.Open());
  test::setText(w->block().Scoring.ScoringInfo.TrackName, "Imola");
  w.reset();  // the game removes its block and exits
  ASSERT_TRUE(reader.Update());
  EXPECT_EQ(trimBytes(reader.Data()->Scoring.ScoringInfo.TrackName), "Imola");
  ASSERT_TRUE(reader.Update());
  EXPECT_TRUE(reader.IsConnected());
}

// The game may ask for more than the layout, and the Proton bridge backs the block with a
// 1 MiB file: the first 324,820 bytes are the layout, the rest is ignored.
TEST(GameReader, BlockLargerThanTheLayoutIsRead) {
  BlockWriter w;
  w.resize(std::size_t{1} << 20);
  w.block().Scoring.ScoringInfo.NumVehicles = 7;
  test::setText(w.block().Telemetry.TelemInfo[0].VehicleModel, "Oreca 07");
  Reader r(w.name());
  ASSERT_TRUE(r.Open());
  ASSERT_TRUE(r.Update());
  EXPECT_EQ(+r.Data()->Scoring.ScoringInfo.NumVehicles, 7);
  EXPECT_EQ(trimBytes(r.Data()->Telemetry.TelemInfo[0].VehicleModel), "Oreca 07");
}

// The poll loop's update copies the head, the counted cars and the player's telemetry entry,
// so a record read that way answers every question the builders ask as the whole copy does.
TEST(GameReader, PopulatedAndPlayerUpdatesCopyTheCountedCarsAndThePlayersTelemetry) {
  BlockWriter w;
  LMUObjectOut& b = w.block();
  b.Scoring.ScoringInfo.NumVehicles = 2;
  test::setText(b.Scoring.ScoringInfo.TrackName, "Imola");
  test::setText(b.Scoring.VehScoringInfo[1].DriverName, "Kim");
  test::setText(b.Scoring.VehScoringInfo[5].DriverName, "past the count");
  b.Scoring.ScoringStream[0] = 'x';
  b.Telemetry.PlayerVehicleIdx = 7;
  b.Telemetry.TelemInfo[1].Gear = 4;
  b.Telemetry.TelemInfo[5].Gear = 5;
  b.Telemetry.TelemInfo[7].ElapsedTime = 99.5;
  b.Generic.GameVersion = 112;

  Reader r(w.name());
  ASSERT_TRUE(r.Open());
  ASSERT_TRUE(r.Update(Reader::Extent::Populated));
  Snapshot s = r.Data();
  EXPECT_EQ(s->Generic.GameVersion, 112);
  EXPECT_EQ(trimBytes(s->Scoring.ScoringInfo.TrackName), "Imola");
  EXPECT_EQ(trimBytes(s->Scoring.VehScoringInfo[1].DriverName), "Kim");
  EXPECT_EQ(s->Telemetry.TelemInfo[1].Gear, 4);
  EXPECT_EQ(s->Telemetry.TelemInfo[7].ElapsedTime, 99.5);  // the player's, past the count
  EXPECT_EQ(trimBytes(s->Scoring.VehScoringInfo[5].DriverName), "");
  EXPECT_EQ(s->Telemetry.TelemInfo[5].Gear, 0);
  EXPECT_EQ(s->Scoring.ScoringStream[0], '\0');

  b.Scoring.ScoringInfo.NumVehicles = 6;
  ASSERT_TRUE(r.Update(Reader::Extent::Populated));
  EXPECT_EQ(trimBytes(r.Data()->Scoring.VehScoringInfo[5].DriverName), "past the count");
  EXPECT_EQ(r.Data()->Telemetry.TelemInfo[5].Gear, 5);

  // The player's extent: every counted car's scoring, but of the telemetry only the entry the
  // scoring flags and the one the telemetry names.
  b.Scoring.VehScoringInfo[3].IsPlayer.raw = 1;
  b.Telemetry.TelemInfo[3].Gear = 6;
  Reader player(w.name());
  ASSERT_TRUE(player.Open());
  ASSERT_TRUE(player.Update(Reader::Extent::Player));
  s = player.Data();
  EXPECT_EQ(s->Generic.GameVersion, 112);
  EXPECT_EQ(trimBytes(s->Scoring.VehScoringInfo[5].DriverName), "past the count");
  EXPECT_EQ(s->Telemetry.PlayerVehicleIdx, 7);
  EXPECT_EQ(s->Telemetry.TelemInfo[3].Gear, 6);
  EXPECT_EQ(s->Telemetry.TelemInfo[7].ElapsedTime, 99.5);
  EXPECT_EQ(s->Telemetry.TelemInfo[1].Gear, 0);
  EXPECT_EQ(s->Telemetry.TelemInfo[5].Gear, 0);
}

// Whatever the orders of the two arrays, the player's update copies the entry the builders
// pair with the player: a stale or empty entry there would show another moment or no car.
TEST(GameReader, PlayerUpdateCopiesTheTelemetryPairedWithThePlayer) {
  struct Case {
    const char* what;
    bool named, shuffled;
  } cases[] = {{"named", true, false}, {"named, shuffled", true, true}, {"not named", false, false},
               {"not named, shuffled", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockWriter w;
    LMUObjectOut& b = w.block();
    b.Scoring.ScoringInfo.NumVehicles = 4;
    for (int j = 0; j < 4; ++j) b.Scoring.VehScoringInfo[j].ID = b.Telemetry.TelemInfo[j].ID = 20 + j;
    b.Scoring.VehScoringInfo[2].IsPlayer.raw = 1;
    b.Telemetry.TelemInfo[2].Gear = 5;
    b.Telemetry.PlayerVehicleIdx = c.named ? 2 : 0;  // a game without the player's car names none
    b.Telemetry.PlayerHasVehicle.raw = c.named ? 1 : 0;
    if (c.shuffled) test::shuffleTelemetry(b, 4);

    Reader r(w.name());
    ASSERT_TRUE(r.Open());
    ASSERT_TRUE(r.Update(Reader::Extent::Player));
    Snapshot s = r.Data();
    const int player = playerTelemetry(*s);
    ASSERT_GE(player, 0);
    EXPECT_EQ(s->Telemetry.TelemInfo[player].ID, 22);
    EXPECT_EQ(s->Telemetry.TelemInfo[player].Gear, 5);
  }
}

TEST(GameReader, ShortBlockIsAReadErrorAndKeepsTheLastRecord) {
  BlockWriter w;
  w.block().Scoring.ScoringInfo.NumVehicles = 5;
  Reader r(w.name());
  ASSERT_TRUE(r.Open());
  ASSERT_TRUE(r.Update());

  // Reading past the end of a short object would raise SIGBUS: run it in a child so a fault
  // fails this test instead of killing the test program.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    w.resize(1000);
    Result<void> updated = r.Update();
    bool good = !updated && updated.error().text ==
                                "shared memory: read error: block is 1000 bytes, the layout needs 324820";
    good = good && r.Data()->Scoring.ScoringInfo.NumVehicles == 5 && r.IsConnected();
    good = good && !r.Update(Reader::Extent::Populated);
    w.resize(0);
    good = good && !r.Update() && !r.Update(Reader::Extent::Populated);
    ::_exit(good ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  w.resize(kBlockSize);  // sized up again: reads resume
  w.block().Scoring.ScoringInfo.NumVehicles = 6;
  ASSERT_TRUE(r.Update());
  EXPECT_EQ(+r.Data()->Scoring.ScoringInfo.NumVehicles, 6);
}

// Shortened to end inside the last page, the block faults nowhere: past its end that page
// reads as zeros. Only the size read by Refresh catches it; reads go on once it is whole again.
TEST(GameReader, BlockShortenedInsideItsLastPageFailsFromTheNextRefresh) {
  BlockWriter w;
  w.block().Scoring.ScoringInfo.NumVehicles = 5;
  Reader r(w.name());
  ASSERT_TRUE(r.Open());
  ASSERT_TRUE(r.Update());
  w.resize(kBlockSize - 100);
  ASSERT_TRUE(r.Refresh());
  Result<void> updated = r.Update();
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error().text, "shared memory: read error: block is 324720 bytes, the layout needs 324820");
  EXPECT_EQ(+r.Data()->Scoring.ScoringInfo.NumVehicles, 5);

  w.resize(kBlockSize);
  w.block().Scoring.ScoringInfo.NumVehicles = 6;
  ASSERT_TRUE(r.Update());
  EXPECT_EQ(+r.Data()->Scoring.ScoringInfo.NumVehicles, 6);
}

// The game exits and starts again: a new object under the same name. Until Refresh the reader
// sees the old one; Refresh maps the new one, and only then.
TEST(GameReader, BlockCreatedAnewIsPickedUpByRefresh) {
  auto first = std::make_unique<BlockWriter>();
  const std::string name = first->name();
  first->block().Scoring.ScoringInfo.NumVehicles = 3;
  Reader r(name);
  ASSERT_TRUE(r.Open());
  Result<bool> refreshed = r.Refresh();
  ASSERT_TRUE(refreshed);
  EXPECT_FALSE(*refreshed) << "the same object";

  first.reset();
  refreshed = r.Refresh();
  ASSERT_TRUE(refreshed);
  EXPECT_FALSE(*refreshed) << "no object under the name: the last one stays";
  ASSERT_TRUE(r.Update());
  EXPECT_EQ(+r.Data()->Scoring.ScoringInfo.NumVehicles, 3);

  BlockWriter second(name);
  second.block().Scoring.ScoringInfo.NumVehicles = 7;
  ASSERT_TRUE(r.Update());
  EXPECT_EQ(+r.Data()->Scoring.ScoringInfo.NumVehicles, 3);
  refreshed = r.Refresh();
  ASSERT_TRUE(refreshed);
  EXPECT_TRUE(*refreshed);
  ASSERT_TRUE(r.Update());
  EXPECT_EQ(+r.Data()->Scoring.ScoringInfo.NumVehicles, 7);
  EXPECT_TRUE(r.IsConnected());
}

// The object ending inside the copied range: the copy stops with an error
// instead of the process dying, and SIGBUS outside a guarded copy still ends the process.
TEST(GameReader, CopyFromAMappingThatEndsInsideTheRange) {
  BlockWriter w;
  Reader r(w.name());  // keeps a mapping of the whole block
  ASSERT_TRUE(r.Open());
  const auto* view = static_cast<const unsigned char*>(static_cast<const void*>(&w.block()));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<unsigned char> out(kBlockSize);
    w.resize(8192);
    bool good = !platform::copyFromMapping(out.data(), view, kBlockSize);
    good = good && platform::copyFromMapping(out.data(), view, 8192);   // within what is left
    good = good && !platform::copyFromMapping(out.data(), view, kBlockSize);  // and again
    ::_exit(good ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<unsigned char> out(kBlockSize);
    (void)platform::copyFromMapping(out.data(), view, 8192);  // the guard is in place
    w.resize(8192);
    volatile unsigned char past = view[kBlockSize - 1];  // an unguarded read past the end
    (void)past;
    ::_exit(0);
  }
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a stray SIGBUS was swallowed";
}

}  // namespace
}  // namespace kov::game
