/*
 * Declares nested records that mirror the game's block byte for byte, and the helpers that pick
 * cars out of a copied block. `LMUObjectOut` is the whole block; the other records are its parts,
 * declared before the record that holds them. Car lookups start from `carCount`, which bounds the
 * walks; `findPlayer` gives an index into the scoring array, and `telemetryOf` turns a scoring
 * index into one for the telemetry array. `playerTelemetry` joins these steps for the player's
 * car. The helpers hold no state and read only the snapshot passed in, and the assertions at the
 * end pin the layout at compile time.
 */
#pragma once
// The game's shared-memory block as the application reads it: 324,820 bytes, little-endian,
// every field packed right after the previous one. On our little-endian hosts a packed record
// is the decoded form itself, so decoding the block is a single copy. Flags are kept as their
// byte (any non-zero value is true) because a copied byte of 2 is not a valid bool.
// Field names are the game's own; fields nobody reads are declared for their positions.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kov::game {

// A big-endian host stops the build here; there the multi-byte fields would need their bytes
// swapped after the copy.
static_assert(std::endian::native == std::endian::little, "the block is decoded by copying");

// One byte, 0 = false, any other value = true.
struct FlagByte {
  // Keep this the only member: the records count on a flag taking exactly one byte, and a second
  // member would shift the fields after it.
  std::uint8_t raw;
  // Being implicit, it lets `findPlayer` test `IsPlayer` directly in its condition.
  constexpr operator bool() const noexcept { return raw != 0; }
};

#pragma pack(push, 1)

// Sixteen 32-bit words, 64 bytes. All have the same width, so the order alone fixes which word is
// which: two swapped names would still add up to 64 bytes, and only the offset assertions would
// notice.
struct LMUEvent {
  std::uint32_t SME_ENTER;
  std::uint32_t SME_EXIT;
  std::uint32_t SME_STARTUP;
  std::uint32_t SME_SHUTDOWN;
  std::uint32_t SME_LOAD;
  std::uint32_t SME_UNLOAD;
  std::uint32_t SME_START_SESSION;
  std::uint32_t SME_END_SESSION;
  std::uint32_t SME_ENTER_REALTIME;
  std::uint32_t SME_EXIT_REALTIME;
  std::uint32_t SME_UPDATE_SCORING;
  std::uint32_t SME_UPDATE_TELEMETRY;
  std::uint32_t SME_INIT_APPLICATION;
  std::uint32_t SME_UNINIT_APPLICATION;
  std::uint32_t SME_SET_ENVIRONMENT;
  std::uint32_t SME_FFB;
};

// 8 bytes for AppWindow, four 32-bit words (up to 24), one byte (25), 31 characters (56) and 204
// more bytes make 260.
struct LMUApplicationState {
  // A 64-bit integer rather than a handle or pointer type, so its width does not depend on the
  // build's pointer size.
  std::uint64_t AppWindow;
  std::uint32_t Width;
  std::uint32_t Height;
  std::uint32_t RefreshRate;
  std::uint32_t Windowed;
  std::uint8_t OptionsLocation;
  char OptionsPage[31];
  // Nothing follows in this record, yet these 204 bytes still set where the next one begins: Paths
  // at 332 counts on them.
  char Expansion[204];
};

struct LMUGeneric {
  LMUEvent Events;
  // `BlockWatch::sample` takes 0 here as not said yet, so a 0 never replaces a version it has
  // already seen.
  std::int32_t GameVersion;
  float FFBTorque;
  LMUApplicationState AppInfo;
};

// Five fixed fields of 260 bytes. The full width counts even when the text is short, so read one
// through `trimBytes` rather than to the end of its array.
struct LMUPathData {
  char UserData[260];
  char CustomVariables[260];
  char StewardResults[260];
  char PlayerProfile[260];
  char PluginsFolder[260];
};

// Three doubles, 24 bytes. Declared inside the packed region, the record has an alignment of 1,
// which lets it sit at offsets that are no multiple of 8, such as 244 for Wind in LMUScoringInfo.
struct LMUVect3 {
  double X;
  double Y;
  double Z;
};

// The session-wide part of the scoring data; the per-car part is LMUVehicleScoring. Packing
// matters from CurrentET on: Session ends at 68, so CurrentET starts there, while 8-byte alignment
// would push it to 72 and shift what follows. A double in here may thus lie on an address its type
// does not normally allow, so copy it out by value instead of taking a pointer or reference to it.
struct LMUScoringInfo {
  char TrackName[64];
  std::int32_t Session;
  // `BlockWatch::sample` compares this from one update to the next: a changed value here or in the
  // player's ElapsedTime is its sign that the game is running.
  double CurrentET;
  double EndET;
  std::int32_t MaxLaps;
  double LapDist;
  // Eight raw bytes, not a pointer type: the slot stays 8 bytes wide on a 32-bit build too, and
  // code cannot dereference it by mistake.
  char ResultsStreamPointer[8];
  // Can hold any 32-bit value as far as the type goes, negative ones included; go through
  // `carCount` before using it as a loop bound.
  std::int32_t NumVehicles;
  // From here to InRealtime lie eight single bytes, 108 to 115, three of them in SectorFlag.
  // Widening one would push PlayerName off 116.
  std::uint8_t GamePhase;
  std::int8_t YellowFlagState;
  std::uint8_t SectorFlag[3];
  std::uint8_t StartLight;
  std::uint8_t NumRedLights;
  FlagByte InRealtime;
  char PlayerName[32];
  char PlrFileName[64];
  double DarkCloud;
  double Raining;
  double AmbientTemp;
  double TrackTemp;
  LMUVect3 Wind;
  double MinPathWetness;
  double MaxPathWetness;
  // This byte and the flag after it fill 284 and 285, so ServerPort lands on 286 and
  // ServerPublicIP on 288 with no gap.
  std::uint8_t GameMode;
  FlagByte IsPasswordProtected;
  std::uint16_t ServerPort;
  std::uint32_t ServerPublicIP;
  std::int32_t MaxPlayers;
  char ServerName[32];
  // A float among doubles: 4 bytes at 328, so AvgPathWetness starts at 332. As a double it would
  // take 4 bytes too many and move the later fields of the record.
  float StartET;
  double AvgPathWetness;
  float SessionTimeRemaining;
  float TimeOfDay;
  FlagByte IsFixedSetup;
  std::uint8_t TrackGripLevel;
  std::uint8_t CloudCoverage;
  std::uint8_t TrackLimitsStepsPerPenalty;
  std::uint8_t TrackLimitsStepsPerPoint;
  // 187 bytes from 353 carry the layout to 540, where the 8 bytes of VehiclePointer close the
  // record at 548.
  char Expansion[187];
  char VehiclePointer[8];
};

