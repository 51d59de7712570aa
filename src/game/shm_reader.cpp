#include "game/shm_reader.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kov::game {
namespace {

Error systemError(std::string_view prefix, int err) { return wrapError(prefix, std::strerror(err)); }

// A POSIX shared-memory name is one path component after the leading '/'.
const char* invalidNameCause(const std::string& name) {
  if (name.empty()) return "empty name";
  if (name.find('/') != std::string::npos) return "name contains '/'";
  if (name.find('\0') != std::string::npos) return "name contains a zero byte";
  if (name.size() > NAME_MAX - 1) return "name too long";
  return nullptr;
}

// The copy guard: SIGBUS on a thread inside copyFromMapping jumps back out of the copy. The
// handler runs with SIGBUS unblocked (SA_NODEFER) so that the jump, which saves no signal mask
// (saving it would cost a system call per copy), leaves the mask as it was.
thread_local sigjmp_buf* volatile copyGuard = nullptr;
struct sigaction previousBusAction;

void onBus(int sig, siginfo_t* info, void* context) {
  if (sigjmp_buf* guard = copyGuard) siglongjmp(*guard, 1);
  // Not a guarded copy: the signal goes where it would have gone without us.
  if ((previousBusAction.sa_flags & SA_SIGINFO) != 0) return previousBusAction.sa_sigaction(sig, info, context);
  if (previousBusAction.sa_handler == SIG_IGN) return;
  if (previousBusAction.sa_handler != SIG_DFL) return previousBusAction.sa_handler(sig);
  ::signal(SIGBUS, SIG_DFL);
  ::raise(SIGBUS);
}

void installBusGuard() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action{};
    action.sa_sigaction = onBus;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previousBusAction);
  });
}

}  // namespace

bool copyFromMapping(void* dst, const void* src, std::size_t n) {
  installBusGuard();
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) != 0) {
    copyGuard = nullptr;
    return false;
  }
  copyGuard = &jump;
  std::memcpy(dst, src, n);
  copyGuard = nullptr;
  return true;
}

Reader::Reader(std::string name) : name_(std::move(name)), data_(std::make_shared<LMUObjectOut>()) {}

Reader::~Reader() { (void)Close(); }

Result<void> Reader::Open() {
  std::lock_guard lock(mu_);
  if (const char* cause = invalidNameCause(name_)) return wrapError("shared memory: invalid name", cause);
  int fd = ::shm_open(("/" + name_).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return systemError("shared memory: open failed (is LMU running?)", errno);
  return mapLocked(fd);
}

// Takes fd over: maps it in place of the current mapping, or closes it on failure.
Result<void> Reader::mapLocked(int fd) {
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return systemError("shared memory: open failed", err);
  }
  // Mapping past the object's current end is allowed; Update's copy is guarded.
  void* view = ::mmap(nullptr, kBlockSize, PROT_READ, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    int err = errno;
    ::close(fd);
    return systemError("shared memory: map failed", err);
  }
  closeLocked();
  fd_ = fd;
  view_ = static_cast<const unsigned char*>(view);
  size_ = static_cast<std::size_t>(st.st_size);
  return {};
}

Result<void> Reader::Update() {
  std::lock_guard lock(mu_);
  if (view_ == nullptr) return Error{"shared memory: not opened"};
  if (size_ < kBlockSize) {
    if (Result<void> shortBlock = shortBlockError(); !shortBlock) return shortBlock;
  }
  // The object can be shortened by whoever created it, at any moment, and reading a mapped
  // page past its end raises SIGBUS. The copy is guarded, so a page past the end stops it with
  // an error, with no system call on the way when the block is whole. The copy goes into a
  // record no snapshot and not the current record uses, so a torn copy never replaces what
  // the last good one left.
  std::shared_ptr<LMUObjectOut> target = spareRecord();
  if (!copyFromMapping(static_cast<void*>(target.get()), view_, kBlockSize)) {
    spare_ = std::move(target);
    if (Result<void> shortBlock = shortBlockError(); !shortBlock) return shortBlock;
    return wrapError("shared memory: read error", "the block was shortened during the copy");
  }
  spare_ = std::exchange(data_, std::move(target));
  return {};
}

// Reads the object's size; an error when it is shorter than the layout.
Result<void> Reader::shortBlockError() {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return systemError("shared memory: read error", errno);
  size_ = static_cast<std::size_t>(st.st_size);
  if (size_ >= kBlockSize) return {};
  return wrapError("shared memory: read error",
                   "block is " + std::to_string(size_) + " bytes, the layout needs " + std::to_string(kBlockSize));
}

Result<bool> Reader::Refresh() {
  std::lock_guard lock(mu_);
  if (view_ == nullptr) return Error{"shared memory: not opened"};
  struct stat mapped{};
  if (::fstat(fd_, &mapped) != 0) return systemError("shared memory: read error", errno);
  size_ = static_cast<std::size_t>(mapped.st_size);
  int fd = ::shm_open(("/" + name_).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;  // removed: the last contents stay until a new block appears
  struct stat named{};
  if (::fstat(fd, &named) == 0 && named.st_dev == mapped.st_dev && named.st_ino == mapped.st_ino) {
    ::close(fd);
    return false;
  }
  if (Result<void> reopened = mapLocked(fd); !reopened) return reopened.error();
  return true;
}

// The spare when no snapshot holds it any more, else a new record. A record whose only owner
// is this reader can be overwritten: no snapshot can see the change.
std::shared_ptr<LMUObjectOut> Reader::spareRecord() {
  if (spare_ && spare_.use_count() == 1) {
    // Orders our copy after the last reads of the holder that let go.
    std::atomic_thread_fence(std::memory_order_acquire);
    return std::exchange(spare_, nullptr);
  }
  return std::make_shared<LMUObjectOut>();
}

Snapshot Reader::Data() const {
  std::lock_guard lock(mu_);
  return data_;
}

std::size_t Reader::Size() const {
  std::lock_guard lock(mu_);
  return fd_ >= 0 ? size_ : 0;
}

bool Reader::IsConnected() const {
  std::lock_guard lock(mu_);
  return view_ != nullptr;
}

Result<void> Reader::Close() {
  std::lock_guard lock(mu_);
  closeLocked();
  return {};
}

void Reader::closeLocked() {
  if (view_ != nullptr) {
    ::munmap(const_cast<unsigned char*>(view_), kBlockSize);
    view_ = nullptr;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  size_ = 0;
}

}  // namespace kov::game
