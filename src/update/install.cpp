#include "update/install.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/files.hpp"
#include "base/log.hpp"
#include "platform/process.hpp"
#include "update/check.hpp"

namespace kov::update {

namespace {

using namespace std::chrono_literals;

// In the watcher: the process id of the build that started it, and the new build's number.
constexpr const char* kWatchFor = "KOV_UPDATE_WATCH";
constexpr const char* kWatchBuild = "KOV_UPDATE_BUILD";
// In the new build: create P.ready once serving.
constexpr const char* kReportReady = "KOV_UPDATE_READY";
// In the new build: the watcher's process id, to wait for before removing P.old.
constexpr const char* kRestartedFrom = "KOV_RESTARTED_FROM";
// In the previous build put back: why.
constexpr const char* kRolledBack = "KOV_UPDATE_ROLLED_BACK";

constexpr auto kPreviousExitLimit = 10s;
constexpr auto kWatcherExitLimit = 60s;
constexpr auto kPollInterval = 50ms;

std::string oldFile(const std::string& self) { return self + ".old"; }
std::string readyFile(const std::string& self) { return self + ".ready"; }
std::string failedFile(const std::string& self) { return self + ".failed"; }

bool exists(const std::string& file) {
  std::error_code ec;
  return std::filesystem::exists(files::utf8Path(file), ec);
}

// Reads and clears a variable meant for this process alone.
std::optional<std::string> takeVariable(const char* name) {
  std::optional<std::string> value = platform::environmentVariable(name);
  if (value) platform::unsetEnvironment(name);
  return value;
}

long pidFrom(const std::optional<std::string>& text) {
  return text ? std::strtol(text->c_str(), nullptr, 10) : 0;
}

std::string setting(const char* name, const std::string& value) { return std::string(name) + "=" + value; }

RestartOutcome rollBack(const RestartPlan& plan, std::string reason) {
  log::line("updater: " + reason + ": putting the previous build back");
  recordFailedBuild(plan.self, plan.build);
  if (Result<void> r = files::renameFile(oldFile(plan.self), plan.self); !r.ok()) {
    log::line("updater: cannot put the previous build back: " + r.error().text);
    return {RestartOutcome::Kind::Stranded, reason + "; cannot put the previous build back: " + r.error().text};
  }
  Result<long> started = platform::startProcess(plan.self, plan.args, plan.folder, {setting(kRolledBack, reason)});
  if (!started.ok()) {
    log::line("updater: cannot start the previous build again: " + started.error().text);
    return {RestartOutcome::Kind::Stranded, reason + "; cannot start the previous build again: " + started.error().text};
  }
  return {RestartOutcome::Kind::RolledBack, reason};
}

}  // namespace

void cleanupLeftovers(const std::string& self) {
  if (self.empty()) return;
  (void)files::removeFile(oldFile(self));
  (void)files::removeFile(self + ".new");
  (void)files::removeFile(readyFile(self));
}

void cleanupLeftovers() {
  // The watcher runs from P.old until it has seen this build ready: reportReady removes them.
  if (platform::environmentVariable(kRestartedFrom)) return;
  if (Result<std::string> self = platform::executablePath(); self.ok()) cleanupLeftovers(*self);
}

bool failedHereBefore(const std::string& self, std::int64_t build) {
  Result<std::string> text = files::readWhole(files::utf8Path(failedFile(self)));
  if (!text.ok()) return false;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);)
    if (AtoiSafe(line) == build) return true;
  return false;
}

void recordFailedBuild(const std::string& self, std::int64_t build) {
  if (build <= 0) return;
  const int fd = files::openForWriting(files::utf8Path(failedFile(self)), files::WriteMode::Append);
  const bool written = fd >= 0 && files::writeAll(fd, std::to_string(build) + "\n");
  if (fd < 0 || !files::closeFile(fd) || !written)
    log::line("updater: cannot note that build " + std::to_string(build) + " did not start: " + std::strerror(errno));
}