// One car's scoring entry, 584 bytes, so entry j begins 584 × j bytes into the array: entry 2 at
// 1,168. A size that is wrong by one byte adds up along the array, and entry 103 would be read 103
// bytes off.
struct LMUVehicleScoring {
  // The key that ties this entry to the telemetry: `telemetryOf` looks for the same value there,
  // as equal indexes do not guarantee the same car.
  std::int32_t ID;
  char DriverName[32];
  char VehicleName[64];
  // Two bytes here and one each for Sector and FinishStatus carry 100 to 104, where LapDist
  // starts.
  std::int16_t TotalLaps;
  std::int8_t Sector;
  std::int8_t FinishStatus;
  double LapDist;
  double PathLateral;
  double TrackEdge;
  double BestSector1;
  double BestSector2;
  double BestLapTime;
  double LastSector1;
  double LastSector2;
  double LastLapTime;
  double CurSector1;
  double CurSector2;
  std::int16_t NumPitstops;
  std::int16_t NumPenalties;
  // The flag `findPlayer` searches for; the first one set among the counted cars wins.
  FlagByte IsPlayer;
  std::int8_t Control;
  FlagByte InPits;
  std::uint8_t Place;
  char VehicleClass[32];
  double TimeBehindNext;
  // Four bytes between two doubles put TimeBehindLeader at 244, where 8-byte alignment would leave
  // a gap up to 248.
  std::int32_t LapsBehindNext;
  double TimeBehindLeader;
  std::int32_t LapsBehindLeader;
  double LapStartET;
  LMUVect3 Pos;
  LMUVect3 LocalVel;
  LMUVect3 LocalAccel;
  // Three vectors of 24 bytes each, so LocalRot comes 72 bytes later, at 408.
  LMUVect3 Ori[3];
  LMUVect3 LocalRot;
  LMUVect3 LocalRotAccel;
  std::uint8_t HeadlightsState;
  std::uint8_t PitState;
  std::uint8_t ServerScored;
  std::uint8_t IndividualPhase;
  std::int32_t Qualification;
  double TimeIntoLap;
  double EstimatedLapTime;
  char PitGroup[24];
  std::uint8_t Flag;
  FlagByte UnderYellow;
  std::uint8_t CountLapFlag;
  FlagByte InGarageStall;
  char UpgradePack[16];
  float PitLapDist;
  float BestLapSector1;
  float BestLapSector2;
  // Keep it an integer on its way out: a double holds whole numbers exactly only up to 2^53, so a
  // larger value could lose its last digits.
  std::uint64_t SteamID;
  char VehFilename[32];
  std::int16_t AttackMode;
  std::uint8_t FuelFraction;
  FlagByte DRSState;
  // These four bytes end the entry at 584; without them, entry 1 and those after it would be read
  // from the wrong place.
  char Expansion[4];
};

// Session-wide values first, then the cars, then the stream. The car array takes its full 60,736
// bytes whatever the number of cars, so the stream stays at a fixed offset.
struct LMUScoringData {
  LMUScoringInfo ScoringInfo;
  // Twelve raw bytes that bring the car array from 548 to 560; its start depends on their number,
  // not on what they hold.
  char ScoringStreamSz[12];
  // Only entries 0 to `carCount` − 1 stand for cars; the rest of the 104 is room that a walk has
  // to stop short of.
  LMUVehicleScoring VehScoringInfo[104];
  char ScoringStream[65536];
};

// One wheel, 260 bytes. The first sixteen doubles fill 128 bytes on multiples of 8; the four
// single bytes at 176 then put VerticalTireDeflection at 180, where 8-byte alignment would move it
// to 184.
struct LMUWheel {
  double SuspensionDeflection;
  double RideHeight;
  double SuspForce;
  double BrakeTemp;
  double BrakePressure;
  double Rotation;
  double LateralPatchVel;
  double LongitudinalPatchVel;
  double LateralGroundVel;
  double LongitudinalGroundVel;
  double Camber;
  double LateralForce;
  double LongitudinalForce;
  double TireLoad;
  double GripFract;
  double Pressure;
  double Temperature[3];
  double Wear;
  char TerrainName[16];
  std::uint8_t SurfaceType;
  FlagByte Flat;
  FlagByte Detached;
  std::uint8_t StaticUndeflectedRadius;
  double VerticalTireDeflection;
  double WheelYLocation;
  double Toe;
  double TireCarcassTemperature;
  double TireInnerLayerTemp[3];
  float OptimalTemp;
  std::uint8_t CompoundIndex;
  std::uint8_t CompoundType;
  // 18 bytes from 242 end the record at 260. The wheels lie back to back in the telemetry entry,
  // so wheel 3 begins 780 bytes after wheel 0.
  char Expansion[18];
};

