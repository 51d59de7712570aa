#include "race/poll_loop.hpp"

#include "base/clock.hpp"
#include "core/json.hpp"
#include "base/log.hpp"
#include "race/hud_telemetry.hpp"

namespace kov::race {

using namespace json::literals;
namespace {

constexpr std::int64_t kRelayStateHoldNs = 3'000'000'000;

}  // namespace

PollLoop::PollLoop(core::Hub& hub, std::string shmName) : hub_(hub), reader_(std::move(shmName)) {}

void PollLoop::openOnce() {
  Result<void> opened = reader_.Open();
  if (!opened) log::line("sm: not available (LMU not running): " + opened.error().text);
}

void PollLoop::start(boost::asio::io_context& ioc) {
  openOnce();
  const Clock::time_point now = Clock::now();
  nextRetry_ = now;
  next_ = now + kPeriod;
  timer_.emplace(ioc);
  waitForTick();
}

void PollLoop::waitForTick() {
  timer_->expires_at(next_);
  timer_->async_wait([this](boost::system::error_code ec) {
    if (ec) return;
    tick(Clock::now());
    // Keep the phase; a pass that overran skips the ticks it missed.
    next_ += kPeriod;
    const Clock::time_point now = Clock::now();
    if (next_ <= now) next_ += ((now - next_) / kPeriod + 1) * kPeriod;
    waitForTick();
  });
}

void PollLoop::tick(Clock::time_point now) {
  if (reader_.IsConnected()) {
    if (now >= nextRefresh_) {
      nextRefresh_ = now + kRefresh;
      refresh();
    }
    onUpdate();
    return;
  }
  if (now > nextRetry_) {
    nextRetry_ = now + kRetry;
    if (reader_.Open()) log::line("sm: connected to LMU shared memory");
  }
}

// The game started anew (a new block under the same name) or the block was resized: nothing
// in the per-update copy can see either.
void PollLoop::refresh() {
  Result<bool> reopened = reader_.Refresh();
  if (!reopened) {
    log::line("sm: read error: " + reopened.error().text);
  } else if (*reopened) {
    log::line("sm: connected to LMU shared memory");
  }
}

void PollLoop::onUpdate() {
  Result<void> updated = reader_.Update();
  if (!updated) {
    log::line("sm: read error: " + updated.error().text);
    return;
  }
  game::Snapshot snapshot = reader_.Data();

  if (Result<std::string> hud = hudTelemetryMessage(BuildHUDTelemetry(*snapshot)); hud.ok())
    hub_.broadcast(std::move(*hud));

  if (++updates_ % 8 != 0) return;
  std::string name = detectPlayerName(*snapshot);
  if (name != lastNameSent_) {
    broadcastPlayerInfo(hub_, name);
    lastNameSent_ = std::move(name);
  }
  // Built on every eighth update, sent or not: the best-sector stores follow every build.
  RaceState state = BuildRaceState(*snapshot);
  if (relayStateStale(hub_.relayStateAt.load(), clock::unixNanos())) broadcastLocalState(hub_, state);
}

bool relayStateStale(std::int64_t relayStateAtNs, std::int64_t nowNs) {
  return relayStateAtNs == 0 || nowNs - relayStateAtNs >= kRelayStateHoldNs;
}

std::string detectPlayerName(const game::LMUObjectOut& snapshot) {
  const std::int32_t n = snapshot.Scoring.ScoringInfo.NumVehicles;
  if (n < 1 || n > game::kMaxVehicles) return {};
  for (std::int32_t i = 0; i < n; ++i) {
    const game::LMUVehicleScoring& car = snapshot.Scoring.VehScoringInfo[i];
    if (!car.IsPlayer) continue;
    std::string_view name = game::trimBytes(car.DriverName);
    if (!name.empty()) return std::string(name);
  }
  return {};
}

void broadcastLocalState(core::Hub& hub, RaceState& state) {
  core::QualSession qual = hub.qualSession();
  if (!qual.name.empty() && qual.endMs != 0) {
    double remaining = std::max(0.0, static_cast<double>(qual.endMs - clock::unixMillis()) / 1000.0);
    if (remaining > 0) {
      state.qualSessionName = qual.name;
      state.qualSessionRemaining = remaining;
      state.session.sessionTimeRemaining = remaining;
    }
  }
  Result<std::string> message = stateMessage(state);
  if (!message) {
    log::line("sm: marshal error: " + message.error().text);
    return;
  }
  core::Message m = core::makeMessage(std::move(*message));
  hub.storeState(m);
  hub.broadcast(std::move(m));
}

std::string playerInfoMessage(std::string_view name) {
  std::string out;
  json::Writer w(out);
  w.beginObject().key("data"_key).beginObject().member("driverName"_key, name).endObject();
  w.member("type"_key, "player_info"_text).endObject();
  return out;
}

void broadcastPlayerInfo(core::Hub& hub, std::string_view name) {
  core::Message m = core::makeMessage(playerInfoMessage(name));
  hub.storePlayerInfo(m);
  hub.broadcast(std::move(m));
}

}  // namespace kov::race
