#include "race/hud_telemetry.hpp"

#include <algorithm>
#include <cmath>

#include "core/json.hpp"
#include "race/race_state.hpp"

namespace kov::race {

using namespace json::literals;
namespace {

constexpr double kSmallestRadius = 0.1;   // m; a smaller radius from the game is not trusted
constexpr double kDefaultRadius = 0.33;   // m, used instead
constexpr double kBrakePedal = 0.15;
constexpr double kLeastLockSpeed = 3.0;   // m/s
constexpr double kLockRatio = 0.7;
constexpr double kThrottlePedal = 0.3;
constexpr double kSpinRatio = 1.15;
constexpr double kSpinMargin = 1.0;       // m/s

}  // namespace

TyreSlip detectTyreSlip(const game::LMUVehicleTelemetry& t, double speedKmh) {
  const double v = speedKmh / 3.6;
  TyreSlip slip;
  for (int w = 0; w < 4; ++w) {
    double r = t.Wheels[w].StaticUndeflectedRadius / 100.0;
    if (r < kSmallestRadius) r = kDefaultRadius;
    const double u = std::fabs(t.Wheels[w].Rotation) * r;
    if (t.UnfilteredBrake > kBrakePedal && v > kLeastLockSpeed && u < kLockRatio * v) slip.brakeLock = true;
    if (w >= 2 && t.UnfilteredThrottle > kThrottlePedal && u > kSpinRatio * v + kSpinMargin) slip.wheelSpin = true;
  }
  return slip;
}

HUDTelemetry BuildHUDTelemetry(const game::LMUObjectOut& snapshot) {
  const int n = std::min(int{snapshot.Scoring.ScoringInfo.NumVehicles}, game::kMaxVehicles);
  for (int j = 0; j < n; ++j) {
    if (!snapshot.Scoring.VehScoringInfo[j].IsPlayer) continue;
    const game::LMUVehicleTelemetry& t = snapshot.Telemetry.TelemInfo[j];
    HUDTelemetry hud;
    hud.present = true;
    hud.throttle = t.UnfilteredThrottle;
    hud.brake = t.UnfilteredBrake;
    hud.gear = t.Gear;
    hud.rpm = t.EngineRPM;
    hud.maxRpm = t.EngineMaxRPM;
    hud.speedKmh = speedKmh(t.LocalVel);
    TyreSlip slip = detectTyreSlip(t, hud.speedKmh);
    hud.brakeLock = slip.brakeLock;
    hud.wheelSpin = slip.wheelSpin;
    hud.pitLimiter = t.SpeedLimiter != 0;
    return hud;
  }
  return {};
}

Result<std::string> hudTelemetryMessage(const HUDTelemetry& hud) {
  std::string out;
  out.reserve(256);
  json::Writer w(out);
  w.beginObject().key("data"_key).beginObject()
      .member("present"_key, hud.present)
      .member("throttle"_key, hud.throttle)
      .member("brake"_key, hud.brake)
      .member("gear"_key, hud.gear)
      .member("rpm"_key, hud.rpm)
      .member("maxRpm"_key, hud.maxRpm)
      .member("speedKmh"_key, hud.speedKmh)
      .member("brakeLock"_key, hud.brakeLock)
      .member("wheelSpin"_key, hud.wheelSpin)
      .member("pitLimiter"_key, hud.pitLimiter)
      .endObject()
      .member("type"_key, "hud_telemetry"_text)
      .endObject();
  if (w.failed()) return Error{w.errorText()};
  return out;
}

}  // namespace kov::race
