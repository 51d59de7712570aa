#pragma once
// Test fixtures for running the real programs: a temporary folder, a free port, a child process
// with its output captured, and waiting for its exit or for a line in a file.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kov::test {

std::filesystem::path binaryPath(const std::string& name);  // a program of this build
unsigned short freePort();
std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& text);
// The file's SHA-256 in lower-case hexadecimal as the league would publish it (by sha256sum,
// not by the code under test); empty when it cannot be read.
std::string sha256Hex(const std::filesystem::path& file);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class Process {
 public:
  // Starts `program` with `args` in `workDir`; stdout and stderr go to files there.
  Process(const std::filesystem::path& program, std::vector<std::string> args, const std::filesystem::path& workDir,
          std::vector<std::string> extraEnv = {});
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code, or none if it has not ended within `timeout` (-signal if killed by one).
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  bool running();
  void kill(int sig = 9);
  std::string stdoutText() const;
  std::string stderrText() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path out_, err_;
};

// Polls `predicate` every 20 ms until it holds or `timeout` passes.
template <class F>
bool eventually(F predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    struct timespec ts{0, 20'000'000};
    nanosleep(&ts, nullptr);
  }
}

}  // namespace kov::test
