#pragma once
// The block as the game publishes it: a POSIX shared-memory object created (or taken over)
// under a name, sized to the full layout and mapped for writing. The simulator writes whole
// frames with one copy, and can shrink the object to show readers a short block.
#include <cstddef>
#include <string>

#include "base/result.hpp"
#include "game/lmu_layout.hpp"

namespace lmusim {

class SharedBlock {
 public:
  // name: without the leading '/', e.g. "LMU_Data".
  static kov::Result<SharedBlock> create(const std::string& name);
  SharedBlock(SharedBlock&& other) noexcept;
  SharedBlock& operator=(SharedBlock&&) = delete;
  ~SharedBlock();  // unmaps and removes the name: the game has gone

  // Copies the frame in; only the bytes the object still holds when it has been shrunk.
  void write(const kov::game::LMUObjectOut& frame);
  // Sets the object's size (the full layout restores it). Readers that map it keep going.
  kov::Result<void> resize(std::size_t bytes);
  std::size_t size() const { return size_; }

 private:
  SharedBlock(std::string path, int fd, unsigned char* view) : path_(std::move(path)), fd_(fd), view_(view) {}
  std::string path_;
  int fd_ = -1;
  unsigned char* view_ = nullptr;
  std::size_t size_ = kov::game::kBlockSize;
};

}  // namespace lmusim
