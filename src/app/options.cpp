/*
 * Reads the arguments in one pass from left to right, starting from the defaults in Options. Flags
 * set a bool, options with a value consume the next argument, and the first mistake ends the pass
 * with an error text. Help and version are only noted here, so a bad argument after --help still
 * gives the error.
 */
#include "app/options.hpp"

#include <charconv>

namespace kov::app {

std::string usage() {
  return "usage: kov_driver_control [options]\n"
         "  --headless            no windows; the pages work in any browser at the printed address\n"
         "  --port N              local server port (default 19822)\n"
         "  --settings FILE       settings file (default kov_driver_settings.json here or beside the program)\n"
         "  --league-server URL   league server base address, overriding the settings\n"
         "  --shm-name NAME       the game's shared-memory block (default LMU_Data)\n"
         "  --game-rest URL       the game's REST service (default http://localhost:6397)\n"
         "  --data-dir DIR        where the windows keep their page storage\n"
         "  --input-dir DIR       read controllers from DIR/dev described by DIR/sys (Linux; for tests)\n"
         "  --doctor              check the game's block, its REST service and the relay once, then exit\n"
         "  --version             print the version and exit\n"
         "  --help                print this help and exit\n";
}

Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value, so the loop does not read it again as an option. Whatever comes next
    // is taken: `--settings --doctor` names a file "--doctor".
    auto value = [&](std::string& out) -> Result<void> {
      if (i + 1 >= args.size()) return Error{"options: " + a + " needs a value"};
      out = args[++i];
      return {};
    };
    Result<void> r;
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--doctor") {
      o.doctor = true;
    } else if (a == "--version") {
      o.showVersion = true;
    } else if (a == "--help" || a == "-h") {
      o.showHelp = true;
    } else if (a == "--port") {
      std::string text;
      if (r = value(text); !r) return r.error();
      unsigned n = 0;
      auto res = std::from_chars(text.data(), text.data() + text.size(), n);
      // from_chars stops at the first character that is not a digit, so without the end check
      // "80x" would pass as 80. The upper bound keeps the cast from wrapping 70000 to 4464.
      if (res.ec != std::errc() || res.ptr != text.data() + text.size() || n > 65535)
        return Error{"options: --port: not a port number: " + text};
      o.port = static_cast<unsigned short>(n);
    } else if (a == "--settings") {
      r = value(o.settingsFile);
    } else if (a == "--league-server") {
      r = value(o.leagueServer);
    } else if (a == "--shm-name") {
      r = value(o.shmName);
    } else if (a == "--game-rest") {
      r = value(o.gameRest);
    } else if (a == "--data-dir") {
      r = value(o.dataDir);
    } else if (a == "--input-dir") {
      r = value(o.inputDir);
    } else {
      return Error{"options: unknown option: " + a};
    }
    if (!r) return r.error();
  }
  // The default is not empty, so only an explicit empty value is refused here.
  if (o.shmName.empty()) return Error{"options: --shm-name: must not be empty"};
  return o;
}

}  // namespace kov::app
