// The file helpers' calls of the operating system, for POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "base/files.hpp"

namespace kov::files {
namespace {

std::atomic<ReplaceStep> failingStep{ReplaceStep::None};
std::atomic<int> failingErr{0};

// Whether `step` is made to fail (errno set), for the tests of each step.
bool injected(ReplaceStep step) {
  if (failingStep.load() != step) return false;
  // Set as a failing system call would, so callers report both through errno.
  errno = failingErr.load();
  return true;
}

Error osError(std::string_view step, const std::string& path, int err) {
  return Error{std::string(step) + " " + path + ": " + std::strerror(err)};
}

// Creates `<file>.tmp-XXXXXX` with a name no other file has; -1 with errno set on failure.
int createUnique(const std::string& stem, std::string& path) {
  // Letters and digits only, six of them: removeReplaceLeftovers recognises a leftover by exactly
  // that shape.
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = stem;
    // The subtraction leaves out the string's closing NUL, so the index runs from 0 to 61.
    for (int i = 0; i < 6; ++i) path.push_back(kChars[rng() % (sizeof kChars - 1)]);
    // O_EXCL makes an existing name fail with EEXIST, the one error worth another name; any other
    // ends the search at once.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;  // errno stays EEXIST
}

}  // namespace

Result<std::string> readWhole(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{std::strerror(errno)};
  std::string out;
  struct stat st {};
  // The size only saves reallocations: the loop reads until end of file, so a file that grows or
  // reports size 0 is still read whole.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return Error{std::strerror(err)};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<void> renameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error{"rename " + from + " " + to + ": " + std::strerror(errno)};
  return {};
}

bool removeFile(const std::string& file) { return ::unlink(file.c_str()) == 0; }

const char* const kNullDevice = "/dev/null";

int openForWriting(const std::filesystem::path& file, WriteMode mode, int permissions) {
  const int how = mode == WriteMode::Truncate ? O_TRUNC : O_APPEND;
  return ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | how, static_cast<mode_t>(permissions));
}

bool closeFile(int fd) { return ::close(fd) == 0; }

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of 0 bytes sets no errno, and trying again could loop forever.
      if (n == 0) errno = EIO;
      return false;
    }
    // After a short write the loop goes on with the rest: 4 of 10 bytes taken leaves 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<void> replaceAtomically(const std::filesystem::path& file, std::string_view content) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp;
  int fd = injected(ReplaceStep::Create) ? -1 : createUnique(file.string() + ".tmp-", temp);
  if (fd < 0) return osError("create temporary file in", dir.string(), errno);
  // Callers pass errno by value, so closing and unlinking here cannot change the cause reported;
  // `open` tells whether fd is still to be closed.
  auto fail = [&](std::string_view step, int err, bool open) {
    if (open) ::close(fd);
    ::unlink(temp.c_str());
    return osError(step, temp, err);
  };

  struct stat existing {};
  // When stat fails, as for a new file, the mode from createUnique stays. Otherwise fchmod sets
  // the old permission bits exactly, since the umask does not apply to it; 07777 drops the file
  // type bits.
  if (::stat(file.c_str(), &existing) == 0 &&
      (injected(ReplaceStep::Chmod) || ::fchmod(fd, existing.st_mode & 07777) != 0))
    return fail("chmod", errno, true);
  if (injected(ReplaceStep::Write) || !writeAll(fd, content)) return fail("write", errno, true);
  // Synced before the rename: otherwise a power loss could leave the new name on content that
  // never reached the disk.
  if (injected(ReplaceStep::SyncFile) || ::fsync(fd) != 0) return fail("sync", errno, true);
  if (injected(ReplaceStep::Close)) {
    int err = errno;
    ::close(fd);
    return fail("close", err, false);
  }
  // Not closed again on failure: the number may already belong to a file another thread opened.
  if (::close(fd) != 0) return fail("close", errno, false);
  if (injected(ReplaceStep::Rename) || ::rename(temp.c_str(), file.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return osError("rename " + temp, file.string(), err);
  }

  // The rename reaches the disk with the folder. A folder that cannot be opened for reading is
  // not synced; a file system that cannot sync folders (EINVAL) has nothing to do.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return {};
  // From here `file` already holds the new content, so an error means only that the rename may not
  // last.
  bool synced = !injected(ReplaceStep::SyncFolder) && (::fsync(dirFd) == 0 || errno == EINVAL);
  int err = errno;
  ::close(dirFd);
  if (!synced) return osError("sync folder", dir.string(), err);
  return {};
}

void failReplaceStepForTesting(ReplaceStep step, int err) {
  // The error goes first, so a thread that sees the step also finds its errno.
  failingErr.store(err);
  failingStep.store(step);
}

}  // namespace kov::files
