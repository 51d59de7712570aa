#pragma once
// A stand-in for the game's side of the shared-memory block in tests: creates a POSIX object
// under a unique name, maps it writable and removes it again on destruction.
#include <cstddef>
#include <string>
#include <string_view>

#include "game/lmu_layout.hpp"

namespace kov::test {

class BlockWriter {
 public:
  // Creates "/<name>" sized to the full layout; a unique name when `name` is empty.
  explicit BlockWriter(std::string name = {});
  ~BlockWriter();
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  const std::string& name() const { return name_; }
  // The block as the game writes it. Do not touch bytes past a shrunken size.
  game::LMUObjectOut& block() { return *block_; }
  // Sets the object's size (shorter than the layout: a bridge still sizing it up).
  void resize(std::size_t bytes);

 private:
  std::string name_;
  int fd_ = -1;
  game::LMUObjectOut* block_ = nullptr;
};

// Moves the first n telemetry entries one place on (the last to the front), as a game that
// fills the telemetry in another order than the scoring would; the entry the telemetry names as
// the player's moves with it.
void shuffleTelemetry(game::LMUObjectOut& block, int n);

// A unique shared-memory name for one test.
std::string uniqueShmName();

// Copies text into a fixed-width field, zero-padding the rest (no terminator when it fills it).
template <std::size_t N>
void setText(char (&field)[N], std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) field[i] = i < text.size() ? text[i] : '\0';
}

}  // namespace kov::test
