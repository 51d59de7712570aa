#include "platform/process.hpp"

#include <unistd.h>

#include <filesystem>

namespace kov::platform {

std::string executablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string executableDir() {
  std::string exe = executablePath();
  return exe.empty() ? std::string(".") : std::filesystem::path(exe).parent_path().string();
}

void exitNow(int code) { ::_exit(code); }

}  // namespace kov::platform
