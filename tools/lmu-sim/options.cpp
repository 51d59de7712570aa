/*
 * Turns the command line into an Options value and supplies the help text. parseOptions goes
 * through the arguments in order: the flags are handled first, then a table tells whether the name
 * takes a value, and a chain of branches checks and stores that value. Numbers go through one
 * strict helper, and each branch adds its own range. The first error ends the parse, and main
 * prints it with the usage text. Session settings are gathered in o.session and handed to the
 * session as a whole, while the failing checks are listed separately for main to apply.
 */
#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace lmusim {

// The list of checks at the end comes from checkNameList, which also feeds the --fail error, so
// the two agree. The defaults and limits in the text are written by hand and have to be changed
// along with the code.
std::string usage() {
  return "usage: lmu-sim [options]\n"
         "Stands in for the game: publishes a live shared-memory block and answers the game's REST\n"
         "paths, from a scripted qualifying session at Imola.\n"
         "\n"
         "options:\n"
         "  --shm-name NAME        shared-memory block name (default LMU_Data, object /LMU_Data)\n"
         "  --rest-port N          port of the REST service and the control commands (default 6397)\n"
         "  --cars N               cars in the session, 0 to 130 (default 24); the block holds 104,\n"
         "                         a larger count is reported as the game would\n"
         "  --player-name NAME     the driver's in-game name (default \"Sam Racer\")\n"
         "  --player-class CLASS   the driver's car class as the game names it (default Hypercar;\n"
         "                         LMGT3 and LMP2 drive their own pace)\n"
         "  --lap-time S           the driver's lap time in seconds, exact on every lap (default: the\n"
         "                         car's own pace); short laps such as 6 make quick tests\n"
         "  --lap-length M         track length in metres (default 4909)\n"
         "  --start WHERE          track (default) or garage: where the driver's car begins\n"
         "  --rate HZ              block updates per second, 30 to 240 (default 50)\n"
         "  --session-minutes M    session length; the session restarts when it runs out (default 60)\n"
         "  --fail CHECK           make a sign-up check fail from the start (repeatable)\n"
         "  --seed N               seed of the scripted field (default 7)\n"
         "  --shuffle-telemetry    write each car's telemetry one entry on from its scoring, as the\n"
         "                         game may (the player's entry is named by PlayerVehicleIdx)\n"
         "  --help                 print this help and exit\n"
         "\n"
         "game REST paths (GET): /rest/sessions/, /rest/sessions/GetGameState, /rest/sessions/weather,\n"
         "  /rest/options/settings, /rest/garage/UIScreen/SessionSetup\n"
         "\n"
         "control commands: POST http://localhost:PORT/control/<command>?<parameters>; each answers\n"
         "the simulator's status as JSON (GET /control/status shows it without changing anything):\n"
         "  player?name=NAME&class=CLASS   rename the driver and/or change the car's class\n"
         "  cars?count=N                   restart the session with N cars\n"
         "  pace?lap-time=S                the driver's lap time (0: the car's own pace)\n"
         "  pit                            drive into the pit lane and on to the garage (new tyres)\n"
         "  leave-pits                     leave the garage for an out lap\n"
         "  penalty                        give the driver a penalty\n"
         "  invalidate                     invalidate the driver's current lap\n"
         "  stop-car?id=N&at=M[&seconds=S] car N stops where it next reaches M metres (for S s; 0: for good)\n"
         "  release-car?id=N               car N drives on\n"
         "  slow-car?id=N&seconds=S[&share=F]  car N at F (default 0.3) of its pace for S seconds\n"
         "  contact?a=N&b=M[&magnitude=F]  cars N and M touch: both reports in the results stream\n"
         "  blue-flag[?metres=M]           a car of the other class comes up M (150) metres behind the\n"
         "                                 driver, who has the blue flag while it is within 300 m\n"
         "  fail?check=CHECK               make one sign-up check fail\n"
         "  pass[?check=CHECK]             let one check (or, without one, every check) pass again\n"
         "  stop                           stop writing the block and answering the game paths\n"
         "                                 (the game closed); the block keeps its last contents\n"
         "  start                          resume (the game is back)\n"
         "  shrink[?bytes=N]               cut the block to N bytes (default 1000): a short block\n"
         "  full-size                      give the block its full size again\n"
         "\n"
         "checks: " +
         checkNameList() + "\n";
}

namespace {

// Parses the whole text as a T or returns an error naming the option. from_chars takes no leading
// spaces or plus sign and ignores the locale, so " 12", "+5" and "1,5" are all refused.
template <class T>
kov::Result<T> number(const std::string& option, const std::string& text) {
  T v{};
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end pointer catches trailing characters, as in "24x". A value too large for T sets ec, so
  // it is reported as not a number as well.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty())
    return kov::Error{"options: " + option + ": not a number: " + text};
  if constexpr (std::is_floating_point_v<T>) {
    // from_chars reads "nan" and "inf" as valid doubles. NaN has to be stopped here, because
    // comparisons with it are false and it would pass range checks such as *n < 30 || *n > 240.
    if (!std::isfinite(v)) return kov::Error{"options: " + option + ": not a number: " + text};
  }
  return v;
}

}  // namespace

