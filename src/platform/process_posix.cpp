// The process helpers for POSIX systems.
#include "platform/process.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace kov::platform {

Result<std::string> executablePath() {
  std::error_code ec;
  const std::filesystem::path found = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"readlink /proc/self/exe: " + ec.message()};
  auto resolved = std::filesystem::canonical(found, ec);
  // The link's own text is the fallback when it no longer resolves, for example after the
  // executable was deleted while running.
  return ec ? found.string() : resolved.string();
}

std::vector<std::string> commandLineArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t i = 0; i < all.size();) {  // each argument ends with a zero byte
    std::size_t end = all.find('\0', i);
    // Text after the last zero byte still counts as an argument. Empty arguments are kept: the
    // bytes "app\0-x\0\0" give "app", "-x" and "".
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, i, end - i);
    i = end + 1;
  }
  // Drops the program's name; the list is empty when the file could not be read, and erasing from
  // it would be undefined.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

std::vector<std::string> programArguments(int argc, char** argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

std::string userDataDirectory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // Only an absolute path is accepted; an empty or relative value falls through to HOME.
  if (xdg != nullptr && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.local/share";
}

std::string workingDirectory() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.string();
}

Result<long> startProcess(const std::string& program, const std::vector<std::string>& args,
                          const std::string& folder, const std::vector<std::string>& extraEnv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // These actions run in the child, in the order added, before the program is loaded. This
  // process's own folder therefore stays as it is, and a relative `program` is looked up from
  // `folder`.
  posix_spawn_file_actions_addchdir_np(&actions, folder.empty() ? "." : folder.c_str());
  // Closes every descriptor from 3 upwards, leaving standard input, output and error.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once `owned` is complete, since adding to it later could move the
  // strings. Both `owned` and `extra` must outlive the spawn call.
  for (std::string& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> extra = extraEnv;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  for (std::string& e : extra) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (err != 0) return Error{"fork/exec " + program + ": " + std::strerror(err)};
  return static_cast<long>(pid);
}

std::optional<int> exitCodeOf(long pid) {
  int status = 0;
  pid_t got = 0;
  // WNOHANG makes this a question, not a wait: 0 means still running, -1 that this is no child of
  // ours or was already collected. Both end as nothing; only an interrupted call is repeated.
  do got = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  while (got < 0 && errno == EINTR);
  if (got != static_cast<pid_t>(pid)) return std::nullopt;
  // A process ended by signal 9 answers 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

long processId() { return static_cast<long>(::getpid()); }

bool waitForExit(long pid, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  // A process descriptor turns readable once the process has ended, zombie or not.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return errno == ESRCH;  // gone already (or no such call: then do not wait)
  bool ended = false;
  for (;;) {
    // Worked out again on each round, so that interrupted polls do not stretch the timeout.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n > 0) {
      ended = true;
      break;
    }
    if (n < 0 && errno != EINTR) break;
  }
  ::close(fd);
  return ended;
}

Result<void> raiseOpenFilesLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return Error{std::string("getrlimit: ") + std::strerror(errno)};
  rlim_t target = limit.rlim_max;
  if (target == RLIM_INFINITY) {  // the kernel's own ceiling is the most a process may have
    std::ifstream in("/proc/sys/fs/nr_open");
    unsigned long long most = 0;
    // With the ceiling unreadable there is no number to aim for; the limit stays and this counts
    // as success.
    if (!(in >> most) || most == 0) return {};
    target = static_cast<rlim_t>(most);
  }
  if (limit.rlim_cur >= target) return {};
  // Only the soft value changes: soft 1024 with hard 4096 becomes 4096 for both. Going up to the
  // hard limit needs no privilege.
  limit.rlim_cur = target;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return Error{std::string("setrlimit: ") + std::strerror(errno)};
  return {};
}

ConsoleOutput::ConsoleOutput() = default;
// Flushing here gets the text out even if exitNow follows, which would drop whatever is still
// buffered.
ConsoleOutput::~ConsoleOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
}

std::optional<std::string> environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing is not the same as one unset: it answers an empty string.
  if (value == nullptr) return std::nullopt;
  // Copied, because a later change of the environment may invalidate getenv's pointer.
  return std::string(value);
}

void unsetEnvironment(const char* name) { ::unsetenv(name); }

// Holds for the whole process; such a write then fails with EPIPE, which its caller has to handle.
void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

void exitNow(int code) { ::_exit(code); }

}  // namespace kov::platform
