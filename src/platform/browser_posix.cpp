// The desktop's opener, xdg-open: it hands the address to the browser the driver chose, on any
// desktop.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/browser.hpp"
#include "platform/process.hpp"

namespace kov::platform::detail {

namespace {

// `program` in a folder of PATH where it can be run; empty when none has it.
std::string onPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view folders = path != nullptr ? path : "";
  while (!folders.empty()) {
    const std::size_t end = folders.find(':');
    const std::string_view folder = folders.substr(0, end);
    folders = end == std::string_view::npos ? std::string_view{} : folders.substr(end + 1);
    if (folder.empty()) continue;
    const std::string candidate = std::string(folder) + "/" + std::string(program);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

Result<void> startBrowser(const std::string& url) {
  const std::string opener = onPath("xdg-open");
  if (opener.empty()) return Error{"browser: cannot open " + url + ": xdg-open is not installed (xdg-utils)"};
  Result<long> started = startProcess(opener, {url}, workingDirectory());
  if (!started) return Error{"browser: cannot open " + url + ": " + started.error().text};
  // The opener may wait for the browser it starts; it is reaped whenever it ends.
  std::thread([pid = static_cast<pid_t>(*started)] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace kov::platform::detail
