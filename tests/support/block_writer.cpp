/*
 * Creates, sizes and maps a POSIX shared-memory object that a test fills as the game would, and
 * can reorder its telemetry. The mapping keeps the full layout's length for the writer's whole
 * life, while resize changes only the object beneath it.
 */
#include "support/block_writer.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace kov::test {

void shuffleTelemetry(game::LMUObjectOut& block, int n) {
  if (n < 2) return;
  game::LMUVehicleTelemetry* cars = block.Telemetry.TelemInfo;
  std::rotate(cars, cars + n - 1, cars + n);
  std::uint8_t& player = block.Telemetry.PlayerVehicleIdx;
  // With n = 3, player 1 becomes 2 and player 2 wraps to 0; an index of n or more names an entry
  // that did not move, so it stays.
  if (player < n) player = static_cast<std::uint8_t>((player + 1) % n);
}

std::string uniqueShmName() {
  static std::atomic<int> counter{0};
  return "kov_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

BlockWriter::BlockWriter(std::string name) : name_(name.empty() ? uniqueShmName() : std::move(name)) {
  // O_EXCL makes a name already in use an error instead of sharing another test's block.
  fd_ = ::shm_open(("/" + name_).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd_ < 0) throw std::runtime_error("shm_open " + name_ + ": " + std::strerror(errno));
  // A new object has length zero, and touching a mapped page beyond its end raises SIGBUS.
  resize(game::kBlockSize);
  void* p = ::mmap(nullptr, game::kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (p == MAP_FAILED) throw std::runtime_error(std::string("mmap: ") + std::strerror(errno));
  block_ = static_cast<game::LMUObjectOut*>(p);
}

BlockWriter::~BlockWriter() {
  if (block_ != nullptr) ::munmap(block_, game::kBlockSize);
  if (fd_ >= 0) ::close(fd_);
  ::shm_unlink(("/" + name_).c_str());
}

void BlockWriter::resize(std::size_t bytes) {
  if (::ftruncate(fd_, static_cast<off_t>(bytes)) != 0)
    throw std::runtime_error(std::string("ftruncate: ") + std::strerror(errno));
}

}  // namespace kov::test
