#include "overlay/overlay_window.hpp"

#include <mutex>

#include "base/log.hpp"
#include "base/text.hpp"

namespace kov::overlay {

namespace {

std::mutex stateMutex;
platform::screen::MonitorChoice chosenMonitor;  // guarded by stateMutex, as the address
std::string openedUrl;

}  // namespace

void chooseOverlayMonitor(platform::screen::MonitorChoice choice) {
  std::lock_guard lock(stateMutex);
  chosenMonitor = std::move(choice);
}

platform::screen::Area overlayArea() {
  platform::screen::MonitorChoice choice;
  {
    std::lock_guard lock(stateMutex);
    choice = chosenMonitor;
  }
  if (choice.empty()) return platform::screen::primaryArea();
  const std::vector<platform::screen::Monitor> monitors = platform::screen::monitors();
  if (const platform::screen::Monitor* m = platform::screen::findMonitor(monitors, choice)) return m->area;
  const std::string name = choice.name.empty() ? "at " + std::to_string(choice.area.x) + "," + std::to_string(choice.area.y)
                                               : "\"" + choice.name + "\"";
  log::line("overlay: the chosen monitor " + name + " is not connected: the overlay covers the primary monitor");
  return platform::screen::primaryArea();
}

std::string lastOverlayUrl() {
  std::lock_guard lock(stateMutex);
  return openedUrl;
}

bool isOverlayPage(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return false;
  const std::size_t pathStart = url.find_first_of("/?#", scheme + 3);
  if (pathStart == std::string_view::npos || url[pathStart] != '/') return false;
  const std::size_t pathEnd = url.find_first_of("?#", pathStart);
  return url.substr(pathStart, pathEnd - pathStart) == "/overlay/";
}

void rememberOverlayUrl(const std::string& url) {
  // The overlay page with its profile, not the overlay check's test page, whose query names the
  // overlay it goes back to.
  if (!isOverlayPage(url)) return;
  std::lock_guard lock(stateMutex);
  openedUrl = url;
}

std::string defaultOverlayUrl(unsigned short port) {
  return "http://localhost:" + std::to_string(port) + "/overlay/";
}

bool isOwnOrigin(std::string_view url, unsigned short port) {
  for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"}) {
    const std::string origin = "http://" + std::string(host) + ":" + std::to_string(port);
    if (!text::startsWithIgnoreCase(url, origin)) continue;
    // The authority must end right there: "http://localhost:19822@elsewhere/" or
    // "http://localhost:198220/" are other origins.
    if (url.size() == origin.size()) return true;
    const char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
  }
  return false;
}

}  // namespace kov::overlay
