#pragma once
// What is known of the game's block, for the diagnostics: opened or not and why, its size, and
// whether its clocks (`CurrentET` and the player's telemetry `ElapsedTime`) still move. The
// reading side calls `sample` on every update: a few compares and at most one atomic store.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "game/lmu_layout.hpp"

namespace kov::game {

struct BlockStatus {
  bool open = false;
  std::size_t size = 0;          // bytes, when open
  std::string error;             // the last open or read error, empty after a successful open
  bool refused = false;          // the last open failed as the block refuses us
  std::int64_t lastMoveNs = 0;   // Unix ns the clocks last moved, 0 = not seen moving
  std::int64_t openedNs = 0;     // Unix ns of the last open, 0 = never
  std::int32_t gameVersion = 0;  // as the block last said, 0 = not said yet
  bool live(std::int64_t nowNs) const;
  // Since when the clocks stand still (the open, when they never moved); 0 = never open.
  std::int64_t frozenSinceNs() const { return lastMoveNs != 0 ? lastMoveNs : openedNs; }
};

// Why the block can be missing while the game runs: the game writes it from its plugin
// interface, inside a session only.
inline constexpr std::string_view kBlockMissingHint =
    "the game's block exists only once a session is loaded, and only with Settings \u2192 Gameplay \u2192 "
    "\"Enable Plugins\" on (then a full restart of the game)";

// Clocks that stood still for longer than this mean the game has exited or is paused.
inline constexpr std::int64_t kLiveWindowNs = 2'000'000'000;

class BlockWatch {
 public:
  void opened(std::size_t size, std::int64_t nowNs);
  void failed(std::string error, bool refused = false);  // an open or a read failed
  void resized(std::size_t size) { size_.store(size, std::memory_order_relaxed); }
  // One update's clocks; one thread calls this.
  void sample(const LMUObjectOut& block, std::int64_t nowNs);
  BlockStatus status() const;

 private:
  std::atomic<bool> open_{false};
  std::atomic<std::size_t> size_{0};
  std::atomic<std::int64_t> lastMove_{0};
  std::atomic<std::int64_t> opened_{0};
  std::atomic<std::int32_t> gameVersion_{0};
  double currentET_ = 0, elapsed_ = 0;  // the sampling thread's own
  bool sampled_ = false;
  mutable std::mutex errorMu_;
  std::string error_;
  bool refused_ = false;  // guarded by errorMu_
};

}  // namespace kov::game
