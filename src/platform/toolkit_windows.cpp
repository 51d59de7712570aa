// The Windows build has no window toolkit yet: it runs as Linux does without a display, and the
// control page opens in any browser.
#include "platform/toolkit.hpp"

namespace kov::platform::toolkit {

void prepareEnvironment() {}

Result<Toolkit*> loadImage(std::string_view /*image*/) {
  return Error{"windows: cannot load the window toolkit: this build has no windows yet"};
}

}  // namespace kov::platform::toolkit

namespace kov::platform::screen {

bool displayConfigured() { return true; }

}  // namespace kov::platform::screen
