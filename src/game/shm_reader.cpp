#include "game/shm_reader.hpp"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace kov::game {

Reader::Reader(std::string name) : name_(std::move(name)), data_(std::make_shared<LMUObjectOut>()) {}

Reader::~Reader() { (void)Close(); }

Result<void> Reader::Open() {
  std::lock_guard lock(mu_);
  return openLocked();
}

// Opens the block in place of the current one, which stays when opening fails.
Result<void> Reader::openLocked() {
  platform::SharedMemory::OpenError failed;
  std::unique_ptr<platform::SharedMemory> block = platform::SharedMemory::open(name_, kBlockSize, failed);
  refused_ = !block && failed.failure == platform::SharedMemory::Failure::Refused;
  if (!block) {
    switch (failed.failure) {
      case platform::SharedMemory::Failure::InvalidName: return wrapError("shared memory: invalid name", failed.cause);
      case platform::SharedMemory::Failure::Open:
        return wrapError("shared memory: open failed (is LMU running?)", failed.cause);
      case platform::SharedMemory::Failure::Refused:
        return wrapError("shared memory: open refused (" + std::string(platform::refusedReason()) + ")", failed.cause);
      case platform::SharedMemory::Failure::Map: return wrapError("shared memory: map failed", failed.cause);
    }
  }
  Result<std::size_t> size = block->size();
  if (!size.ok()) return wrapError("shared memory: open failed", size.error().text);
  closeLocked();
  block_ = std::move(block);
  size_ = *size;
  return {};
}

Result<void> Reader::Update(Extent extent) {
  std::lock_guard lock(mu_);
  if (!block_) return Error{"shared memory: not opened"};
  if (size_ < kBlockSize) {
    if (Result<void> shortBlock = shortBlockError(); !shortBlock) return shortBlock;
  }
  // A POSIX object can be shortened by whoever created it, at any moment, and reading a mapped
  // page past its end raises SIGBUS. The copy is guarded, so a page past the end stops it with
  // an error, with no system call on the way when the block is whole. The copy goes into a
  // record no snapshot and not the current record uses, so a torn copy never replaces what
  // the last good one left.
  std::shared_ptr<LMUObjectOut> target = spareRecord();
  const bool copied = extent == Extent::Whole
                          ? block_->copyOut(static_cast<void*>(target.get()), 0, kBlockSize)
                          : copyPopulated(*target, extent != Extent::Player) &&
                                (extent != Extent::PopulatedAndStream || copyStream(*target));
  if (!copied) {
    spare_ = std::move(target);
    if (Result<void> shortBlock = shortBlockError(); !shortBlock) return shortBlock;
    return wrapError("shared memory: read error", "the block was shortened during the copy");
  }
  spare_ = std::exchange(data_, std::move(target));
  return {};
}

// The head of the block (everything up to the cars' scoring), then as many scoring entries as
// the copied head counts, and the telemetry entries: as many as the head counts, or only the
// player's (the one the telemetry names, and the one the builders pair with the flagged car
// when it names none). A count the game changes meanwhile is seen on the next update, whole.
bool Reader::copyPopulated(LMUObjectOut& to, bool everyCar) const {
  constexpr std::size_t scoringAt = offsetof(LMUObjectOut, Scoring);
  constexpr std::size_t telemetryAt = offsetof(LMUObjectOut, Telemetry);
  constexpr std::size_t carsAt = scoringAt + offsetof(LMUScoringData, VehScoringInfo);
  constexpr std::size_t telemetryCarsAt = telemetryAt + offsetof(LMUTelemetryData, TelemInfo);
  constexpr std::size_t telemetryEntry = sizeof(LMUVehicleTelemetry);
  void* dst = static_cast<void*>(&to);
  if (!block_->copyOut(dst, 0, carsAt)) return false;
  const auto n = static_cast<std::size_t>(carCount(to));
  if (!block_->copyOut(dst, carsAt, n * sizeof(LMUVehicleScoring))) return false;
  const auto entry = [&](std::size_t car) {
    return block_->copyOut(dst, telemetryCarsAt + car * telemetryEntry, telemetryEntry);
  };
  // The telemetry's head (which names the player's entry), with every counted car's entry or none.
  if (!block_->copyOut(dst, telemetryAt, telemetryCarsAt - telemetryAt + (everyCar ? n : 0) * telemetryEntry))
    return false;
  const LMUTelemetryData& tel = to.Telemetry;
  const std::size_t player = tel.PlayerVehicleIdx < kMaxVehicles ? tel.PlayerVehicleIdx : 0;
  if (everyCar) return player < n || entry(player);
  // The entry the telemetry names is the player's, and the one the block watch reads.
  if (!entry(player)) return false;
  const int flagged = findPlayer(to);
  if (flagged < 0 || (tel.PlayerHasVehicle && tel.PlayerVehicleIdx < kMaxVehicles)) return true;
  // No car named: the builders pair the flagged car by its ID, at its own index or, when that
  // entry is another car's, among every counted entry.
  const auto j = static_cast<std::size_t>(flagged);
  if (j != player && !entry(j)) return false;
  if (tel.TelemInfo[j].ID == to.Scoring.VehScoringInfo[j].ID) return true;
  return block_->copyOut(dst, telemetryCarsAt, n * telemetryEntry);
}

// The results stream is 64 KiB of which the game usually fills a little: it is copied a piece
// at a time up to the piece that holds its end.
bool Reader::copyStream(LMUObjectOut& to) const {
  constexpr std::size_t streamAt = offsetof(LMUObjectOut, Scoring) + offsetof(LMUScoringData, ScoringStream);
  constexpr std::size_t piece = 4096;
  char* stream = to.Scoring.ScoringStream;
  for (std::size_t at = 0; at < sizeof(to.Scoring.ScoringStream); at += piece) {
    if (!block_->copyOut(static_cast<void*>(&to), streamAt + at, piece)) return false;
    if (std::memchr(stream + at, 0, piece)) return true;
  }
  return true;
}

// Reads the object's size; an error when it is shorter than the layout.
Result<void> Reader::shortBlockError() {
  Result<std::size_t> size = block_->size();
  if (!size.ok()) return wrapError("shared memory: read error", size.error().text);
  size_ = *size;
  if (size_ >= kBlockSize) return {};
  return wrapError("shared memory: read error",
                   "block is " + std::to_string(size_) + " bytes, the layout needs " + std::to_string(kBlockSize));
}

Result<bool> Reader::Refresh() {
  std::lock_guard lock(mu_);
  if (!block_) return Error{"shared memory: not opened"};
  Result<std::size_t> size = block_->size();
  if (!size.ok()) return wrapError("shared memory: read error", size.error().text);
  size_ = *size;
  // A block that was removed keeps its last contents here until a new one appears.
  if (block_->naming() != platform::SharedMemory::Naming::Another) return false;
  if (Result<void> reopened = openLocked(); !reopened) return reopened.error();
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
  return block_ ? size_ : 0;
}

bool Reader::Refused() const {
  std::lock_guard lock(mu_);
  return refused_;
}

bool Reader::IsConnected() const {
  std::lock_guard lock(mu_);
  return block_ != nullptr;
}

Result<void> Reader::Close() {
  std::lock_guard lock(mu_);
  closeLocked();
  return {};
}

void Reader::closeLocked() {
  block_.reset();
  size_ = 0;
}

}  // namespace kov::game
