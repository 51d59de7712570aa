#pragma once
// The command line: kov_driver_control [--headless] [--port N] [--settings FILE]
// [--league-server URL] [--shm-name NAME] [--game-rest URL] [--data-dir DIR] [--input-dir DIR] [--doctor] [--version] [--help]
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kov::app {

struct Options {
  bool headless = false;
  bool showVersion = false;
  bool showHelp = false;
  bool doctor = false;  // run the checks once and exit
  unsigned short port = 19822;
  std::string settingsFile;
  std::string leagueServer;  // overrides the settings when not empty
  std::string shmName = "LMU_Data";
  std::string gameRest = "http://localhost:6397";
  std::string dataDir;  // default: $XDG_DATA_HOME/kov-driver-control
  // Linux: a folder holding dev/ (event nodes) and sys/ (their descriptions) in place of
  // /dev/input and /sys/class/input, for stand-in controllers.
  std::string inputDir;
};

Result<Options> parseOptions(const std::vector<std::string>& args);
std::string usage();

}  // namespace kov::app
