/*
 * Turns one snapshot of the game's block into the race-state record, and that record into a JSON
 * message. BuildRaceState fills the session and the cars through the field tables, whose lambdas
 * call the label and number helpers here. The best-sector stores and the colours follow, since
 * both read the cars' display times, and the player and the qualifying clock come last.
 */
#include "race/race_state.hpp"

#include <cmath>

#include "core/json.hpp"
#include "race/sectors.hpp"

namespace kov::race {

using namespace json::literals;

std::string_view carNumber(std::string_view name) {
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // Comparing i + 1 with the size keeps name[i + 1] in range and avoids unsigned wrap on an empty
  // name. "GT ##51" gives "51", as the first '#' has no digit after it. The result is a view into
  // the caller's text.
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    if (name[i] != '#' || !isDigit(name[i + 1])) continue;
    std::size_t end = i + 1;
    while (end < name.size() && isDigit(name[end])) ++end;
    return name.substr(i + 1, end - i - 1);
  }
  return {};
}

std::string_view gamePhaseLabel(std::uint8_t phase) {
  // The game's own numbering: 0 before the session, 4 the start lights, 5 racing under green.
  static constexpr std::string_view kLabels[] = {
      "Before Session", "Reconnaissance",     "Grid Walkthrough", "Formation Lap", "Starting Lights",
      "Green Flag",     "Full Course Yellow", "Session Stopped",  "Session Over",  "Paused"};
  return phase < std::size(kLabels) ? kLabels[phase] : "Unknown";
}

std::string_view pitStateLabel(std::uint8_t state) {
  switch (state) {
    case 1: return "Pit Request";
    case 2: return "Entering Pit";
    case 3: return "In Pit";
    case 4: return "Exiting Pit";
    default: return {};
  }
}

std::string_view finishStatusLabel(std::int8_t status) {
  switch (status) {
    case 1: return "Finished";
    case 2: return "DNF";
    case 3: return "DQ";
    default: return {};
  }
}

std::string_view tireCompoundLabel(std::uint8_t compound) {
  switch (compound) {
    case 0: return "Soft";
    case 1: return "Medium";
    case 2: return "Hard";
    case 3: return "Wet";
    default: return "Unknown";
  }
}

double speedKmh(const game::LMUVect3& v) { return 3.6 * std::sqrt(v.X * v.X + v.Y * v.Y + v.Z * v.Z); }

double minTireTread(const game::LMUVehicleTelemetry& t) {
  double tread = 1.0;
  for (const game::LMUWheel& wheel : t.Wheels) {
    if (tread > wheel.Wear) tread = wheel.Wear;  // a NaN wear changes nothing
  }
  return tread;
}

RaceState BuildRaceState(const game::LMUObjectOut& snapshot, SectorBests& bests, const core::QualClock& qual) {
  const game::LMUScoringData& scoring = snapshot.Scoring;
  const game::LMUTelemetryData& telemetry = snapshot.Telemetry;
  const int n = carCount(snapshot);

  RaceState state;
  json::fill(state.session, SessionSource{scoring.ScoringInfo, n});
  state.vehicles.resize(static_cast<std::size_t>(n));
  for (int j = 0; j < n; ++j) {
    const game::LMUVehicleScoring& s = scoring.VehScoringInfo[j];
    const SectorTimes shown = displaySectors(s.CurSector1, s.CurSector2, s.LastSector1, s.LastSector2, s.LastLapTime);
    // Telemetry is found through telemetryOf, so its index may differ from the scoring index j.
    json::fill(state.vehicles[j], CarSource{s, telemetry.TelemInfo[game::telemetryOf(snapshot, j)], shown});
  }

  // Bests first, colours second: a time that has just become the best then compares equal to the
  // store and turns purple.
  updateBests(state.vehicles, bests);
  colourSectors(state, bests);

  if (const int j = findPlayer(snapshot); j >= 0) {
    const game::LMUVehicleTelemetry& t = telemetry.TelemInfo[game::playerTelemetry(snapshot)];
    // The sector times stay empty here because the player's table reads none of them.
    json::fill(state.player.emplace(), CarSource{scoring.VehScoringInfo[j], t, {}});
  }

  if (!qual.name.empty() && qual.remaining > 0) {
    state.qualSessionName = qual.name;
    state.qualSessionRemaining = qual.remaining;
    // Replaces the value the session fill took from scoring, so it has to run after that fill.
    state.session.sessionTimeRemaining = qual.remaining;
  }
  return state;
}

Result<std::string> stateMessage(const RaceState& state) {
  std::string out;
  // A size estimate that spares reallocations: 20 cars reserve 22512 bytes. A longer message still
  // fits, as the string grows.
  out.reserve(512 + state.vehicles.size() * 1100);
  json::Writer w(out);
  w.beginObject().key("data"_key);
  json::writeRecord(w, state);
  w.member("type"_key, "state"_text).endObject();
  if (w.failed()) return Error{w.errorText()};
  return out;
}

}  // namespace kov::race
