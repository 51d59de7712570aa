#pragma once
// The display: starting the toolkit on the thread that becomes the UI thread, the primary
// monitor's size, and the modal warning box.
#include <chrono>
#include <functional>
#include <string_view>

namespace kov::platform::screen {

// Connects to the display and makes the calling thread the UI thread. Repeated calls return
// the first answer; false when there is no usable display.
bool openDisplay();

struct Size {
  int width = 0;
  int height = 0;
};
// The primary monitor in pixels (the first monitor when none is marked primary).
Size primarySize();

// Runs fn on the UI thread after `delay`; callable from any thread.
void dispatchAfter(std::chrono::milliseconds delay, std::function<void()> fn);

// A modal warning box with one OK button and no owner window; returns once it is closed.
void showWarningBox(std::string_view caption, std::string_view text);

}  // namespace kov::platform::screen
