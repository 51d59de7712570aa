/*
 * Turns the bridge's command line into a BridgeOptions and supplies the usage text and the path of
 * the backing file. Parsing stops at the first bad argument and describes it in error, leaving the
 * options read so far in place, so a caller checks error before using them. The default path is
 * worked out afterwards by backingFile, since it depends on the final name.
 */
#include "proton/bridge_options.hpp"

#include <charconv>

namespace kov::proton {

namespace {

constexpr std::uint64_t kMinSize = 4096;
constexpr std::uint64_t kMaxSize = std::uint64_t{1} << 30;

// The name is both a Windows object name and a file name under /dev/shm.
std::string nameProblem(const std::string& name) {
  // The text returned completes "--name: the name ..."; an empty one means the name is good. The
  // limit counts bytes, so a name with accented letters in UTF-8 reaches it sooner.
  if (name.empty()) return "is empty";
  if (name.size() > 200) return "is longer than 200 characters";
  for (char c : name) {
    if (c == '\\' || c == '/' || c == ':' || c == '\0') return "contains '\\', '/', ':' or a zero byte";
  }
  return {};
}

}  // namespace

ParsedBridgeOptions parseBridgeOptions(const std::vector<std::string>& args) {
  ParsedBridgeOptions out;
  BridgeOptions& o = out.options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after the help flag, so a bad argument later in the line still yields an
      // error.
      o.help = true;
      continue;
    }
    if (arg != "--name" && arg != "--file" && arg != "--size" && arg != "--wait-for" && arg != "--log") {
      out.error = "unknown argument " + arg;
      return out;
    }
    if (i + 1 >= args.size()) {
      out.error = arg + " needs a value";
      return out;
    }
    // The next argument is taken as the value whatever it looks like: "--name --size" sets the
    // name to "--size". A repeated option overwrites the earlier one.
    const std::string& value = args[++i];
    if (arg == "--name") {
      if (std::string problem = nameProblem(value); !problem.empty()) {
        out.error = "--name: the name " + problem;
        return out;
      }
      o.name = value;
    } else if (arg == "--file") {
      if (value.empty()) {
        out.error = "--file: empty path";
        return out;
      }
      o.file = value;
    } else if (arg == "--size") {
      std::uint64_t size = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
      // The end check refuses trailing text: "4096k" parses as 4096 but stops at the k. Overflow
      // and an empty value arrive through ec; both bounds are themselves accepted.
      if (ec != std::errc() || end != value.data() + value.size() || size < kMinSize || size > kMaxSize) {
        out.error = "--size: a number of bytes from " + std::to_string(kMinSize) + " to " + std::to_string(kMaxSize) +
                    " is needed, not " + value;
        return out;
      }
      o.size = size;
    } else if (arg == "--wait-for") {
      // A path names its program: the last component, whichever separator the launcher used.
      const std::size_t slash = value.find_last_of("\\/");
      // "C:\games/game.exe" gives "game.exe"; a path ending in a separator leaves nothing and is
      // refused below.
      std::string program = slash == std::string::npos ? value : value.substr(slash + 1);
      if (program.empty()) {
        out.error = "--wait-for: no program name in " + value;
        return out;
      }
      o.waitFor = program;
    } else {
      // Only --log can reach this branch. An empty value is accepted and means no log file.
      o.logFile = value;
    }
  }
  return out;
}

std::string backingFile(const BridgeOptions& options) {
  return options.file.empty() ? "Z:\\dev\\shm\\" + options.name : options.file;
}

std::string bridgeUsage() {
  // The defaults are spelled out by hand here, so they must change together with BridgeOptions and
  // kDefaultMappingSize (1 << 20 = 1048576).
  return "usage: kov-shm-bridge.exe [--name NAME] [--file PATH] [--size BYTES] [--wait-for PROGRAM.exe] [--log PATH]\n"
         "\n"
         "Runs in the game's Wine or Proton prefix, started before the game. Creates the named\n"
         "mapping NAME (default LMU_Data) backed by a file that Linux programs can map, so that\n"
         "the game writes its block into that file. When the game created the mapping first, copies\n"
         "the game's mapping into the file every 10 ms instead.\n"
         "\n"
         "  --name NAME          the mapping's name (default LMU_Data)\n"
         "  --file PATH          the file behind it (default Z:\\dev\\shm\\NAME, /dev/shm/NAME on Linux)\n"
         "  --size BYTES         the mapping's size (default 1048576; the game's view must fit in it)\n"
         "  --wait-for PROGRAM   stop once PROGRAM (the game's .exe) has run and exited\n"
         "  --log PATH           also write the log to this file, emptied at start\n"
         "\n"
         "Stops on Ctrl-C or when its console closes. The file is kept: a program on Linux that\n"
         "maps it keeps it, and the next run writes into the same file.\n";
}

}  // namespace kov::proton
