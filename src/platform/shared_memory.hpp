#pragma once
// A named shared-memory block, opened read-only and mapped into this process: the POSIX object
// "/NAME" on Linux, the named file mapping "NAME" on Windows.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kov::platform {

class SharedMemory {
 public:
  // What failed when opening; the caller words its own error for each.
  // Refused: the block exists but does not let this process open it.
  enum class Failure { InvalidName, Open, Refused, Map };
  struct OpenError {
    Failure failure = Failure::Open;
    std::string cause;  // the system's text
  };
  // Opens the block `name` read-only and maps `length` bytes from its start (all of it, when it
  // is shorter: size() tells). Null with `error` filled on failure; nothing stays open then.
  static std::unique_ptr<SharedMemory> open(const std::string& name, std::size_t length, OpenError& error);
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  const unsigned char* view() const;
  // The block's size now. A POSIX object can be resized by its creator at any time; a Windows
  // mapping keeps its size, read once from the view (VirtualQuery, whole pages).
  Result<std::size_t> size() const;
  // Copies the n bytes at `offset` to the same offset of dst; false, with part of them written,
  // when the block ends inside the range (it is shorter, or was shortened during the copy).
  bool copyOut(void* dst, std::size_t offset, std::size_t n) const;

  // What the block's name names now.
  enum class Naming {
    This,     // this block
    Nothing,  // nothing: the creator removed it, and this mapping holds the last contents
    Another,  // a block made anew under the same name, to be opened in place of this one
  };
  Naming naming() const;

  struct Impl;

 private:
  explicit SharedMemory(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Where people find a block of that name: its file (/dev/shm/NAME) on Linux, its name on Windows.
std::string sharedMemoryPlace(const std::string& name);
// Whether a block of that name exists now (one that refuses us exists too).
bool sharedMemoryExists(const std::string& name);
// Why an existing block refuses to be opened, in the driver's words. On Windows that is a game
// started as administrator (or by another user): its block then refuses a program started
// without those rights.
std::string_view refusedReason();

// Copies n bytes of a shared mapping; false, with part of dst written, when the mapping turns
// out to end inside the range instead of the process dying of SIGBUS (POSIX). On Windows a
// mapping cannot shrink and the copy is a plain one.
bool copyFromMapping(void* dst, const void* src, std::size_t n);

}  // namespace kov::platform
