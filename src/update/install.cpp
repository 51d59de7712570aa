#include "update/install.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/log.hpp"
#include "platform/process.hpp"

namespace kov::update {

namespace {

// The running build's process id, for the build it starts.
constexpr const char* kRestartedFrom = "KOV_RESTARTED_FROM";

std::string errnoText(int err) { return std::strerror(err); }

// Renames like rename(2), with the error in the form "rename FROM TO: cause".
Result<void> renameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return Error{"rename " + from + " " + to + ": " + errnoText(errno)};
  return {};
}

}  // namespace

void cleanupLeftovers(const std::string& self) {
  if (self.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(self + ".old", ignored);
  std::filesystem::remove(self + ".new", ignored);
}

void cleanupLeftovers() {
  if (Result<std::string> self = platform::executablePath(); self.ok()) cleanupLeftovers(*self);
}

Result<void> applyAndRestart(const std::string& self, const std::string& newExe) {
  const std::string old = self + ".old";
  std::error_code ignored;
  std::filesystem::remove(old, ignored);
  if (Result<void> r = renameFile(self, old); !r.ok()) return wrapError("rename current exe", r.error().text);
  if (Result<void> r = renameFile(newExe, self); !r.ok()) {
    (void)renameFile(old, self);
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
  ::unsetenv(kRestartedFrom);  // not for whatever this build starts in turn
  // Its exit is immediate, but tearing down a large process takes a moment, the port last.
  if (pid > 0) platform::waitForExit(pid, std::chrono::seconds(10));
}

}  // namespace kov::update
