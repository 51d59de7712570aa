#pragma once
// The already-running box: a modal warning with one OK button; without a display the same
// caption and text go to standard error.
#include <string_view>

namespace kov::platform {

inline constexpr std::string_view kAlreadyRunningCaption = "Already Running";
inline constexpr std::string_view kAlreadyRunningText =
    "KOV Driver Control is already running.\n\nClick  \u2715 Quit  in the existing window, then launch again.";

// Returns when the driver has closed the box.
void showAlreadyRunning(bool headless);

}  // namespace kov::platform
