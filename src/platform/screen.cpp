// The toolkit-free geometry of the screen.
#include <algorithm>
#include <cmath>
#include <tuple>

#include "platform/screen.hpp"

namespace kov::platform::screen {

Area fitInside(Area window, Area workArea) {
  if (workArea.width <= 0 || workArea.height <= 0) return window;
  window.width = std::min(window.width, workArea.width);
  window.height = std::min(window.height, workArea.height);
  // The size is cut first so that the upper bound cannot fall below the lower one, which
  // std::clamp requires. In a work area from 0 to 1920, a window 800 wide at x 1500 moves to 1120.
  window.x = std::clamp(window.x, workArea.x, workArea.x + workArea.width - window.width);
  window.y = std::clamp(window.y, workArea.y, workArea.y + workArea.height - window.height);
  return window;
}

std::vector<Monitor> monitorList(std::vector<Monitor> reported) {
  std::erase_if(reported, [](const Monitor& m) { return m.area.width <= 0 || m.area.height <= 0; });
  if (reported.empty()) return reported;
  auto primary = std::find_if(reported.begin(), reported.end(), [](const Monitor& m) { return m.primary; });
  if (primary == reported.end()) primary = reported.begin();
  for (Monitor& m : reported) {
    if (!std::isfinite(m.scale) || m.scale <= 0) m.scale = 1.0;
    // Compares addresses, so when several monitors are marked only the first of them stays
    // primary.
    m.primary = &m == &*primary;
  }
  // The swap may leave the former front monitor out of order; the sort, which skips the primary,
  // puts it back in place.
  std::iter_swap(reported.begin(), primary);
  std::stable_sort(reported.begin() + 1, reported.end(), [](const Monitor& a, const Monitor& b) {
    return std::tie(a.area.x, a.area.y) < std::tie(b.area.x, b.area.y);
  });
  return reported;
}

const Monitor* findMonitor(const std::vector<Monitor>& monitors, const MonitorChoice& choice) {
  if (choice.empty()) return nullptr;
  if (!choice.name.empty()) {
    for (const Monitor& m : monitors)
      if (m.name == choice.name) return &m;
  }
  // Also reached when a name matched nothing. The width test keeps a choice without a place from
  // matching.
  for (const Monitor& m : monitors)
    if (choice.area.width > 0 && m.area == choice.area) return &m;
  return nullptr;
}

double scaleForDpi(unsigned dpi) { return dpi == 0 ? 1.0 : dpi / 96.0; }

}  // namespace kov::platform::screen