// One car's telemetry entry, 1,888 bytes, of which the four wheels take the last 1,040. The 4-byte
// ID in front puts DeltaTime at 4 and ElapsedTime at 12, so here too doubles are to be copied out
// by value.
struct LMUVehicleTelemetry {
  std::int32_t ID;
  double DeltaTime;
  // The second clock `BlockWatch::sample` watches, taken from the entry PlayerVehicleIdx names, or
  // from entry 0 when that index is out of range.
  double ElapsedTime;
  std::int32_t LapNumber;
  double LapStartET;
  char VehicleName[64];
  char TrackName[64];
  LMUVect3 Pos;
  LMUVect3 LocalVel;
  LMUVect3 LocalAccel;
  LMUVect3 Ori[3];
  LMUVect3 LocalRot;
  LMUVect3 LocalRotAccel;
  // These 4 bytes put EngineRPM at 356 and leave the run of doubles up to EngineMaxRPM 4 bytes
  // past a multiple of 8. The four single bytes at 540 bring the later fields back onto one.
  std::int32_t Gear;
  double EngineRPM;
  double EngineWaterTemp;
  double EngineOilTemp;
  double ClutchRPM;
  double UnfilteredThrottle;
  double UnfilteredBrake;
  double UnfilteredSteering;
  double UnfilteredClutch;
  double FilteredThrottle;
  double FilteredBrake;
  double FilteredSteering;
  double FilteredClutch;
  double SteeringShaftTorque;
  double Front3rdDeflection;
  double Rear3rdDeflection;
  double FrontWingHeight;
  double FrontRideHeight;
  double RearRideHeight;
  double Drag;
  double FrontDownforce;
  double RearDownforce;
  double Fuel;
  double EngineMaxRPM;
  std::uint8_t ScheduledStops;
  FlagByte Overheating;
  FlagByte DetachedParts;
  FlagByte Headlights;
  // Eight separate bytes, from 544 to 551, so no byte order is involved in reading them.
  std::uint8_t DentSeverity[8];
  double LastImpactET;
  double LastImpactMagnitude;
  LMUVect3 LastImpactPos;
  double EngineTorque;
  std::int32_t CurrentSector;
  std::uint8_t SpeedLimiter;
  std::uint8_t MaxGears;
  std::uint8_t FrontTireCompoundIndex;
  std::uint8_t RearTireCompoundIndex;
  double FuelCapacity;
  std::uint8_t FrontFlapActivated;
  std::uint8_t RearFlapActivated;
  std::uint8_t RearFlapLegalStatus;
  std::uint8_t IgnitionStarter;
  // This name and the next take 18 bytes each, from 620 to 655. A name that fills all 18 has no
  // zero byte, which `trimBytes` allows for and a C string function would not.
  char FrontTireCompoundName[18];
  char RearTireCompoundName[18];
  std::uint8_t SpeedLimiterAvailable;
  std::uint8_t AntiStallActivated;
  // Holds the place between 658 and the float at 660. Packing inserts nothing of its own, so a gap
  // in the layout has to be declared like any other field.
  char Unused[2];
  float VisualSteeringWheelRange;
  double RearBrakeBias;
  double TurboBoostPressure;
  // Three floats, 12 bytes, not an LMUVect3, which would take 24 and push the later fields 12
  // bytes on.
  float PhysicsToGraphicsOffset[3];
  float PhysicalSteeringWheelRange;
  double DeltaBest;
  double BatteryChargeFraction;
  double ElectricBoostMotorTorque;
  double ElectricBoostMotorRPM;
  double ElectricBoostMotorTemp;
  double ElectricBoostWaterTemp;
  // The first of 24 single bytes, 744 to 767, ending with TrackLimitsSteps. Nothing between them
  // absorbs a mistake: one of them dropped would move Regen and what comes after it to the wrong
  // byte.
  std::uint8_t ElectricBoostMotorState;
  FlagByte LapInvalidated;
  FlagByte ABSActive;
  FlagByte TCActive;
  FlagByte SpeedLimiterActive;
  std::uint8_t WiperState;
  std::uint8_t TC;
  std::uint8_t TCMax;
  std::uint8_t TCSlip;
  std::uint8_t TCSlipMax;
  std::uint8_t TCCut;
  std::uint8_t TCCutMax;
  std::uint8_t ABS;
  std::uint8_t ABSMax;
  std::uint8_t MotorMap;
  std::uint8_t MotorMapMax;
  std::uint8_t Migration;
  std::uint8_t MigrationMax;
  std::uint8_t FrontAntiSway;
  std::uint8_t FrontAntiSwayMax;
  std::uint8_t RearAntiSway;
  std::uint8_t RearAntiSwayMax;
  std::uint8_t LiftAndCoastProgress;
  std::uint8_t TrackLimitsSteps;
  // The first of seven floats in a row, 28 bytes, which bring VehicleModel to 796.
  float Regen;
  float SoC;
  float VirtualEnergy;
  float TimeGapCarAhead;
  float TimeGapCarBehind;
  float TimeGapPlaceAhead;
  float TimeGapPlaceBehind;
  char VehicleModel[30];
  // A number here, while the field of the same name in LMUVehicleScoring is 32 characters of text;
  // the two cannot be compared directly.
  std::uint8_t VehicleClass;
  std::uint8_t VehicleChampionship;
  char Expansion[20];
  LMUWheel Wheels[4];
};

// Four single bytes, then the entries, so entry k begins at 4 + 1,888 × k. Without the declared
// Pad, packing would start TelemInfo at 3.
struct LMUTelemetryData {
  std::uint8_t ActiveVehicles;
  // Can hold up to 255 though TelemInfo has 104 entries; `playerTelemetry` and
  // `BlockWatch::sample` both compare it with kMaxVehicles before using it as an index.
  std::uint8_t PlayerVehicleIdx;
  // `playerTelemetry` takes the index above only while this is set, and otherwise goes by the
  // car's ID.
  FlagByte PlayerHasVehicle;
  std::uint8_t Pad;
  // Has an order of its own: index it with what `telemetryOf` or a non-negative `playerTelemetry`
  // returns, not with a scoring index.
  LMUVehicleTelemetry TelemInfo[104];
};

// The whole block: 332 + 1,300 + 126,832 + 196,356 = 324,820 bytes. The helpers below take it by
// reference, since passing it by value would copy all of that on each call.
struct LMUObjectOut {
  LMUGeneric Generic;
  LMUPathData Paths;
  LMUScoringData Scoring;
  LMUTelemetryData Telemetry;
};
#pragma pack(pop)

// Written out instead of taken from sizeof, so an edit that grows or shrinks a record fails an
// assertion below rather than quietly changing the expected size.
inline constexpr std::size_t kBlockSize = 324820;
// Keep it equal to the literal 104 in both array declarations: `carCount` and the checks of
// PlayerVehicleIdx rely on it to stay in bounds. It is signed, like the counts and indexes it is
// compared with.
inline constexpr int kMaxVehicles = 104;  // entries in VehScoringInfo and TelemInfo

