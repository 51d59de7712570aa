#pragma once
// The small per-tick record of the driver's own car (pedals, gear, engine, speed, tyre slip,
// pit limiter) sent as `hud_telemetry`. Stateless.
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "core/json_fields.hpp"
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

// The player's telemetry entry with its speed and slip worked out once.
struct HudSource {
  const game::LMUVehicleTelemetry& t;
  double speedKmh;
  TyreSlip slip;
};

// The members in wire order, each with where the fill takes it from (core/json_fields.hpp).
inline constexpr auto kHUDTelemetryFields = std::tuple{
    json::field<"present">(&HUDTelemetry::present, [](const HudSource&) { return true; }),
    json::field<"throttle">(&HUDTelemetry::throttle, [](const HudSource& h) { return h.t.UnfilteredThrottle; }),
    json::field<"brake">(&HUDTelemetry::brake, [](const HudSource& h) { return h.t.UnfilteredBrake; }),
    json::field<"gear">(&HUDTelemetry::gear, [](const HudSource& h) { return h.t.Gear; }),
    json::field<"rpm">(&HUDTelemetry::rpm, [](const HudSource& h) { return h.t.EngineRPM; }),
    json::field<"maxRpm">(&HUDTelemetry::maxRpm, [](const HudSource& h) { return h.t.EngineMaxRPM; }),
    json::field<"speedKmh">(&HUDTelemetry::speedKmh, [](const HudSource& h) { return h.speedKmh; }),
    json::field<"brakeLock">(&HUDTelemetry::brakeLock, [](const HudSource& h) { return h.slip.brakeLock; }),
    json::field<"wheelSpin">(&HUDTelemetry::wheelSpin, [](const HudSource& h) { return h.slip.wheelSpin; }),
    json::field<"pitLimiter">(&HUDTelemetry::pitLimiter, [](const HudSource& h) { return h.t.SpeedLimiter != 0; }),
};
constexpr const auto& fieldsOf(const HUDTelemetry*) { return kHUDTelemetryFields; }

// The player's car (the first scoring entry flagged as the player, with the telemetry entry the
// telemetry names as the player's); the all-zero record when there is none.
HUDTelemetry BuildHUDTelemetry(const game::LMUObjectOut& snapshot);

// The `hud_telemetry` message; an error for a non-finite number.
Result<std::string> hudTelemetryMessage(const HUDTelemetry& hud);

}  // namespace kov::race
