#pragma once
// The running executable and the ending of the process.
#include <string>

namespace kov::platform {

// The running executable's absolute path (from /proc/self/exe), empty if unknown.
std::string executablePath();
std::string executableDir();
// Ends the process at once: no task is stopped in order, nothing is flushed or destroyed.
[[noreturn]] void exitNow(int code);

}  // namespace kov::platform
