// update-probe: the application's self-update taken without a window, for testing the update on
// Windows under Wine, where no web view runs. Copied under the application's file name and
// started with the application's command line in its working folder, it reads the same settings,
// asks the league which build the driver channel offers and, when one is, installs it as the
// update page's "Download & Install" does: the download beside its own executable, the checks,
// the swap of its own executable and the start of the new build with its own arguments and
// working folder. Every progress report the page would get is printed, one a line.
// Started again by the update's watcher after a failed restart, it prints and logs why and
// takes no update.
// Exit codes: 0 the new build was started; 1 the update failed (the last report says why);
// 2 bad command line or settings; 3 nothing to install; 4 put back after a failed restart.
#include <cstdio>
#include <string>
#include <vector>

#include "app/build_info.hpp"
#include "app/options.hpp"
#include "app/settings.hpp"
#include "base/log.hpp"
#include "platform/process.hpp"
#include "update/check.hpp"
#include "update/gate.hpp"
#include "update/install.hpp"
#include "update/program_file.hpp"

namespace {

using namespace kov;

// The control window as the update sees it, on standard output.
class PrintedWindow : public update::UpdateWindow {
 public:
  void evaluate(std::string script) override { print(script); }
  void navigate(std::string url) override { print("navigate " + url); }

 private:
  static void print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  update::runRestartWatcherIfAsked();
  auto options = app::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options.ok()) {
    std::fprintf(stderr, "update-probe: %s\n", options.error().text.c_str());
    return 2;
  }
  auto settings = app::loadSettings(options->settingsFile, platform::executableDir());
  if (!settings.ok()) {
    std::fprintf(stderr, "update-probe: %s\n", settings.error().text.c_str());
    return 2;
  }
  // After a failed update the log goes on, as the application's does.
  log::open("kov_driver_control.log", update::continuesUpdateLog() ? log::OpenMode::Append : log::OpenMode::Truncate);
  if (std::optional<std::string> why = update::takeRollbackReason()) {
    const std::string line = "updater: the update did not start (" + *why + "): the previous build was put back";
    log::line(line);
    std::puts(line.c_str());
    return 4;
  }
  update::cleanupLeftovers();

  update::Config cfg;
  cfg.Base = settings->leagueServer;
  cfg.App = build::kAppName;
  cfg.Version = build::kVersion;
  cfg.CurrentBuild = update::AtoiSafe(build::kBuildNumber);
  cfg.Channel = update::updateChannel(build::kAppName, update::thisSystem());
  std::puts(("channel " + cfg.Channel).c_str());
  Result<update::CheckResult> check = update::Check(cfg);
  if (!check.ok()) {
    std::puts(("check failed: " + check.error().text).c_str());
    return 1;
  }
  if (!check->available) {
    std::puts(("up to date (current " + std::to_string(cfg.CurrentBuild) + ", latest " +
               std::to_string(check->manifest.build) + ")").c_str());
    return 3;
  }
  PrintedWindow window;
  update::runUpdate(window, cfg, check->manifest);  // returns only when the update failed
  return 1;
}
