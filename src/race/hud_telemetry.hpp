#pragma once
// The small per-tick record of the driver's own car (pedals, gear, engine, speed, tyre slip,
// pit limiter) sent as `hud_telemetry`. Stateless.
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "game/lmu_layout.hpp"

namespace kov::race {

struct HUDTelemetry {
  bool present = false;
  double throttle = 0;
  double brake = 0;
  std::int64_t gear = 0;
  double rpm = 0;
  double maxRpm = 0;
  double speedKmh = 0;
  bool brakeLock = false;
  bool wheelSpin = false;
  bool pitLimiter = false;
};

struct TyreSlip {
  bool brakeLock = false;  // any wheel turning well below road speed under braking
  bool wheelSpin = false;  // a rear wheel turning well above road speed under power
};

TyreSlip detectTyreSlip(const game::LMUVehicleTelemetry& telemetry, double speedKmh);

// The player's car (the first scoring entry flagged as the player, with the telemetry entry at
// the same index); the all-zero record when there is none.
HUDTelemetry BuildHUDTelemetry(const game::LMUObjectOut& snapshot);

// The `hud_telemetry` message; an error for a non-finite number.
Result<std::string> hudTelemetryMessage(const HUDTelemetry& hud);

}  // namespace kov::race
