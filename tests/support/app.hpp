#pragma once
// The real application, headless, in its own temporary working folder on a free port: the
// Linux program, or the Windows one under Wine.
#include <memory>

#include "support/host.hpp"
#include "support/net.hpp"
#include "support/process.hpp"

namespace kov::test {

struct AppOptions {
  std::vector<std::string> extraArgs;  // appended to the command line
  std::string settingsJson;            // written to kov_driver_settings.json when not empty
  bool waitUntilListening = true;
  // A command the program is started through (its words, the program and its arguments follow);
  // the Linux program only.
  std::vector<std::string> launcher;
  Host host = Host::Linux;             // the Linux program, or the Windows one under Wine
};

// `options` for an application on `host`.
inline AppOptions onHost(Host host, AppOptions options = {}) {
  options.host = host;
  return options;
}

class App {
 public:
  explicit App(AppOptions options = {});
  App(AppOptions options, const TempDir& sharedDir, unsigned short port);  // a second instance
  unsigned short port() const { return port_; }
  const std::filesystem::path& dir() const { return dir_; }
  Host host() const { return host_; }
  Process& process() { return *process_; }
  std::string log() const { return readFile(dir_ / "kov_driver_control.log"); }
  // Waits until the log contains `text`.
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  HttpResult get(const std::string& target) const { return httpRequest(port_, http::verb::get, target); }

 private:
  void start(const AppOptions& options);
  std::unique_ptr<TempDir> ownDir_;
  std::filesystem::path dir_;
  unsigned short port_;
  Host host_ = Host::Linux;
  std::unique_ptr<Process> process_;
};

}  // namespace kov::test
