#pragma once
// Putting a downloaded build in place of the running one and starting it, with the way back
// when it does not start. P is the running executable, P.new the download, P.old the previous
// build until the new one serves.
//
// The restart, in three processes:
// 1. The running build swaps the files and starts P.old, its own program under its new name, as
//    the restart's watcher (same arguments, same working folder), then ends at once: its local
//    port, its windows and its relay connection go with it.
// 2. The watcher waits for that end, starts the new build at P and waits up to 10 s for it to
//    serve. The new build tells it so by creating the file P.ready once its local server
//    listens (startedServing). Should the new build not start, or end before it serves, the
//    watcher puts P.old back at P and starts it again; that build logs why.
// 3. The new build, once serving, waits for the watcher to end (on Windows a running program's
//    file cannot be deleted) and removes P.old (cleanupLeftovers).
// The processes find each other through variables of the environment, which each clears once
// read, so that nothing a build starts in turn mistakes itself for a part of an update.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kov::update {

// Removes P.old, P.new and P.ready of an earlier update, ignoring every error. The overload
// without a path works on the running executable (nothing when its path is unknown) and, in a
// build just started by an update, first waits (10 s at most) for the watcher to end.
void cleanupLeftovers(const std::string& self);
void cleanupLeftovers();

// Moves P to P.old and newExe to P (putting P back when that fails), starts the watcher,
// logs "updater: restarting into new build" and ends the process with exit code 0. Returns only
// on failure, with the previous build back at P: "rename current exe: …", "move new exe into
// place: …" or "relaunch: …".
Result<void> applyAndRestart(const std::string& self, const std::string& newExe);

// What the watcher does, given where and how.
struct RestartPlan {
  std::string self;  // P, where the new build is; the previous one is at P.old
  long previous = 0;  // the build that started the watcher: waited for first (it held the port)
  std::vector<std::string> args;
  std::string folder;
  std::chrono::milliseconds serveLimit{std::chrono::seconds(10)};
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

// In a build started by an update: tells the watcher that the local server listens, and logs
// why the update was rolled back when this build is the previous one put back. Call once the
// local server serves and the log is open.
void startedServing();

// When this build was put back after a failed update: why, once; nothing otherwise.
std::optional<std::string> takeRollbackReason();

}  // namespace kov::update
