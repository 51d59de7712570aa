#pragma once
// Reader of the game's shared-memory block: opens it read-only (platform/shared_memory), copies
// the block (whole, or the part that holds data) into a record on Update and hands out
// snapshots that later updates never change. Every operation holds the reader's lock for its
// whole duration. A block shorter than the layout is a read error, never a crash: its size is
// read at open and by Refresh, and every copy is guarded against running off its end in
// between. A shortening that ends inside the last page cannot fault (the page reads as zeros
// past the end), so only the size read by Refresh tells it.
#include <memory>
#include <mutex>
#include <string>

#include "base/result.hpp"
#include "game/lmu_layout.hpp"
#include "platform/shared_memory.hpp"

namespace kov::game {

using Snapshot = std::shared_ptr<const LMUObjectOut>;

class Reader {
 public:
  // name: the block's name without the leading '/', "LMU_Data" for the game.
  explicit Reader(std::string name = "LMU_Data");
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Opens and maps the block; call only while not connected.
  Result<void> Open();
  // Whether the last Open failed because the block exists but refuses us.
  bool Refused() const;
  // What an update copies: the whole block; or what the game's data is read for, which is
  // everything but the scoring stream and the entries past `NumVehicles` (the player's
  // telemetry entry always); or only what the player's telemetry is read for: that much less
  // the other cars' telemetry entries (the player's are the one the telemetry names and, when
  // it names none, the one paired with the car the scoring flags); or what Populated copies and
  // the results stream up to its end (its first zero byte). Skipped bytes keep what an earlier
  // update left there.
  enum class Extent { Whole, Populated, Player, PopulatedAndStream };
  // Copies the mapped block into the current record. No system call while the block is whole;
  // while it is known to be short, reads its size again before trying.
  Result<void> Update(Extent extent = Extent::Whole);
  // Reads the block's size again and whether its name still names the object that is mapped:
  // when the game (or a bridge) created the block anew, maps the new one and answers true.
  // A name that names nothing keeps the old mapping (the game has exited). A few system
  // calls: call it on a slow cadence, not every update.
  Result<bool> Refresh();
  // The record of the last successful Update (all zero before the first); immutable.
  Snapshot Data() const;
  bool IsConnected() const;
  // The object's size in bytes when last read; 0 when not connected.
  std::size_t Size() const;
  // Unmaps and closes; does nothing when not connected.
  Result<void> Close();

 private:
  void closeLocked();
  Result<void> openLocked();
  Result<void> shortBlockError();
  bool copyPopulated(LMUObjectOut& to, bool everyCar) const;
  bool copyStream(LMUObjectOut& to) const;
  std::shared_ptr<LMUObjectOut> spareRecord();

  mutable std::mutex mu_;
  std::string name_;
  std::unique_ptr<platform::SharedMemory> block_;
  std::size_t size_ = 0;  // the block's size when last read
  bool refused_ = false;
  std::shared_ptr<LMUObjectOut> data_;
  std::shared_ptr<LMUObjectOut> spare_;  // the record before the current one, reused once free
};

// Copies n bytes of a shared mapping; false, with part of dst written, when the mapping turns
// out to end inside the range (the object is shorter than n, or was shortened during the copy)
// instead of the process dying of SIGBUS.
bool copyFromMapping(void* dst, const void* src, std::size_t n);

}  // namespace kov::game
