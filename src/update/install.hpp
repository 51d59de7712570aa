#pragma once
// Putting a downloaded build in place of the running one and starting it, with the way back
// when it does not start. P is the running executable, P.new the download, P.old the previous
// build until the new one serves.
//
// The restart, in three processes:
// 1. The running build swaps the files and starts P.old, its own program under its new name, as
//    the restart's watcher (same arguments, same working folder), then ends at once: its local
//    port, its windows and its relay connection go with it.
// 2. The watcher waits for that end, starts the new build at P and waits up to 30 s for it to
//    be ready. The new build tells it so by creating the file P.ready once its control window
//    shows, or once it runs without windows as its command line asked (reportReady). A new
//    build whose windows cannot open where the previous build showed them ends instead
//    (failedToStart). Should the new build not start, or end before it is ready, the watcher
//    puts P.old back at P, notes the build as one that failed here (never offered again) and
//    starts the previous build again; that build logs why.
// 3. The new build, once ready, waits for the watcher to end (on Windows a running program's
//    file cannot be deleted) and removes P.old.
// Every process of an update writes on at the end of the log, so the story of a failed update
// stays in it. The processes find each other through variables of the environment, which each
// clears once acted on, so that nothing a build starts in turn mistakes itself for a part of an
// update.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kov::update {

// Removes P.old, P.new and P.ready of an earlier update, ignoring every error. The overload
// without a path works on the running executable (nothing when its path is unknown); in a build
// just started by an update it does nothing, as reportReady removes them.
void cleanupLeftovers(const std::string& self);
void cleanupLeftovers();

// Moves P to P.old and newExe to P (putting P back when that fails), starts the watcher for
// build `build`, logs "updater: restarting into new build" and ends the process with exit code
// 0. Returns only on failure, with the previous build back at P: "rename current exe: …", "move
// new exe into place: …" or "relaunch: …".
Result<void> applyAndRestart(const std::string& self, const std::string& newExe, std::int64_t build = 0);

// The builds that were put in place of `self` and did not start (P.failed, one number a line).
bool failedHereBefore(const std::string& self, std::int64_t build);
void recordFailedBuild(const std::string& self, std::int64_t build);

// What the watcher does, given where and how.
struct RestartPlan {
  std::string self;  // P, where the new build is; the previous one is at P.old
  long previous = 0;  // the build that started the watcher: waited for first (it held the port)
  std::vector<std::string> args;
  std::string folder;
  // Beyond the time a web view may take to open a window (then the build goes on without one).
  std::chrono::milliseconds readyLimit{std::chrono::seconds(30)};
  std::int64_t build = 0;  // the new build's number, noted when it fails; 0: unknown
};
struct RestartOutcome {
  enum class Kind { Serving, StillStarting, RolledBack, Stranded } kind = Kind::Serving;
  std::string reason;  // why it was rolled back (or could not be)
};
// Starts the new build and watches it as above. Serving: it signalled; StillStarting: it runs
// but has not signalled within the limit (it is left to start); RolledBack: the previous build
// is back at P and started again; Stranded: even that failed (logged).
RestartOutcome superviseRestart(const RestartPlan& plan);

// When this process is an update's watcher (see above): runs it and ends the process.
// Otherwise returns at once. Called first thing in main.
void runRestartWatcherIfAsked();

// Whether this process is the new build of an update or the previous build put back: then it
// opens the log at its end rather than afresh.
bool continuesUpdateLog();

// In the new build of an update: tells the watcher that this build is ready, then removes the
// previous build once the watcher has ended. Nothing in any other build.
void reportReady();
// In the new build of an update: logs that it has failed to start (`why`) and ends the process
// with kFailedStartCode, before it is ready, so that the watcher puts the previous build back.
// Returns at once in any other build.
inline constexpr int kFailedStartCode = 3;
void failedToStart(std::string_view why);

// In the previous build put back after a failed update: logs why. Call once the log is open.
void reportRollback();

// When this build was put back after a failed update: why, once; nothing otherwise.
std::optional<std::string> takeRollbackReason();

}  // namespace kov::update
