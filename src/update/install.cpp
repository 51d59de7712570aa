#include "update/install.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/log.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace kov::update {

namespace {

std::string errnoText(int err) { return std::strerror(err); }

// Renames like rename(2), with the error in the form "rename FROM TO: cause".
Result<void> renameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return Error{"rename " + from + " " + to + ": " + errnoText(errno)};
  return {};
}

// Starts `program` with no arguments in its own folder, without waiting for it. The new process
// gets none of this one's descriptors beyond the standard three: an inherited listening socket
// would hold the local port that the new build needs.
Result<void> startDetached(const std::string& program) {
  const std::string folder = std::filesystem::path(program).parent_path().string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.empty() ? "." : folder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::string arg0 = program;
  char* argv[] = {arg0.data(), nullptr};
  pid_t pid = 0;
  int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return Error{"fork/exec " + program + ": " + errnoText(err)};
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
  if (Result<void> r = startDetached(self); !r.ok()) return wrapError("relaunch", r.error().text);
  log::line("updater: restarting into new build");
  platform::exitNow(0);
}

}  // namespace kov::update