Result<void> applyAndRestart(const std::string& self, const std::string& newExe, std::int64_t build) {
  const std::string old = oldFile(self);
  (void)files::removeFile(old);
  if (Result<void> r = files::renameFile(self, old); !r.ok()) return wrapError("rename current exe", r.error().text);
  if (Result<void> r = files::renameFile(newExe, self); !r.ok()) {
    (void)files::renameFile(old, self);
    return wrapError("move new exe into place", r.error().text);
  }
  // The driver's set-up is the command line and the working folder: the watcher passes both on.
  std::vector<std::string> watch = {setting(kWatchFor, std::to_string(platform::processId()))};
  if (build > 0) watch.push_back(setting(kWatchBuild, std::to_string(build)));
  Result<long> watcher =
      platform::startProcess(old, platform::commandLineArguments(), platform::workingDirectory(), watch);
  if (!watcher.ok()) {
    (void)files::renameFile(old, self);  // this build goes on: its file goes back where it was
    log::line("updater: cannot start the new build: " + watcher.error().text + ": this build stays");
    return wrapError("relaunch", watcher.error().text);
  }
  log::line("updater: restarting into new build");
  platform::exitNow(0);
}

RestartOutcome superviseRestart(const RestartPlan& plan) {
  if (plan.previous > 0) platform::waitForExit(plan.previous, kPreviousExitLimit);
  const std::string ready = readyFile(plan.self);
  (void)files::removeFile(ready);
  Result<long> started =
      platform::startProcess(plan.self, plan.args, plan.folder,
                             {setting(kReportReady, "1"), setting(kRestartedFrom, std::to_string(platform::processId()))});
  if (!started.ok()) return rollBack(plan, "the new build could not be started: " + started.error().text);

  const auto deadline = std::chrono::steady_clock::now() + plan.readyLimit;
  for (;;) {
    std::optional<int> ended = platform::exitCodeOf(*started);
    // Checked after the exit: a build that was ready and then ended (closed by the driver) started.
    if (exists(ready)) {
      (void)files::removeFile(ready);
      return {RestartOutcome::Kind::Serving, ""};
    }
    if (ended)
      return rollBack(plan, "the new build ended with exit code " + std::to_string(*ended) + " before it was ready");
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollInterval);
  }
  log::line("updater: the new build has not been ready within " + std::to_string(plan.readyLimit.count()) +
            " ms; leaving it to start");
  return {RestartOutcome::Kind::StillStarting, ""};
}

void runRestartWatcherIfAsked() {
  std::optional<std::string> previous = takeVariable(kWatchFor);
  if (!previous) return;
  Result<std::string> me = platform::executablePath();
  // The watcher is the previous build under its new name, P.old.
  if (!me.ok() || !me->ends_with(".old")) return;
  log::open("kov_driver_control.log", log::OpenMode::Append);
  RestartPlan plan;
  plan.self = me->substr(0, me->size() - 4);
  plan.previous = pidFrom(previous);
  plan.build = AtoiSafe(takeVariable(kWatchBuild).value_or(""));
  plan.args = platform::commandLineArguments();
  plan.folder = platform::workingDirectory();
  const RestartOutcome outcome = superviseRestart(plan);
  platform::exitNow(outcome.kind == RestartOutcome::Kind::Stranded ? 1 : 0);
}

bool continuesUpdateLog() {
  return platform::environmentVariable(kReportReady).has_value() || platform::environmentVariable(kRolledBack).has_value();
}

void reportReady() {
  if (!takeVariable(kReportReady)) return;
  const long watcher = pidFrom(takeVariable(kRestartedFrom));
  Result<std::string> self = platform::executablePath();
  const int fd = self.ok() ? files::openForWriting(files::utf8Path(readyFile(*self)), files::WriteMode::Truncate) : -1;
  if (fd < 0 || !files::closeFile(fd)) {
    log::line("updater: cannot tell the update's watcher that this build is ready");
    return;
  }
  // P.old is the watcher's own file: removed once it has ended, never under a rollback.
  std::thread([watcher, self = *self] {
    // The watcher ends soon after it has seen this build ready, though a slow system may take a
    // while to tear a process down; whatever is left then goes at the next start.
    if (watcher <= 0 || platform::waitForExit(watcher, kWatcherExitLimit)) cleanupLeftovers(self);
  }).detach();
}

void failedToStart(std::string_view why) {
  if (!platform::environmentVariable(kReportReady)) return;
  log::line("updater: this build has failed to start: " + std::string(why));
  platform::exitNow(kFailedStartCode);
}

void reportRollback() {
  if (std::optional<std::string> why = takeRollbackReason())
    log::line("updater: the update did not start (" + *why + "): the previous build was put back and started again");
}

std::optional<std::string> takeRollbackReason() { return takeVariable(kRolledBack); }

}  // namespace kov::update
