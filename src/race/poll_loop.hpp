#pragma once
// The shared-memory poll loop: every 33 ms a snapshot of the game's block (its head, the counted
// cars' scoring and the player's telemetry) becomes a `hud_telemetry` message; every eighth
// update, whose snapshot holds every counted car's telemetry too, also a `player_info` when the
// driver's name changed and a `state` unless the relay sent one less than 3 s ago (the relay
// link stamps the RelayClock, which also holds the qualifying clock the state carries). While
// the block is missing, an open is retried every 5 s; while it is open, its name and size are
// looked at again every second, so a game started anew is picked up. Ticks come from the
// network thread, so a tick's messages reach the page sessions without waking another thread;
// ticks missed while a pass runs late are dropped, never made up. Every update also feeds the
// track-alert watcher (the eighth with the results stream), and `track_alerts` goes out, cached,
// whenever what it shows changes.
//
// While no page takes `hud_telemetry` (none connected, or only pages that skip it), the passes
// in between would build messages nobody receives: the loop sleeps through them and wakes
// only for the eighth updates, which keep the cached `state` and `player_info` current. A page
// that takes it brings the next tick forward. While the block is missing, the loop wakes only
// to retry.
#include <chrono>
#include <cstdint>
#include <string>

#include "core/hub.hpp"
#include "core/relay_clock.hpp"
#include "game/block_watch.hpp"
#include "game/shm_reader.hpp"
#include "net/network_thread.hpp"
#include "race/race_state.hpp"
#include "race/sectors.hpp"
#include "race/track_alerts.hpp"

namespace kov::race {

class PollLoop {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kPeriod = std::chrono::milliseconds(33);
  // Every this many updates: the name check and the race state.
  static constexpr unsigned kStateEvery = 8;
  static constexpr Clock::duration kRetry = std::chrono::seconds(5);
  // How often the block's name and size are looked at again while it is open.
  static constexpr Clock::duration kRefresh = std::chrono::seconds(1);

  PollLoop(core::Hub& hub, const core::RelayClock& relayClock, std::string shmName);

  // Opens the reader (logging a failure once) and ticks on `network` from its start; the loop
  // must outlive the thread.
  void start(net::NetworkThread& network);

  void openOnce();
  // One pass of the loop at `now`; returns in how many periods the next one is due.
  unsigned tick(Clock::time_point now);

  // The block as the loop last saw it, for the diagnostics.
  const game::BlockWatch& watch() const { return watch_; }

 private:
  void refresh();
  void noteOpen(const Result<void>& opened);
  void onUpdate(bool hudTaken);

  core::Hub& hub_;
  const core::RelayClock& relayClock_;
  game::Reader reader_;
  SectorBests bests_;  // for the life of the loop: never reset, whatever the game does
  TrackAlertWatcher alerts_;
  game::BlockWatch watch_;
  Clock::time_point nextRetry_{};
  Clock::time_point nextRefresh_{};
  std::uint64_t updates_ = 0;
  bool refusalLogged_ = false;
  std::int32_t loggedVersion_ = 0;  // the game's version as last logged, 0 = none yet
  std::string lastNameSent_ = std::string(1, '\0');  // equals no detected name
};

// The player's driver name: the first entry flagged as the player with a non-empty name.
std::string detectPlayerName(const game::LMUObjectOut& snapshot);

// Publishes the `state` message (cached and broadcast); logs a record that cannot be written.
void broadcastLocalState(core::Hub& hub, const RaceState& state);
// Publishes the `track_alerts` message (cached and broadcast).
void broadcastTrackAlerts(core::Hub& hub, const std::vector<TrackAlert>& alerts);
// Publishes the `player_info` message (cached and broadcast).
void broadcastPlayerInfo(core::Hub& hub, std::string_view name);
std::string playerInfoMessage(std::string_view name);

// Whether a local `state` may go out: the relay's last `state` (Unix ns, 0 = never) is at
// least 3 s old.
bool relayStateStale(std::int64_t relayStateAtNs, std::int64_t nowNs);

}  // namespace kov::race
