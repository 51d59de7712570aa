#include "update/install.hpp"

#include <cstdlib>

#include "base/files.hpp"
#include "base/log.hpp"
#include "platform/process.hpp"

namespace kov::update {

namespace {

// The running build's process id, for the build it starts.
constexpr const char* kRestartedFrom = "KOV_RESTARTED_FROM";

}  // namespace

void cleanupLeftovers(const std::string& self) {
  if (self.empty()) return;
  (void)files::removeFile(self + ".old");
  (void)files::removeFile(self + ".new");
}

void cleanupLeftovers() {
  if (Result<std::string> self = platform::executablePath(); self.ok()) cleanupLeftovers(*self);
}

Result<void> applyAndRestart(const std::string& self, const std::string& newExe) {
  const std::string old = self + ".old";
  (void)files::removeFile(old);
  if (Result<void> r = files::renameFile(self, old); !r.ok()) return wrapError("rename current exe", r.error().text);
  if (Result<void> r = files::renameFile(newExe, self); !r.ok()) {
    (void)files::renameFile(old, self);
    return wrapError("move new exe into place", r.error().text);
  }
  // The driver's set-up is the command line and the working folder: the new build gets both.
  const std::string previous = std::string(kRestartedFrom) + "=" + std::to_string(platform::processId());
  if (Result<void> r =
          platform::startProcess(self, platform::commandLineArguments(), platform::workingDirectory(), {previous});
      !r.ok())
    return wrapError("relaunch", r.error().text);
  log::line("updater: restarting into new build");
  platform::exitNow(0);
}

void awaitPreviousBuild() {
  const char* value = std::getenv(kRestartedFrom);
  if (value == nullptr) return;
  const long pid = std::strtol(value, nullptr, 10);
  platform::unsetEnvironment(kRestartedFrom);  // not for whatever this build starts in turn
  // Its exit is immediate, but tearing down a large process takes a moment, the port last.
  if (pid > 0) platform::waitForExit(pid, std::chrono::seconds(10));
}

}  // namespace kov::update
