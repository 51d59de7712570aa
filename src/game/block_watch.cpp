/*
 * Records opens, failures and clock movement in atomics and a locked error text, from which
 * `status` builds a copy for other threads.
 */
#include "game/block_watch.hpp"

namespace kov::game {

bool BlockStatus::live(std::int64_t nowNs) const {
  return open && lastMoveNs != 0 && nowNs - lastMoveNs <= kLiveWindowNs;
}

void BlockWatch::opened(std::size_t size, std::int64_t nowNs) {
  {
    std::lock_guard lock(errorMu_);
    error_.clear();
    refused_ = false;
  }
  size_.store(size);
  opened_.store(nowNs);
  // The next sample is only a new baseline: a clock that differs from the previous open's last
  // value does not count as movement.
  sampled_ = false;
  // Set last: `status` reads it first, so a status that says open already has a size and an open
  // time.
  open_.store(true);
}

void BlockWatch::failed(std::string error, bool refused) {
  std::lock_guard lock(errorMu_);
  error_ = std::move(error);
  refused_ = refused;
}

void BlockWatch::sample(const LMUObjectOut& block, std::int64_t nowNs) {
  const LMUTelemetryData& tel = block.Telemetry;
  // An index past the array (104 to 255) falls back to entry 0, so the read stays in bounds.
  const std::size_t player = tel.PlayerVehicleIdx < kMaxVehicles ? tel.PlayerVehicleIdx : 0;
  const double currentET = block.Scoring.ScoringInfo.CurrentET;
  const double elapsed = tel.TelemInfo[player].ElapsedTime;
  if (sampled_ && (currentET != currentET_ || elapsed != elapsed_)) lastMove_.store(nowNs, std::memory_order_relaxed);
  if (const std::int32_t version = block.Generic.GameVersion; version != 0)
    gameVersion_.store(version, std::memory_order_relaxed);
  currentET_ = currentET;
  elapsed_ = elapsed;
  sampled_ = true;
}

BlockStatus BlockWatch::status() const {
  BlockStatus s;
  s.open = open_.load();
  s.size = size_.load();
  s.lastMoveNs = lastMove_.load();
  s.openedNs = opened_.load();
  s.gameVersion = gameVersion_.load(std::memory_order_relaxed);
  std::lock_guard lock(errorMu_);
  s.error = error_;
  s.refused = refused_;
  return s;
}

}  // namespace kov::game
