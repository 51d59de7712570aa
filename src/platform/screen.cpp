// The toolkit-free geometry of the screen.
#include <algorithm>

#include "platform/screen.hpp"

namespace kov::platform::screen {

Area fitInside(Area window, Area workArea) {
  if (workArea.width <= 0 || workArea.height <= 0) return window;
  window.width = std::min(window.width, workArea.width);
  window.height = std::min(window.height, workArea.height);
  window.x = std::clamp(window.x, workArea.x, workArea.x + workArea.width - window.width);
  window.y = std::clamp(window.y, workArea.y, workArea.y + workArea.height - window.height);
  return window;
}

}  // namespace kov::platform::screen
