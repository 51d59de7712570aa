// The parts of the process helpers that need no call of the operating system's own.
#include "platform/process.hpp"

#include <filesystem>

#include "base/files.hpp"

namespace kov::platform {

std::string executableDir() {
  Result<std::string> exe = executablePath();
  return exe.ok() ? files::utf8Text(files::utf8Path(*exe).parent_path()) : std::string(".");
}

}  // namespace kov::platform
