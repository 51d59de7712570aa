/*
 * Builds one synthetic block in the game's own layout and shares it read-only with the benchmarks.
 * The first call to grid() allocates the block and has fillGrid() fill it; later calls return the
 * same object. Values come from constants and the car's index, with no randomness, so each run
 * copies and serialises the same data.
 */
#pragma once
// The benchmarks' game block: a full grid in mid-session.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "game/lmu_layout.hpp"

namespace kov::bench {

template <std::size_t N>
void setText(char (&field)[N], std::string_view text) {
  // Clearing first leaves zeros after a short text; one of N bytes or more is cut to N and has no
  // terminating zero.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// A full grid in mid-session: every car with names, times and a moving speed.
inline void fillGrid(game::LMUObjectOut& b) {
  game::LMUScoringInfo& si = b.Scoring.ScoringInfo;
  setText(si.TrackName, "Autodromo Internazionale Enzo e Dino Ferrari");
  si.Session = 5;
  si.CurrentET = 812.4567;
  si.EndET = 1800;
  si.LapDist = 4909.276;
  si.NumVehicles = game::kMaxVehicles;
  si.GamePhase = 5;  // green flag
  si.SessionTimeRemaining = 987.54f;
  si.AmbientTemp = 22.4;
  si.TrackTemp = 31.87;
  si.TimeOfDay = 0.61f;
  for (int j = 0; j < game::kMaxVehicles; ++j) {
    game::LMUVehicleScoring& s = b.Scoring.VehScoringInfo[j];
    game::LMUVehicleTelemetry& t = b.Telemetry.TelemInfo[j];
    s.ID = t.ID = j + 10;  // as the game writes both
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
    // Marks exactly one car as the player: index 17, which has ID 27, place 18 and, being odd, the
    // LMGT3 texts.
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

inline const game::LMUObjectOut& grid() {
  // A static local is initialised once even if threads race to the first call, and the block is
  // never freed, so references stay valid until the process ends.
  static auto* b = [] {
    auto* p = new game::LMUObjectOut{};
    fillGrid(*p);
    return p;
  }();
  return *b;
}

}  // namespace kov::bench
