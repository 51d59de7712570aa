/*
 * Runs a headless weston with XWayland and hands out the environment that lets clients reach it by
 * either protocol. The constructor returns only once the X display is known from the log and an X
 * client has been answered, so clientEnvironment() is complete from then on. The temporary folder
 * serves as runtime directory for server and clients alike.
 */
#include "support/weston.hpp"

#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "support/xvfb.hpp"

namespace kov::test {

using namespace std::chrono_literals;

Weston::Weston() : socket_("kov-wayland-" + std::to_string(freePort())) {
  std::filesystem::permissions(runtime_.path(), std::filesystem::perms::owner_all);  // as XDG_RUNTIME_DIR must be
  const auto log = runtime_.path() / "weston.log";
  server_ = std::make_unique<Process>(
      "/usr/bin/weston",
      std::vector<std::string>{"--backend=headless-backend.so", "--xwayland", "--socket=" + socket_,
                               "--width=1280", "--height=720", "--log=" + log.string()},
      runtime_.path(), std::vector<std::string>{"XDG_RUNTIME_DIR=" + runtime_.path().string()});
  // weston picks a free X display number and says which in its log.
  const std::string marker = "xserver listening on display ";
  // Also stops when weston has ended, so a failed start is reported at once; the search below
  // decides which it was.
  eventually([&] { return readFile(log).find(marker) != std::string::npos || !server_->running(); });
  const std::string text = readFile(log);
  const auto at = text.find(marker);
  if (at == std::string::npos) throw std::runtime_error("weston did not start: " + text + server_->stderrText());
  // The marker is 29 characters long: found at 100 with the next newline at 131, it leaves 131 -
  // 100 - 29 = 2 characters, such as ":1".
  xDisplay_ = text.substr(at + marker.size(), text.find_first_of(" \n", at + marker.size()) - at - marker.size());
  // XWayland itself starts with its first client.
  if (!eventually([&] { return runOnDisplay(xDisplay_, "xdpyinfo >/dev/null 2>&1 && echo ready") == "ready\n"; }, 20s))
    throw std::runtime_error("XWayland does not answer on " + xDisplay_ + ": " + readFile(log));
}

Weston::~Weston() {
  server_->kill(SIGTERM);  // weston takes XWayland down with it
  // If weston outlasts this wait, Process's destructor sends SIGKILL.
  server_->waitExit(5s);
}

std::vector<std::string> Weston::clientEnvironment() const {
  return {"XDG_RUNTIME_DIR=" + runtime_.path().string(), "WAYLAND_DISPLAY=" + socket_, "DISPLAY=" + xDisplay_,
          "XDG_SESSION_TYPE=wayland"};
}

}  // namespace kov::test
