#pragma once
// Settings: a JSON file of the driver's (or the league's) choices, overridden by the command
// line. A file that exists but cannot be read or is wrong is a start-up error that names the
// file and the member.
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kov::app {

struct League {
  std::string id = "kov";
  std::string name = "KOV";
  std::string fullName = "KOV Sim Racing League";
  std::string password;  // the league's access password; never sent to a page or logged
  std::vector<std::string> addons = {"flag-indicator", "telemetry"};
  bool signup = true;
};

// The league of a start without a settings file: the example settings' league and password, so
// that a driver can log in before writing a file.
inline League defaultLeague() {
  League l;
  l.password = "kov";
  return l;
}

struct Settings {
  std::string leagueServer = "http://localhost:19830";  // scheme, host and port; no trailing slash
  std::string signupKey;                                // never leaves the process
  std::vector<League> leagues = {defaultLeague()};
  std::string testDriverName;
  std::string partnerSetupsUrl;
  bool listenAll = false;  // "listen": "all"; loopback otherwise
  std::string sourceFile;  // the file the settings came from, empty for defaults
};

// Parses settings text; `file` names the source in error texts.
Result<Settings> parseSettings(std::string_view text, const std::string& file);
// Finds and loads the settings: `explicitFile` if given (it must exist), else
// kov_driver_settings.json in the working directory, else beside the executable, else defaults.
Result<Settings> loadSettings(const std::string& explicitFile, const std::string& executableDir);
// "http://host:port" checked and without a trailing slash.
Result<std::string> normaliseServerAddress(std::string_view address);

}  // namespace kov::app