// A fixed-width text field: the bytes before the first zero byte, all of them without one.
template <std::size_t N>
constexpr std::string_view trimBytes(const char (&field)[N]) noexcept {
  // Stops at N at the latest, so a full field gives its whole width: a 4-byte field holding `AB`,
  // a zero byte and `C` gives 2, and one holding `ABCD` gives 4. What follows the first zero byte
  // is left out, even when it is text.
  std::size_t n = 0;
  while (n < N && field[n] != '\0') ++n;
  // The view points into `field` and owns nothing, so it lasts only as long as the snapshot and
  // changes with it; copy it into a string to keep it.
  return {field, n};
}

// The cars of a snapshot are entries 0..carCount−1: `NumVehicles` capped at what the block
// holds, a negative count being no cars.
constexpr int carCount(const LMUObjectOut& snapshot) noexcept {
  // Capped at both ends: −1 gives 0, 37 gives 37 and 200 gives 104. A loop from 0 that stays below
  // the result is therefore inside both car arrays.
  const int n = snapshot.Scoring.ScoringInfo.NumVehicles;
  return n < 0 ? 0 : n > kMaxVehicles ? kMaxVehicles : n;
}
// The player's car: the index of the first car at or after `from` flagged as the player, or −1.
constexpr int findPlayer(const LMUObjectOut& snapshot, int from = 0) noexcept {
  // With 20 cars and the only flag on car 7, a `from` of 0 gives 7 and a `from` of 8 gives −1.
  // Calling again with the last result plus one finds a further flagged car.
  const int n = carCount(snapshot);
  // A negative `from` starts at 0 instead of reading before the array; one at or past the count
  // skips the loop.
  for (int j = from < 0 ? 0 : from; j < n; ++j)
    if (snapshot.Scoring.VehScoringInfo[j].IsPlayer) return j;
  // Test for −1 before using the result as an index; `telemetryOf` does not do it for the caller.
  return -1;
}

// The telemetry entry of scoring entry j. The game fills the two arrays separately and their
// orders can differ: entry j when the two carry the same `ID`, else the counted entry that
// carries j's ID, else entry j (a writer that leaves the telemetry's IDs unset).
constexpr int telemetryOf(const LMUObjectOut& snapshot, int j) noexcept {
  // `j` is used unchecked, so the caller must pass 0 to 103, such as a non-negative result of
  // `findPlayer`.
  const std::int32_t id = snapshot.Scoring.VehScoringInfo[j].ID;
  // Where the two orders agree, this one compare settles it without the walk below.
  if (snapshot.Telemetry.TelemInfo[j].ID == id) return j;
  const int n = carCount(snapshot);
  // Say scoring entry 2 has ID 15 and telemetry entry 2 has ID 9: the walk returns 5 if entry 5 is
  // the first to carry 15. Should an ID appear twice in the walk, the lower index wins.
  for (int k = 0; k < n; ++k)
    if (snapshot.Telemetry.TelemInfo[k].ID == id) return k;
  // No counted entry carries the ID. The result is still a valid index, but its entry may belong
  // to another car, so a caller that needs to be sure has to compare the IDs itself.
  return j;
}
// The player's telemetry entry: the one the telemetry names while it says the player has a car,
// else the flagged car's by `ID`; −1 when no car is flagged.
constexpr int playerTelemetry(const LMUObjectOut& snapshot) noexcept {
  // The scoring flag is the gate: with no flagged car the result is −1, even when the telemetry
  // itself names a player's entry.
  const int j = findPlayer(snapshot);
  if (j < 0) return -1;
  const LMUTelemetryData& tel = snapshot.Telemetry;
  // Needs no match by ID, so it works while the IDs are unset. The bound matters because the byte
  // reaches 255: with the flag set, 3 is returned as it is, while 200 falls through to the search
  // by ID.
  if (tel.PlayerHasVehicle && tel.PlayerVehicleIdx < kMaxVehicles) return tel.PlayerVehicleIdx;
  return telemetryOf(snapshot, j);
}

