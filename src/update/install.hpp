#pragma once
// Putting a downloaded build in place of the running one and starting it. P is the running
// executable, P.new the download, P.old the previous build until the next start removes it.
#include <string>

#include "base/result.hpp"

namespace kov::update {

// Removes P.old and P.new of an earlier update, ignoring every error. The overload without a
// path works on the running executable and does nothing when its path is unknown.
void cleanupLeftovers(const std::string& self);
void cleanupLeftovers();

// Moves P to P.old and newExe to P (putting P back when that fails), starts P with the running
// program's arguments in its working folder, logs "updater: restarting into new build" and ends the process
// with exit code 0. The new build learns which process to wait for (awaitPreviousBuild) from
// the environment. Returns only on failure: "rename current exe: …", "move new exe into
// place: …" or "relaunch: …" (then the new build stays at P and the previous one at P.old).
Result<void> applyAndRestart(const std::string& self, const std::string& newExe);

// In a build started by applyAndRestart: waits (a few seconds at most) until the build that
// started it has ended, so that the local port it held is free again. Does nothing otherwise.
void awaitPreviousBuild();

}  // namespace kov::update
