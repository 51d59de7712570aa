#include "platform/process.hpp"

#include <unistd.h>

#include <filesystem>

namespace kov::platform {

Result<std::string> executablePath() {
  std::error_code ec;
  const std::filesystem::path found = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"readlink /proc/self/exe: " + ec.message()};
  auto resolved = std::filesystem::canonical(found, ec);
  return ec ? found.string() : resolved.string();
}

std::string executableDir() {
  Result<std::string> exe = executablePath();
  return exe.ok() ? std::filesystem::path(*exe).parent_path().string() : std::string(".");
}

void exitNow(int code) { ::_exit(code); }

}  // namespace kov::platform
