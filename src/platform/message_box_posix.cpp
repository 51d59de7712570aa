#include "platform/message_box.hpp"

#include <cstdio>
#include <string>

#include "platform/screen.hpp"

namespace kov::platform {

void showAlreadyRunning(bool headless) {
  // Standard error gets the text either way: a driver who started us from a terminal reads it
  // there, and without a display it is all there is.
  std::string text = std::string(kAlreadyRunningCaption) + "\n" + std::string(kAlreadyRunningText) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  if (headless || !screen::openDisplay()) return;
  screen::showWarningBox(kAlreadyRunningCaption, kAlreadyRunningText);
}

}  // namespace kov::platform
