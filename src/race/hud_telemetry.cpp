/*
 * Reduces a game snapshot to the player's HUD record and serialises it. Speed and slip are
 * computed once, then json::fill copies them with the raw telemetry into the record.
 */
#include "race/hud_telemetry.hpp"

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
    // Dividing by 100 gives metres, so 33 becomes 0.33.
    double r = t.Wheels[w].StaticUndeflectedRadius / 100.0;
    if (r < kSmallestRadius) r = kDefaultRadius;
    const double u = std::fabs(t.Wheels[w].Rotation) * r;
    // At 72 km/h v is 20 m/s: under braking, a wheel below 14 m/s counts as locked.
    if (t.UnfilteredBrake > kBrakePedal && v > kLeastLockSpeed && u < kLockRatio * v) slip.brakeLock = true;
    // At the same speed a rear wheel must exceed 24 m/s; at standstill the margin still demands
    // more than 1 m/s.
    if (w >= 2 && t.UnfilteredThrottle > kThrottlePedal && u > kSpinRatio * v + kSpinMargin) slip.wheelSpin = true;
  }
  return slip;
}

HUDTelemetry BuildHUDTelemetry(const game::LMUObjectOut& snapshot) {
  HUDTelemetry hud;
  // With no player the record keeps its defaults, present staying false.
  if (const int j = game::playerTelemetry(snapshot); j >= 0) {
    const game::LMUVehicleTelemetry& t = snapshot.Telemetry.TelemInfo[j];
    const double speed = speedKmh(t.LocalVel);
    json::fill(hud, HudSource{t, speed, detectTyreSlip(t, speed)});
  }
  return hud;
}

Result<std::string> hudTelemetryMessage(const HUDTelemetry& hud) {
  std::string out;
  out.reserve(256);
  json::Writer w(out);
  w.beginObject().key("data"_key);
  json::writeRecord(w, hud);
  w.member("type"_key, "hud_telemetry"_text).endObject();
  // Failure is checked once, after all writes, and the partial text is dropped.
  if (w.failed()) return Error{w.errorText()};
  return out;
}

}  // namespace kov::race