kov::Result<Options> parseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      // Parsing goes on after --help, so an error further along still wins over the help text.
      o.showHelp = true;
      continue;
    }
    if (a == "--shuffle-telemetry") {
      o.session.shuffleTelemetry = true;
      continue;
    }
    // A new option that takes a value needs an entry here and a branch below. Without the entry it
    // is unknown; with the entry alone, its value is read and silently dropped, since the chain
    // has no final else.
    static const std::string_view valued[] = {"--shm-name", "--rest-port", "--cars", "--player-name",
                                              "--player-class", "--lap-time", "--lap-length", "--start",
                                              "--rate", "--session-minutes", "--fail", "--seed"};
    if (std::find(std::begin(valued), std::end(valued), a) == std::end(valued))
      return kov::Error{"options: unknown option: " + a};
    if (i + 1 >= args.size()) return kov::Error{"options: " + a + " needs a value"};
    // The next argument is the value even if it looks like an option: "--cars --seed" is reported
    // as --cars with the bad number "--seed". Moving i keeps the loop from reading the value again
    // as an option.
    const std::string& v = args[++i];
    if (a == "--shm-name") {
      // The system's object name is this name with a slash in front, so the slash is not part of
      // what the user gives.
      if (v.empty() || v.find('/') != std::string::npos)
        return kov::Error{"options: --shm-name: a name without '/' is needed"};
      o.shmName = v;
    } else if (a == "--rest-port") {
      auto n = number<unsigned>(a, v);
      if (!n) return n.error();
      // Port 0 is refused because main prints the port from the options, not one the system
      // picked.
      if (*n == 0 || *n > 65535) return kov::Error{"options: --rest-port: not a port number: " + v};
      o.restPort = static_cast<unsigned short>(*n);
    } else if (a == "--cars") {
      auto n = number<int>(a, v);
      if (!n) return n.error();
      // The test uses kMaxCars but the message and the usage text say 130, so all three change
      // together. Counts from 105 to 130 are accepted on purpose, although the block holds 104.
      if (*n < 0 || *n > kMaxCars) return kov::Error{"options: --cars: must be 0 to 130"};
      o.session.cars = *n;
    } else if (a == "--player-name") {
      // The limit counts bytes, not characters: an accented letter takes two in UTF-8, so 17 of
      // them are already too long. An empty name is accepted, unlike an empty class.
      if (v.size() > 32) return kov::Error{"options: --player-name: longer than the game's 32 bytes"};
      o.session.playerName = v;
    } else if (a == "--player-class") {
      if (v.empty() || v.size() > 32) return kov::Error{"options: --player-class: must be 1 to 32 bytes"};
      o.session.playerClass = v;
    } else if (a == "--lap-time") {
      auto n = number<double>(a, v);
      if (!n) return n.error();
      // 0 is let through because it stands for the car's own pace; 0.5 is refused, and so is
      // anything negative.
      if (*n != 0 && (*n < 1 || *n > 3600)) return kov::Error{"options: --lap-time: must be 1 to 3600 seconds"};
      o.session.lapTime = *n;
    } else if (a == "--lap-length") {
      auto n = number<double>(a, v);
      if (!n) return n.error();
      if (*n < 200 || *n > 30000) return kov::Error{"options: --lap-length: must be 200 to 30000 metres"};
      o.session.lapLength = *n;
    } else if (a == "--start") {
      if (v != "track" && v != "garage") return kov::Error{"options: --start: track or garage"};
      // Assigned both ways, so with a repeated --start the last one counts.
      o.session.startInGarage = v == "garage";
    } else if (a == "--rate") {
      auto n = number<double>(a, v);
      if (!n) return n.error();
      if (*n < 30 || *n > 240) return kov::Error{"options: --rate: must be 30 to 240"};
      o.rateHz = *n;
    } else if (a == "--session-minutes") {
      auto n = number<double>(a, v);
      if (!n) return n.error();
      if (*n < 1 || *n > 1440) return kov::Error{"options: --session-minutes: must be 1 to 1440"};
      o.session.sessionMinutes = *n;
    } else if (a == "--fail") {
      // Names are checked here, so a misspelt check stops the program at the start. Each --fail
      // adds to the list, and naming a check twice is harmless, as main just sets it failing
      // again.
      auto c = checkByName(v);
      if (!c) return kov::Error{"options: --fail: unknown check " + v + " (one of " + checkNameList() + ")"};
      o.failing.push_back(*c);
    } else if (a == "--seed") {
      // The full unsigned range is allowed, including 0; a negative seed fails in number.
      auto n = number<unsigned>(a, v);
      if (!n) return n.error();
      o.session.seed = *n;
    }
  }
  return o;
}

}  // namespace lmusim
