#include "game/shm_reader.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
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

}  // namespace

Reader::Reader(std::string name) : name_(std::move(name)), data_(std::make_shared<LMUObjectOut>()) {}

Reader::~Reader() { (void)Close(); }

Result<void> Reader::Open() {
  std::lock_guard lock(mu_);
  if (const char* cause = invalidNameCause(name_)) return wrapError("shared memory: invalid name", cause);
  int fd = ::shm_open(("/" + name_).c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return systemError("shared memory: open failed (is LMU running?)", errno);
  // Mapping past the object's current end is allowed; Update checks the size before reading.
  void* view = ::mmap(nullptr, kBlockSize, PROT_READ, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    int err = errno;
    ::close(fd);
    return systemError("shared memory: map failed", err);
  }
  fd_ = fd;
  view_ = static_cast<const unsigned char*>(view);
  return {};
}

Result<void> Reader::Update() {
  std::lock_guard lock(mu_);
  if (view_ == nullptr) return Error{"shared memory: not opened"};
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return systemError("shared memory: read error", errno);
  if (st.st_size < static_cast<off_t>(kBlockSize)) {
    return wrapError("shared memory: read error", "block is " + std::to_string(st.st_size) +
                                                      " bytes, the layout needs " +
                                                      std::to_string(kBlockSize));
  }
  std::shared_ptr<LMUObjectOut> target = writableRecord();
  std::memcpy(static_cast<void*>(target.get()), view_, kBlockSize);
  if (target != data_) {
    spare_ = std::move(data_);
    data_ = std::move(target);
  }
  return {};
}

// The current record when no snapshot shares it, else the spare, else a new one. A record
// whose only owner is this reader can be overwritten: no snapshot can see the change.
std::shared_ptr<LMUObjectOut> Reader::writableRecord() {
  // The acquire fence orders our copy after the last reads of the holder that let go.
  if (data_.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return data_;
  }
  if (spare_ && spare_.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
    return std::exchange(spare_, nullptr);
  }
  return std::make_shared<LMUObjectOut>();
}

Snapshot Reader::Data() const {
  std::lock_guard lock(mu_);
  return data_;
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
}

}  // namespace kov::game
