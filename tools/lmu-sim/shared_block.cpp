#include "shared_block.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lmusim {

using kov::game::kBlockSize;

kov::Result<SharedBlock> SharedBlock::create(const std::string& name) {
  if (name.empty() || name.size() > 200 || name.find('/') != std::string::npos)
    return kov::Error{"shared memory: invalid name: " + name};
  std::string path = "/" + name;
  // An object left by an earlier run is taken over, as the game reuses a block a reader holds.
  int fd = ::shm_open(path.c_str(), O_CREAT | O_RDWR, 0644);
  if (fd < 0) return kov::wrapError("shared memory: create " + path, std::strerror(errno));
  if (::ftruncate(fd, static_cast<off_t>(kBlockSize)) != 0) {
    int e = errno;
    ::close(fd);
    return kov::wrapError("shared memory: size " + path, std::strerror(e));
  }
  void* view = ::mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    int e = errno;
    ::close(fd);
    return kov::wrapError("shared memory: map " + path, std::strerror(e));
  }
  return SharedBlock(std::move(path), fd, static_cast<unsigned char*>(view));
}

SharedBlock::SharedBlock(SharedBlock&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_), view_(other.view_), size_(other.size_) {
  other.fd_ = -1;
  other.view_ = nullptr;
}

SharedBlock::~SharedBlock() {
  if (view_ != nullptr) ::munmap(view_, kBlockSize);
  if (fd_ >= 0) {
    ::close(fd_);
    ::shm_unlink(path_.c_str());
  }
}

void SharedBlock::write(const kov::game::LMUObjectOut& frame) {
  // The mapping keeps the full length; touching pages past a shrunken object's end would kill
  // us with SIGBUS, so only the part it still holds is written.
  std::memcpy(view_, &frame, std::min(size_, kBlockSize));
}

kov::Result<void> SharedBlock::resize(std::size_t bytes) {
  if (bytes > kBlockSize) return kov::Error{"shared memory: resize: larger than the layout"};
  if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0)
    return kov::wrapError("shared memory: resize " + path_, std::strerror(errno));
  size_ = bytes;
  return {};
}

}  // namespace lmusim
