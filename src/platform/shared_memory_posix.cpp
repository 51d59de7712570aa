// POSIX shared memory: shm_open("/NAME") and a read-only mmap. An object shorter than the
// mapping raises SIGBUS on a read past its end; copies are guarded against it.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/block_copy.hpp"
#include "platform/shared_memory.hpp"

namespace kov::platform {

namespace {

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
  copyBlock(dst, src, n);
  copyGuard = nullptr;
  return true;
}

struct SharedMemory::Impl {
  std::string name;
  int fd = -1;
  const unsigned char* view = nullptr;
  std::size_t length = 0;
  ~Impl() {
    if (view != nullptr) ::munmap(const_cast<unsigned char*>(view), length);
    if (fd >= 0) ::close(fd);
  }
};

SharedMemory::SharedMemory(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SharedMemory::~SharedMemory() = default;

std::unique_ptr<SharedMemory> SharedMemory::open(const std::string& name, std::size_t length, OpenError& error) {
  if (const char* cause = invalidNameCause(name)) {
    error = {Failure::InvalidName, cause};
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->name = name;
  impl->fd = ::shm_open(("/" + name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (impl->fd < 0) {
    error = {errno == EACCES ? Failure::Refused : Failure::Open, std::strerror(errno)};
    return nullptr;
  }
  // Mapping past the object's current end is allowed; copies are guarded.
  void* view = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, impl->fd, 0);
  if (view == MAP_FAILED) {
    error = {Failure::Map, std::strerror(errno)};
    return nullptr;
  }
  impl->view = static_cast<const unsigned char*>(view);
  impl->length = length;
  return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(impl)));
}

const unsigned char* SharedMemory::view() const { return impl_->view; }

Result<std::size_t> SharedMemory::size() const {
  struct stat st{};
  if (::fstat(impl_->fd, &st) != 0) return Error{std::strerror(errno)};
  return static_cast<std::size_t>(st.st_size);
}

bool SharedMemory::copyOut(void* dst, std::size_t offset, std::size_t n) const {
  return offset <= impl_->length && n <= impl_->length - offset &&
         copyFromMapping(static_cast<unsigned char*>(dst) + offset, impl_->view + offset, n);
}

SharedMemory::Naming SharedMemory::naming() const {
  int fd = ::shm_open(("/" + impl_->name).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return Naming::Nothing;
  struct stat named{}, mapped{};
  const bool same = ::fstat(fd, &named) == 0 && ::fstat(impl_->fd, &mapped) == 0 && named.st_dev == mapped.st_dev &&
                    named.st_ino == mapped.st_ino;
  ::close(fd);
  return same ? Naming::This : Naming::Another;
}

std::string_view refusedReason() { return "its file does not let this user read it: check its owner and permissions"; }

std::string sharedMemoryPlace(const std::string& name) { return "/dev/shm/" + name; }

bool sharedMemoryExists(const std::string& name) {
  struct stat st{};
  return ::stat(sharedMemoryPlace(name).c_str(), &st) == 0;
}

}  // namespace kov::platform
