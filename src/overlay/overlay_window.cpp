#include "overlay/overlay_window.hpp"

#include "base/text.hpp"

namespace kov::overlay {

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
