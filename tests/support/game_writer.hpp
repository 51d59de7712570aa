#pragma once
// The game's side of the shared-memory block on the application's host, as a program writing a
// scripted session: lmu-sim on Linux, lmu-writer.exe (lmu-sim's session in a named mapping)
// under Wine, where a block of this side of Wine cannot be seen.
#include <memory>
#include <string>

#include "support/host.hpp"

namespace kov::test {

class GameWriter {
 public:
  // Starts writing the block `name` with `player` driving.
  GameWriter(Host host, const std::string& name, const std::string& player);
  ~GameWriter();  // stops
  GameWriter(const GameWriter&) = delete;
  GameWriter& operator=(const GameWriter&) = delete;
  // The game exits. On Linux its block goes with it; under Wine the mapping lives on while the
  // application holds it.
  void stop();

 private:
  Host host_;
  std::string name_;
  TempDir dir_;
  std::unique_ptr<Process> process_;
};

}  // namespace kov::test
