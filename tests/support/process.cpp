/*
 * Runs programs of the build as child processes and gives tests the files, folders and ports they
 * need. Each Process writes its output to two files named after the test's pid and a counter, so
 * the text can be read while the child runs as well as afterwards. waitExit() alone sets status_,
 * at the moment it reaps the child; running(), kill() and the destructor all depend on that value.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "base/files.hpp"

extern char** environ;

namespace kov::test {

std::filesystem::path binaryPath(const std::string& name) {
  for (const char* sub : {"src", "tools/lmu-sim", "tools/league-sim", "."}) {
    auto p = std::filesystem::path(KOV_BINARY_DIR) / sub / name;
    if (std::filesystem::exists(p)) return p;
  }
  throw std::runtime_error("no program " + name + " in the build");
}

unsigned short freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose; getsockname() below then reports its choice.
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

std::string readFile(const std::filesystem::path& p) {
  Result<std::string> text = files::readWhole(p);
  // An unreadable file and an empty one look the same to the caller.
  return text.ok() ? std::move(*text) : std::string();
}

void writeFile(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string sha256Hex(const std::filesystem::path& file) {
  std::string out;
  if (FILE* p = ::popen(("sha256sum '" + file.string() + "' 2>/dev/null").c_str(), "r")) {
    char digest[65] = {};
    // A SHA-256 is 32 bytes, so 64 hex digits; fewer mean sha256sum failed. The 65th byte stays
    // zero and ends the string.
    if (std::fread(digest, 1, 64, p) == 64) out = digest;
    ::pclose(p);
  }
  return out;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kov-test-XXXXXX").string();
  // mkdtemp() writes the chosen name over the X's, so path_ is taken only afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have made the folder read-only, which would stop the removal of its entries.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

Process::Process(const std::filesystem::path& program, std::vector<std::string> args,
                 const std::filesystem::path& workDir, std::vector<std::string> extraEnv) {
  static int counter = 0;
  std::string tag = std::to_string(::getpid()) + "-" + std::to_string(counter++);
  out_ = workDir / (".stdout-" + tag);
  err_ = workDir / (".stderr-" + tag);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // _exit() skips the exit handlers and stdio buffers the child inherited from the test.
    if (::chdir(workDir.c_str()) != 0) ::_exit(127);
    int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setpgid(0, 0);
    // putenv() keeps the pointer itself; the strings live until execv() replaces the process.
    for (auto& e : extraEnv) ::putenv(e.data());
    std::vector<char*> argv;
    std::string prog = program.string();
    argv.push_back(prog.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    ::_exit(127);
  }
}

Process::~Process() {
  if (!status_) {
    kill(SIGKILL);
    waitExit(std::chrono::seconds(5));
  }
}

std::optional<int> Process::waitExit(std::chrono::milliseconds timeout) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Exit code 3 gives 3, death by SIGKILL gives -9.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
      return status_;
    }
    // Checked after waitpid(), so a timeout of 0 still looks once, which running() relies on.
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    ::usleep(10'000);
  }
}

bool Process::running() { return !waitExit(std::chrono::milliseconds(0)).has_value(); }

void Process::kill(int sig) {
  // Once the child is reaped its pid may belong to another process, so no signal is sent then.
  if (!status_ && pid_ > 0) ::kill(pid_, sig);
}

std::string Process::stdoutText() const { return readFile(out_); }
std::string Process::stderrText() const { return readFile(err_); }

}  // namespace kov::test
