// The parts of the process helpers that need no call of the operating system's own.
#include "platform/process.hpp"

#include <filesystem>

namespace kov::platform {

std::string executableDir() {
  Result<std::string> exe = executablePath();
  return exe.ok() ? std::filesystem::path(*exe).parent_path().string() : std::string(".");
}

}  // namespace kov::platform
