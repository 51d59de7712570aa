/*
 * Turns the name of a built Windows program into a child process running under Wine. Starting one
 * draws on the other functions: wineEnvironment takes the prefix from a state file in the build
 * tree, and wineProgram searches PATH. Whatever cannot be found is reported by a throw, before a
 * process is created.
 */
#include "support/wine.hpp"

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace kov::test {

std::filesystem::path windowsBinary(const std::string& name) {
  auto p = std::filesystem::path(KOV_BINARY_DIR) / "windows" / name;
  if (!std::filesystem::exists(p)) throw std::runtime_error("no Windows program " + name + " in the build");
  return p;
}

std::filesystem::path winePrefix() {
  std::string prefix = readFile(std::filesystem::path(KOV_BINARY_DIR) / "wine-prefix.state");
  while (!prefix.empty() && prefix.back() == '\n') prefix.pop_back();
  if (prefix.empty()) throw std::runtime_error("no Wine prefix for this run: run the tests through ctest");
  return prefix;
}

std::vector<std::string> wineEnvironment() {
  // Wine reads the names of Unix files and arguments in the locale's encoding: UTF-8, as the
  // tests write them, whatever locale the run was started in.
  return {"WINEPREFIX=" + winePrefix().string(), "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
          "LC_ALL=C.UTF-8"};
}

std::filesystem::path wineProgram() {
  const char* path = std::getenv("PATH");
  // An unset PATH falls back to /usr/bin alone.
  std::istringstream dirs(path != nullptr ? path : "/usr/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    auto p = std::filesystem::path(dir) / "wine";
    // An empty entry would make the path plain "wine", looked up in the current folder, so it is
    // skipped.
    if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p;
  }
  throw std::runtime_error("wine is not on PATH: run scripts/deps");
}

std::unique_ptr<Process> startUnderWine(const std::filesystem::path& exe, std::vector<std::string> args,
                                        const std::filesystem::path& workDir, std::vector<std::string> extraEnv) {
  // Wine takes the program to run as its first argument and passes it the rest.
  args.insert(args.begin(), exe.string());
  std::vector<std::string> env = wineEnvironment();
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return std::make_unique<Process>(wineProgram(), std::move(args), workDir, std::move(env));
}

}  // namespace kov::test
