#pragma once
// Windows programs of this build run under Wine, in the prefix that the test run made once
// (tests/support/wine-prefix, a ctest fixture).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace kov::test {

// A program of the Windows build tree (<build>/windows).
std::filesystem::path windowsBinary(const std::string& name);
// The run's prefix.
std::filesystem::path winePrefix();
// The run's prefix and Wine's quiet settings, as NAME=value for a Process's environment.
std::vector<std::string> wineEnvironment();
// The wine command found on PATH.
std::filesystem::path wineProgram();
// Starts a Windows program under Wine in `workDir`, with `extraEnv` (NAME=value) added.
std::unique_ptr<Process> startUnderWine(const std::filesystem::path& exe, std::vector<std::string> args,
                                        const std::filesystem::path& workDir, std::vector<std::string> extraEnv = {});

// Removes /dev/shm/<name> when the test ends: the bridge leaves its file behind by design.
class DevShmFile {
 public:
  explicit DevShmFile(std::string name) : path_("/dev/shm/" + std::move(name)) {}
  ~DevShmFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kov::test