// Every offset of the declared layout, checked where it is declared.
static_assert(offsetof(LMUEvent, SME_ENTER) == 0);
// These assertions compare the declaration with fixed numbers at compile time and cost nothing at
// run time. They catch an edit here that moves a field; they cannot notice a game that lays its
// block out differently.
static_assert(offsetof(LMUEvent, SME_EXIT) == 4);
static_assert(offsetof(LMUEvent, SME_STARTUP) == 8);
static_assert(offsetof(LMUEvent, SME_SHUTDOWN) == 12);
static_assert(offsetof(LMUEvent, SME_LOAD) == 16);
static_assert(offsetof(LMUEvent, SME_UNLOAD) == 20);
static_assert(offsetof(LMUEvent, SME_START_SESSION) == 24);
static_assert(offsetof(LMUEvent, SME_END_SESSION) == 28);
static_assert(offsetof(LMUEvent, SME_ENTER_REALTIME) == 32);
static_assert(offsetof(LMUEvent, SME_EXIT_REALTIME) == 36);
static_assert(offsetof(LMUEvent, SME_UPDATE_SCORING) == 40);
static_assert(offsetof(LMUEvent, SME_UPDATE_TELEMETRY) == 44);
static_assert(offsetof(LMUEvent, SME_INIT_APPLICATION) == 48);
static_assert(offsetof(LMUEvent, SME_UNINIT_APPLICATION) == 52);
static_assert(offsetof(LMUEvent, SME_SET_ENVIRONMENT) == 56);
static_assert(offsetof(LMUEvent, SME_FFB) == 60);
// The size is asserted beside the offsets, because a field appended at the end, or padding there,
// would leave the offsets as they are.
static_assert(sizeof(LMUEvent) == 64);
static_assert(offsetof(LMUApplicationState, AppWindow) == 0);
static_assert(offsetof(LMUApplicationState, Width) == 8);
static_assert(offsetof(LMUApplicationState, Height) == 12);
static_assert(offsetof(LMUApplicationState, RefreshRate) == 16);
static_assert(offsetof(LMUApplicationState, Windowed) == 20);
static_assert(offsetof(LMUApplicationState, OptionsLocation) == 24);
static_assert(offsetof(LMUApplicationState, OptionsPage) == 25);
static_assert(offsetof(LMUApplicationState, Expansion) == 56);
// 260 is no multiple of 8, so where a 64-bit integer is aligned to 8, losing the packing would
// fail here (264) although the offsets of this record would still hold.
static_assert(sizeof(LMUApplicationState) == 260);
static_assert(offsetof(LMUGeneric, Events) == 0);
static_assert(offsetof(LMUGeneric, GameVersion) == 64);
static_assert(offsetof(LMUGeneric, FFBTorque) == 68);
static_assert(offsetof(LMUGeneric, AppInfo) == 72);
// 72 + 260 = 332, which is also where Paths starts in the whole block.
static_assert(sizeof(LMUGeneric) == 332);
static_assert(offsetof(LMUPathData, UserData) == 0);
static_assert(offsetof(LMUPathData, CustomVariables) == 260);
static_assert(offsetof(LMUPathData, StewardResults) == 520);
static_assert(offsetof(LMUPathData, PlayerProfile) == 780);
static_assert(offsetof(LMUPathData, PluginsFolder) == 1040);
static_assert(sizeof(LMUPathData) == 1300);
static_assert(offsetof(LMUVect3, X) == 0);
static_assert(offsetof(LMUVect3, Y) == 8);
static_assert(offsetof(LMUVect3, Z) == 16);
static_assert(sizeof(LMUVect3) == 24);
static_assert(offsetof(LMUScoringInfo, TrackName) == 0);
static_assert(offsetof(LMUScoringInfo, Session) == 64);
static_assert(offsetof(LMUScoringInfo, CurrentET) == 68);
static_assert(offsetof(LMUScoringInfo, EndET) == 76);
static_assert(offsetof(LMUScoringInfo, MaxLaps) == 84);
static_assert(offsetof(LMUScoringInfo, LapDist) == 88);
static_assert(offsetof(LMUScoringInfo, ResultsStreamPointer) == 96);
// Used again at the end to place NumVehicles in the whole block.
static_assert(offsetof(LMUScoringInfo, NumVehicles) == 104);
static_assert(offsetof(LMUScoringInfo, GamePhase) == 108);
static_assert(offsetof(LMUScoringInfo, YellowFlagState) == 109);
static_assert(offsetof(LMUScoringInfo, SectorFlag) == 110);
static_assert(offsetof(LMUScoringInfo, StartLight) == 113);
static_assert(offsetof(LMUScoringInfo, NumRedLights) == 114);
static_assert(offsetof(LMUScoringInfo, InRealtime) == 115);
static_assert(offsetof(LMUScoringInfo, PlayerName) == 116);
static_assert(offsetof(LMUScoringInfo, PlrFileName) == 148);
static_assert(offsetof(LMUScoringInfo, DarkCloud) == 212);
static_assert(offsetof(LMUScoringInfo, Raining) == 220);
static_assert(offsetof(LMUScoringInfo, AmbientTemp) == 228);
static_assert(offsetof(LMUScoringInfo, TrackTemp) == 236);
static_assert(offsetof(LMUScoringInfo, Wind) == 244);
static_assert(offsetof(LMUScoringInfo, MinPathWetness) == 268);
static_assert(offsetof(LMUScoringInfo, MaxPathWetness) == 276);
static_assert(offsetof(LMUScoringInfo, GameMode) == 284);
static_assert(offsetof(LMUScoringInfo, IsPasswordProtected) == 285);
static_assert(offsetof(LMUScoringInfo, ServerPort) == 286);
static_assert(offsetof(LMUScoringInfo, ServerPublicIP) == 288);
static_assert(offsetof(LMUScoringInfo, MaxPlayers) == 292);
static_assert(offsetof(LMUScoringInfo, ServerName) == 296);
static_assert(offsetof(LMUScoringInfo, StartET) == 328);
static_assert(offsetof(LMUScoringInfo, AvgPathWetness) == 332);
static_assert(offsetof(LMUScoringInfo, SessionTimeRemaining) == 340);
static_assert(offsetof(LMUScoringInfo, TimeOfDay) == 344);
static_assert(offsetof(LMUScoringInfo, IsFixedSetup) == 348);
static_assert(offsetof(LMUScoringInfo, TrackGripLevel) == 349);
static_assert(offsetof(LMUScoringInfo, CloudCoverage) == 350);
static_assert(offsetof(LMUScoringInfo, TrackLimitsStepsPerPenalty) == 351);
static_assert(offsetof(LMUScoringInfo, TrackLimitsStepsPerPoint) == 352);
static_assert(offsetof(LMUScoringInfo, Expansion) == 353);
static_assert(offsetof(LMUScoringInfo, VehiclePointer) == 540);
// 540 + 8 = 548, where ScoringStreamSz begins in LMUScoringData.
static_assert(sizeof(LMUScoringInfo) == 548);
static_assert(offsetof(LMUVehicleScoring, ID) == 0);
static_assert(offsetof(LMUVehicleScoring, DriverName) == 4);
static_assert(offsetof(LMUVehicleScoring, VehicleName) == 36);
static_assert(offsetof(LMUVehicleScoring, TotalLaps) == 100);
static_assert(offsetof(LMUVehicleScoring, Sector) == 102);
static_assert(offsetof(LMUVehicleScoring, FinishStatus) == 103);
static_assert(offsetof(LMUVehicleScoring, LapDist) == 104);
static_assert(offsetof(LMUVehicleScoring, PathLateral) == 112);
static_assert(offsetof(LMUVehicleScoring, TrackEdge) == 120);
static_assert(offsetof(LMUVehicleScoring, BestSector1) == 128);
static_assert(offsetof(LMUVehicleScoring, BestSector2) == 136);
static_assert(offsetof(LMUVehicleScoring, BestLapTime) == 144);
static_assert(offsetof(LMUVehicleScoring, LastSector1) == 152);
static_assert(offsetof(LMUVehicleScoring, LastSector2) == 160);
static_assert(offsetof(LMUVehicleScoring, LastLapTime) == 168);
static_assert(offsetof(LMUVehicleScoring, CurSector1) == 176);
static_assert(offsetof(LMUVehicleScoring, CurSector2) == 184);
static_assert(offsetof(LMUVehicleScoring, NumPitstops) == 192);
static_assert(offsetof(LMUVehicleScoring, NumPenalties) == 194);
static_assert(offsetof(LMUVehicleScoring, IsPlayer) == 196);
static_assert(offsetof(LMUVehicleScoring, Control) == 197);
static_assert(offsetof(LMUVehicleScoring, InPits) == 198);
static_assert(offsetof(LMUVehicleScoring, Place) == 199);
static_assert(offsetof(LMUVehicleScoring, VehicleClass) == 200);
static_assert(offsetof(LMUVehicleScoring, TimeBehindNext) == 232);
static_assert(offsetof(LMUVehicleScoring, LapsBehindNext) == 240);
static_assert(offsetof(LMUVehicleScoring, TimeBehindLeader) == 244);
static_assert(offsetof(LMUVehicleScoring, LapsBehindLeader) == 252);
static_assert(offsetof(LMUVehicleScoring, LapStartET) == 256);
static_assert(offsetof(LMUVehicleScoring, Pos) == 264);
static_assert(offsetof(LMUVehicleScoring, LocalVel) == 288);
static_assert(offsetof(LMUVehicleScoring, LocalAccel) == 312);
static_assert(offsetof(LMUVehicleScoring, Ori) == 336);
static_assert(offsetof(LMUVehicleScoring, LocalRot) == 408);
static_assert(offsetof(LMUVehicleScoring, LocalRotAccel) == 432);
static_assert(offsetof(LMUVehicleScoring, HeadlightsState) == 456);
static_assert(offsetof(LMUVehicleScoring, PitState) == 457);
static_assert(offsetof(LMUVehicleScoring, ServerScored) == 458);
static_assert(offsetof(LMUVehicleScoring, IndividualPhase) == 459);
static_assert(offsetof(LMUVehicleScoring, Qualification) == 460);
static_assert(offsetof(LMUVehicleScoring, TimeIntoLap) == 464);
static_assert(offsetof(LMUVehicleScoring, EstimatedLapTime) == 472);
static_assert(offsetof(LMUVehicleScoring, PitGroup) == 480);
static_assert(offsetof(LMUVehicleScoring, Flag) == 504);
static_assert(offsetof(LMUVehicleScoring, UnderYellow) == 505);
static_assert(offsetof(LMUVehicleScoring, CountLapFlag) == 506);
static_assert(offsetof(LMUVehicleScoring, InGarageStall) == 507);
static_assert(offsetof(LMUVehicleScoring, UpgradePack) == 508);
static_assert(offsetof(LMUVehicleScoring, PitLapDist) == 524);
static_assert(offsetof(LMUVehicleScoring, BestLapSector1) == 528);
static_assert(offsetof(LMUVehicleScoring, BestLapSector2) == 532);
static_assert(offsetof(LMUVehicleScoring, SteamID) == 536);
static_assert(offsetof(LMUVehicleScoring, VehFilename) == 544);
static_assert(offsetof(LMUVehicleScoring, AttackMode) == 576);
static_assert(offsetof(LMUVehicleScoring, FuelFraction) == 578);
static_assert(offsetof(LMUVehicleScoring, DRSState) == 579);
static_assert(offsetof(LMUVehicleScoring, Expansion) == 580);
static_assert(sizeof(LMUVehicleScoring) == 584);
static_assert(offsetof(LMUScoringData, ScoringInfo) == 0);
static_assert(offsetof(LMUScoringData, ScoringStreamSz) == 548);
static_assert(offsetof(LMUScoringData, VehScoringInfo) == 560);
// 560 + 104 × 584 = 61,296, so this offset also checks the length of the car array before it.
static_assert(offsetof(LMUScoringData, ScoringStream) == 61296);
// 61,296 + 65,536 = 126,832: the stream comes last, so only the size can check its length.
static_assert(sizeof(LMUScoringData) == 126832);
static_assert(offsetof(LMUWheel, SuspensionDeflection) == 0);
static_assert(offsetof(LMUWheel, RideHeight) == 8);
static_assert(offsetof(LMUWheel, SuspForce) == 16);
static_assert(offsetof(LMUWheel, BrakeTemp) == 24);
static_assert(offsetof(LMUWheel, BrakePressure) == 32);
static_assert(offsetof(LMUWheel, Rotation) == 40);
static_assert(offsetof(LMUWheel, LateralPatchVel) == 48);
static_assert(offsetof(LMUWheel, LongitudinalPatchVel) == 56);
static_assert(offsetof(LMUWheel, LateralGroundVel) == 64);
static_assert(offsetof(LMUWheel, LongitudinalGroundVel) == 72);
static_assert(offsetof(LMUWheel, Camber) == 80);
static_assert(offsetof(LMUWheel, LateralForce) == 88);
static_assert(offsetof(LMUWheel, LongitudinalForce) == 96);
static_assert(offsetof(LMUWheel, TireLoad) == 104);
static_assert(offsetof(LMUWheel, GripFract) == 112);
static_assert(offsetof(LMUWheel, Pressure) == 120);
static_assert(offsetof(LMUWheel, Temperature) == 128);
static_assert(offsetof(LMUWheel, Wear) == 152);
static_assert(offsetof(LMUWheel, TerrainName) == 160);
static_assert(offsetof(LMUWheel, SurfaceType) == 176);
static_assert(offsetof(LMUWheel, Flat) == 177);
static_assert(offsetof(LMUWheel, Detached) == 178);
static_assert(offsetof(LMUWheel, StaticUndeflectedRadius) == 179);
static_assert(offsetof(LMUWheel, VerticalTireDeflection) == 180);
static_assert(offsetof(LMUWheel, WheelYLocation) == 188);
static_assert(offsetof(LMUWheel, Toe) == 196);
static_assert(offsetof(LMUWheel, TireCarcassTemperature) == 204);
static_assert(offsetof(LMUWheel, TireInnerLayerTemp) == 212);
static_assert(offsetof(LMUWheel, OptimalTemp) == 236);
static_assert(offsetof(LMUWheel, CompoundIndex) == 240);
static_assert(offsetof(LMUWheel, CompoundType) == 241);
static_assert(offsetof(LMUWheel, Expansion) == 242);
static_assert(sizeof(LMUWheel) == 260);
static_assert(offsetof(LMUVehicleTelemetry, ID) == 0);
static_assert(offsetof(LMUVehicleTelemetry, DeltaTime) == 4);
static_assert(offsetof(LMUVehicleTelemetry, ElapsedTime) == 12);
static_assert(offsetof(LMUVehicleTelemetry, LapNumber) == 20);
static_assert(offsetof(LMUVehicleTelemetry, LapStartET) == 24);
static_assert(offsetof(LMUVehicleTelemetry, VehicleName) == 32);
static_assert(offsetof(LMUVehicleTelemetry, TrackName) == 96);
static_assert(offsetof(LMUVehicleTelemetry, Pos) == 160);
static_assert(offsetof(LMUVehicleTelemetry, LocalVel) == 184);
static_assert(offsetof(LMUVehicleTelemetry, LocalAccel) == 208);
static_assert(offsetof(LMUVehicleTelemetry, Ori) == 232);
static_assert(offsetof(LMUVehicleTelemetry, LocalRot) == 304);
static_assert(offsetof(LMUVehicleTelemetry, LocalRotAccel) == 328);
static_assert(offsetof(LMUVehicleTelemetry, Gear) == 352);
static_assert(offsetof(LMUVehicleTelemetry, EngineRPM) == 356);
static_assert(offsetof(LMUVehicleTelemetry, EngineWaterTemp) == 364);
static_assert(offsetof(LMUVehicleTelemetry, EngineOilTemp) == 372);
static_assert(offsetof(LMUVehicleTelemetry, ClutchRPM) == 380);
static_assert(offsetof(LMUVehicleTelemetry, UnfilteredThrottle) == 388);
static_assert(offsetof(LMUVehicleTelemetry, UnfilteredBrake) == 396);
static_assert(offsetof(LMUVehicleTelemetry, UnfilteredSteering) == 404);
static_assert(offsetof(LMUVehicleTelemetry, UnfilteredClutch) == 412);
static_assert(offsetof(LMUVehicleTelemetry, FilteredThrottle) == 420);
static_assert(offsetof(LMUVehicleTelemetry, FilteredBrake) == 428);
static_assert(offsetof(LMUVehicleTelemetry, FilteredSteering) == 436);
static_assert(offsetof(LMUVehicleTelemetry, FilteredClutch) == 444);
static_assert(offsetof(LMUVehicleTelemetry, SteeringShaftTorque) == 452);
static_assert(offsetof(LMUVehicleTelemetry, Front3rdDeflection) == 460);
static_assert(offsetof(LMUVehicleTelemetry, Rear3rdDeflection) == 468);
static_assert(offsetof(LMUVehicleTelemetry, FrontWingHeight) == 476);
static_assert(offsetof(LMUVehicleTelemetry, FrontRideHeight) == 484);
static_assert(offsetof(LMUVehicleTelemetry, RearRideHeight) == 492);
static_assert(offsetof(LMUVehicleTelemetry, Drag) == 500);
static_assert(offsetof(LMUVehicleTelemetry, FrontDownforce) == 508);
static_assert(offsetof(LMUVehicleTelemetry, RearDownforce) == 516);
static_assert(offsetof(LMUVehicleTelemetry, Fuel) == 524);
static_assert(offsetof(LMUVehicleTelemetry, EngineMaxRPM) == 532);
static_assert(offsetof(LMUVehicleTelemetry, ScheduledStops) == 540);
static_assert(offsetof(LMUVehicleTelemetry, Overheating) == 541);
static_assert(offsetof(LMUVehicleTelemetry, DetachedParts) == 542);
static_assert(offsetof(LMUVehicleTelemetry, Headlights) == 543);
static_assert(offsetof(LMUVehicleTelemetry, DentSeverity) == 544);
static_assert(offsetof(LMUVehicleTelemetry, LastImpactET) == 552);
static_assert(offsetof(LMUVehicleTelemetry, LastImpactMagnitude) == 560);
static_assert(offsetof(LMUVehicleTelemetry, LastImpactPos) == 568);
static_assert(offsetof(LMUVehicleTelemetry, EngineTorque) == 592);
static_assert(offsetof(LMUVehicleTelemetry, CurrentSector) == 600);
static_assert(offsetof(LMUVehicleTelemetry, SpeedLimiter) == 604);
static_assert(offsetof(LMUVehicleTelemetry, MaxGears) == 605);
static_assert(offsetof(LMUVehicleTelemetry, FrontTireCompoundIndex) == 606);
static_assert(offsetof(LMUVehicleTelemetry, RearTireCompoundIndex) == 607);
static_assert(offsetof(LMUVehicleTelemetry, FuelCapacity) == 608);
static_assert(offsetof(LMUVehicleTelemetry, FrontFlapActivated) == 616);
static_assert(offsetof(LMUVehicleTelemetry, RearFlapActivated) == 617);
static_assert(offsetof(LMUVehicleTelemetry, RearFlapLegalStatus) == 618);
static_assert(offsetof(LMUVehicleTelemetry, IgnitionStarter) == 619);
static_assert(offsetof(LMUVehicleTelemetry, FrontTireCompoundName) == 620);
static_assert(offsetof(LMUVehicleTelemetry, RearTireCompoundName) == 638);
static_assert(offsetof(LMUVehicleTelemetry, SpeedLimiterAvailable) == 656);
static_assert(offsetof(LMUVehicleTelemetry, AntiStallActivated) == 657);
static_assert(offsetof(LMUVehicleTelemetry, Unused) == 658);
static_assert(offsetof(LMUVehicleTelemetry, VisualSteeringWheelRange) == 660);
static_assert(offsetof(LMUVehicleTelemetry, RearBrakeBias) == 664);
static_assert(offsetof(LMUVehicleTelemetry, TurboBoostPressure) == 672);
static_assert(offsetof(LMUVehicleTelemetry, PhysicsToGraphicsOffset) == 680);
static_assert(offsetof(LMUVehicleTelemetry, PhysicalSteeringWheelRange) == 692);
static_assert(offsetof(LMUVehicleTelemetry, DeltaBest) == 696);
static_assert(offsetof(LMUVehicleTelemetry, BatteryChargeFraction) == 704);
static_assert(offsetof(LMUVehicleTelemetry, ElectricBoostMotorTorque) == 712);
static_assert(offsetof(LMUVehicleTelemetry, ElectricBoostMotorRPM) == 720);
static_assert(offsetof(LMUVehicleTelemetry, ElectricBoostMotorTemp) == 728);
static_assert(offsetof(LMUVehicleTelemetry, ElectricBoostWaterTemp) == 736);
static_assert(offsetof(LMUVehicleTelemetry, ElectricBoostMotorState) == 744);
static_assert(offsetof(LMUVehicleTelemetry, LapInvalidated) == 745);
static_assert(offsetof(LMUVehicleTelemetry, ABSActive) == 746);
static_assert(offsetof(LMUVehicleTelemetry, TCActive) == 747);
static_assert(offsetof(LMUVehicleTelemetry, SpeedLimiterActive) == 748);
static_assert(offsetof(LMUVehicleTelemetry, WiperState) == 749);
static_assert(offsetof(LMUVehicleTelemetry, TC) == 750);
static_assert(offsetof(LMUVehicleTelemetry, TCMax) == 751);
static_assert(offsetof(LMUVehicleTelemetry, TCSlip) == 752);
static_assert(offsetof(LMUVehicleTelemetry, TCSlipMax) == 753);
static_assert(offsetof(LMUVehicleTelemetry, TCCut) == 754);
static_assert(offsetof(LMUVehicleTelemetry, TCCutMax) == 755);
static_assert(offsetof(LMUVehicleTelemetry, ABS) == 756);
static_assert(offsetof(LMUVehicleTelemetry, ABSMax) == 757);
static_assert(offsetof(LMUVehicleTelemetry, MotorMap) == 758);
static_assert(offsetof(LMUVehicleTelemetry, MotorMapMax) == 759);
static_assert(offsetof(LMUVehicleTelemetry, Migration) == 760);
static_assert(offsetof(LMUVehicleTelemetry, MigrationMax) == 761);
static_assert(offsetof(LMUVehicleTelemetry, FrontAntiSway) == 762);
static_assert(offsetof(LMUVehicleTelemetry, FrontAntiSwayMax) == 763);
static_assert(offsetof(LMUVehicleTelemetry, RearAntiSway) == 764);
static_assert(offsetof(LMUVehicleTelemetry, RearAntiSwayMax) == 765);
static_assert(offsetof(LMUVehicleTelemetry, LiftAndCoastProgress) == 766);
static_assert(offsetof(LMUVehicleTelemetry, TrackLimitsSteps) == 767);
static_assert(offsetof(LMUVehicleTelemetry, Regen) == 768);
static_assert(offsetof(LMUVehicleTelemetry, SoC) == 772);
static_assert(offsetof(LMUVehicleTelemetry, VirtualEnergy) == 776);
static_assert(offsetof(LMUVehicleTelemetry, TimeGapCarAhead) == 780);
static_assert(offsetof(LMUVehicleTelemetry, TimeGapCarBehind) == 784);
static_assert(offsetof(LMUVehicleTelemetry, TimeGapPlaceAhead) == 788);
static_assert(offsetof(LMUVehicleTelemetry, TimeGapPlaceBehind) == 792);
static_assert(offsetof(LMUVehicleTelemetry, VehicleModel) == 796);
static_assert(offsetof(LMUVehicleTelemetry, VehicleClass) == 826);
static_assert(offsetof(LMUVehicleTelemetry, VehicleChampionship) == 827);
static_assert(offsetof(LMUVehicleTelemetry, Expansion) == 828);
// 828 + 20 = 848, after which four wheels of 260 bytes reach the 1,888 asserted next.
static_assert(offsetof(LMUVehicleTelemetry, Wheels) == 848);
static_assert(sizeof(LMUVehicleTelemetry) == 1888);
static_assert(offsetof(LMUTelemetryData, ActiveVehicles) == 0);
static_assert(offsetof(LMUTelemetryData, PlayerVehicleIdx) == 1);
static_assert(offsetof(LMUTelemetryData, PlayerHasVehicle) == 2);
static_assert(offsetof(LMUTelemetryData, Pad) == 3);
static_assert(offsetof(LMUTelemetryData, TelemInfo) == 4);
// 4 + 104 × 1,888 = 196,356. A changed number of entries fails here, since the offset of TelemInfo
// does not depend on its length.
static_assert(sizeof(LMUTelemetryData) == 196356);
static_assert(offsetof(LMUObjectOut, Generic) == 0);
static_assert(offsetof(LMUObjectOut, Paths) == 332);
// 332 + 1,300 = 1,632; Telemetry then follows at 1,632 + 126,832 = 128,464.
static_assert(offsetof(LMUObjectOut, Scoring) == 1632);
static_assert(offsetof(LMUObjectOut, Telemetry) == 128464);
static_assert(sizeof(LMUObjectOut) == 324820);
// Ties the constant to the record, so kBlockSize cannot drift from the number of bytes a copy of
// LMUObjectOut covers.
static_assert(sizeof(LMUObjectOut) == kBlockSize);
// Adds up the levels of nesting: 1,632 + 0 + 104 = 1,736 bytes from the start of the block, a
// position that can be looked up directly in its raw bytes.
static_assert(offsetof(LMUObjectOut, Scoring) + offsetof(LMUScoringData, ScoringInfo) +
                  offsetof(LMUScoringInfo, NumVehicles) == 1736);
// 1,632 + 560 + 196 = 2,388 for car 0. Each further car adds 584, so the flag of car 1 is at
// 2,972.
static_assert(offsetof(LMUObjectOut, Scoring) + offsetof(LMUScoringData, VehScoringInfo) +
                  offsetof(LMUVehicleScoring, IsPlayer) == 2388);

}  // namespace kov::game
