/*
 * Writes the caption and the text to standard error and returns, whatever the flag says.
 */
#include "platform/message_box.hpp"

#include <cstdio>
#include <string>

namespace kov::platform {

void showAlreadyRunning(bool /*headless*/) {
  std::string text = std::string(kAlreadyRunningCaption) + "\n" + std::string(kAlreadyRunningText) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace kov::platform
