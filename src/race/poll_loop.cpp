#include "race/poll_loop.hpp"

#include "base/clock.hpp"
#include "core/json.hpp"
#include "base/log.hpp"
#include "race/hud_telemetry.hpp"

namespace kov::race {

using namespace json::literals;
namespace {

constexpr std::int64_t kRelayStateHoldNs = 3'000'000'000;
const std::size_t kHudSlot = core::MessageCounts::slotOfType("hud_telemetry");
const core::SkipMask kHudBit = core::SkipMask{1} << kHudSlot;

}  // namespace

PollLoop::PollLoop(core::Hub& hub, const core::RelayClock& relayClock, std::string shmName)
    : hub_(hub), relayClock_(relayClock), reader_(std::move(shmName)) {}

void PollLoop::openOnce() {
  Result<void> opened = reader_.Open();
  noteOpen(opened);
  if (!opened && !reader_.Refused())
    log::line("sm: not available: " + opened.error().text + "; " + std::string(game::kBlockMissingHint));
}

// A block that refuses us is said once per refusal, at the first open or a retry: it is the
// driver's to fix and nothing mends it by waiting.
void PollLoop::noteOpen(const Result<void>& opened) {
  if (opened) {
    watch_.opened(reader_.Size(), clock::unixNanos());
    refusalLogged_ = false;
    return;
  }
  const bool refused = reader_.Refused();
  watch_.failed(opened.error().text, refused);
  if (refused && !refusalLogged_) log::line("sm: not available: " + opened.error().text);
  refusalLogged_ = refused;
}

void PollLoop::start(net::NetworkThread& network) {
  openOnce();
  nextRetry_ = Clock::now();
  network.every(kPeriod, [this](Clock::time_point now) { return tick(now); });
  hub_.onJoin([&network](core::SkipMask skip) {
    if (!(skip & kHudBit)) network.sooner();
  });
}

unsigned PollLoop::tick(Clock::time_point now) {
  if (reader_.IsConnected()) {
    if (now >= nextRefresh_) {
      nextRefresh_ = now + kRefresh;
      refresh();
    }
    const bool hudTaken = hub_.taken(kHudSlot);
    if (!hudTaken) updates_ += kStateEvery - 1 - updates_ % kStateEvery;  // straight on to the next eighth update
    onUpdate(hudTaken);
    return hudTaken ? 1 : kStateEvery;
  }
  if (now > nextRetry_) {
    nextRetry_ = now + kRetry;
    Result<void> opened = reader_.Open();
    noteOpen(opened);
    if (opened) {
      log::line("sm: connected to LMU shared memory");
      return 1;
    }
  }
  return static_cast<unsigned>((nextRetry_ - now) / kPeriod) + 1;
}

// The game started anew (a new block under the same name) or the block was resized: nothing
// in the per-update copy can see either.
void PollLoop::refresh() {
  Result<bool> reopened = reader_.Refresh();
  if (!reopened) {
    watch_.failed(reopened.error().text);
    log::line("sm: read error: " + reopened.error().text);
  } else if (*reopened) {
    watch_.opened(reader_.Size(), clock::unixNanos());
    log::line("sm: connected to LMU shared memory");
  } else {
    watch_.resized(reader_.Size());
  }
}

void PollLoop::onUpdate(bool hudTaken) {
  // The eighth update reads every car; the ones between read only what the player's telemetry
  // needs.
  const bool everyCar = (updates_ + 1) % kStateEvery == 0;
  Result<void> updated =
      reader_.Update(everyCar ? game::Reader::Extent::PopulatedAndStream : game::Reader::Extent::Player);
  if (!updated) {
    watch_.failed(updated.error().text);
    log::line("sm: read error: " + updated.error().text);
    return;
  }
  game::Snapshot snapshot = reader_.Data();
  watch_.sample(*snapshot, clock::unixNanos());
  // Said once per version: what a driver's log needs when the game's layout is in question.
  if (const std::int32_t version = snapshot->Generic.GameVersion; version != 0 && version != loggedVersion_) {
    loggedVersion_ = version;
    log::line("sm: game version " + std::to_string(version));
  }

  if (hudTaken)
    if (Result<std::string> hud = hudTelemetryMessage(BuildHUDTelemetry(*snapshot)); hud.ok())
      hub_.broadcast(std::move(*hud));

  if (alerts_.update(*snapshot, everyCar)) broadcastTrackAlerts(hub_, alerts_.alerts());

  if (++updates_ % kStateEvery != 0) return;
  std::string name = detectPlayerName(*snapshot);
  if (name != lastNameSent_) {
    broadcastPlayerInfo(hub_, name);
    lastNameSent_ = std::move(name);
  }
  // Built on every eighth update, sent or not: the best-sector stores follow every build.
  RaceState state = BuildRaceState(*snapshot, bests_, relayClock_.qualSession(clock::unixMillis()));
  if (relayStateStale(relayClock_.stateAt(), clock::unixNanos())) broadcastLocalState(hub_, state);
}

bool relayStateStale(std::int64_t relayStateAtNs, std::int64_t nowNs) {
  return relayStateAtNs == 0 || nowNs - relayStateAtNs >= kRelayStateHoldNs;
}

std::string detectPlayerName(const game::LMUObjectOut& snapshot) {
  // Unlike the builders, which read the first 104 cars of a larger count, a count the block
  // cannot hold names nobody: the name goes to the league, and a count past the block's
  // entries means the block is not one the game wrote whole.
  if (snapshot.Scoring.ScoringInfo.NumVehicles > game::kMaxVehicles) return {};
  for (int j = findPlayer(snapshot); j >= 0; j = findPlayer(snapshot, j + 1)) {
    std::string_view name = game::trimBytes(snapshot.Scoring.VehScoringInfo[j].DriverName);
    if (!name.empty()) return std::string(name);
  }
  return {};
}

void broadcastLocalState(core::Hub& hub, const RaceState& state) {
  Result<std::string> message = stateMessage(state);
  if (!message) {
    log::line("sm: marshal error: " + message.error().text);
    return;
  }
  hub.publish(core::Cached::State, core::makeMessage(std::move(*message)));
}

std::string playerInfoMessage(std::string_view name) {
  std::string out;
  json::Writer w(out);
  w.beginObject().key("data"_key).beginObject().member("driverName"_key, name).endObject();
  w.member("type"_key, "player_info"_text).endObject();
  return out;
}

void broadcastTrackAlerts(core::Hub& hub, const std::vector<TrackAlert>& alerts) {
  Result<std::string> message = trackAlertsMessage(alerts);
  if (!message) {
    log::line("sm: marshal error: " + message.error().text);
    return;
  }
  hub.publish(core::Cached::TrackAlerts, core::makeMessage(std::move(*message)));
}

void broadcastPlayerInfo(core::Hub& hub, std::string_view name) {
  hub.publish(core::Cached::PlayerInfo, core::makeMessage(playerInfoMessage(name)));
}

}  // namespace kov::race
