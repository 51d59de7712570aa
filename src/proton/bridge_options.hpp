#pragma once
// The command line of kov-shm-bridge.exe, the helper that runs in the game's Wine prefix: the
// named mapping it serves, the file behind it, the mapping's size, the game's program it lives
// alongside and its log file. Plain C++ so that the Linux build can check it too.
#include <cstdint>
#include <string>
#include <vector>

namespace kov::proton {

inline constexpr std::uint64_t kDefaultMappingSize = 1 << 20;  // the game may ask for more than the layout

struct BridgeOptions {
  std::string name = "LMU_Data";
  std::string file;  // Windows path; empty means Z:\dev\shm\<name>, which Linux sees as /dev/shm/<name>
  std::uint64_t size = kDefaultMappingSize;
  std::string waitFor;  // a program name such as "game.exe": stop once it has run and exited
  std::string logFile;  // Windows path, emptied at start; the log also goes to standard error
  bool help = false;
};

struct ParsedBridgeOptions {
  BridgeOptions options;
  std::string error;  // empty when the command line is good
};

ParsedBridgeOptions parseBridgeOptions(const std::vector<std::string>& args);
// The file behind the mapping: --file, else the name under Z:\dev\shm.
std::string backingFile(const BridgeOptions& options);
std::string bridgeUsage();

}  // namespace kov::proton
