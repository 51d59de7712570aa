#pragma once
// The running executable and the ending of the process.
#include <string>

#include "base/result.hpp"

namespace kov::platform {

// The running executable's absolute path, with symbolic links resolved where that works.
Result<std::string> executablePath();
// Its folder, "." when the path is unknown.
std::string executableDir();
// Ends the process at once: no task is stopped in order, nothing is flushed or destroyed.
[[noreturn]] void exitNow(int code);

}  // namespace kov::platform
