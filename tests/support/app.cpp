/*
 * Both constructors settle on a folder and a port and hand over to start, which writes the
 * settings, builds the command line and launches the program. waitForLog then polls the log in
 * that folder, which is also how start learns that the server is listening.
 */
#include "support/app.hpp"

#include <stdexcept>


namespace kov::test {

App::App(AppOptions options) : ownDir_(std::make_unique<TempDir>()), dir_(ownDir_->path()), port_(freePort()) {
  start(options);
}

// ownDir_ stays null here, so the folder remains the caller's to keep while this instance runs.
App::App(AppOptions options, const TempDir& sharedDir, unsigned short port) : dir_(sharedDir.path()), port_(port) {
  start(options);
}

void App::start(const AppOptions& options) {
  host_ = options.host;
  if (!options.settingsJson.empty()) writeFile(dir_ / "kov_driver_settings.json", options.settingsJson);
  // The block name comes from the port, so two instances sharing a folder still have separate
  // blocks.
  std::vector<std::string> args = {"--headless", "--port", std::to_string(port_), "--shm-name",
                                   "kov-test-" + std::to_string(port_), "--data-dir", (dir_ / "data").string()};
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
  const std::filesystem::path program = programFor(host_, "kov_driver_control");
  if (!options.launcher.empty()) {
    args.insert(args.begin(), program.string());
    // Goes in front of the program: a launcher of {"a", "b"} runs a with b, the program, then
    // --headless and the rest.
    args.insert(args.begin(), options.launcher.begin() + 1, options.launcher.end());
    process_ = std::make_unique<Process>(options.launcher.front(), args, dir_);
  } else {
    process_ = startOn(host_, program, args, dir_);
  }
  // Under Wine a program's first start in the run's prefix takes a few seconds more.
  if (options.waitUntilListening && !waitForLog("local server listening", std::chrono::seconds(30)))
    throw std::runtime_error("the application did not start: " + process_->stderrText());
}

bool App::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  return eventually([&] { return log().find(text) != std::string::npos; }, timeout);
}

}  // namespace kov::test
