// league-sim: a stand-in for the league's server on one port — the relay for drivers, the
// race director, the sign-up endpoints, the update files and a control interface for tests.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <map>
#include <thread>

#include "base/files.hpp"
#include "base/log.hpp"
#include "director.hpp"
#include "driver_session.hpp"
#include "net/http_server.hpp"
#include "routes.hpp"

namespace {

using namespace kov;

// The defaults quoted here are plain text, so they have to be kept in step with the fields of
// Options and with the DEMO lobby that parse adds.
const char* kUsage =
    "usage: league-sim [options]\n"
    "\n"
    "A stand-in for the league's server: the relay (/ws?role=driver), the race director,\n"
    "POST /signup and /signup/delete, GET /update/<app>/<file> and a control interface\n"
    "(/control/...) for tests and demos.\n"
    "\n"
    "  --port N             port to listen on (default 19830; 0 picks a free one)\n"
    "  --listen-all         listen on every interface instead of loopback only\n"
    "  --lobby CODE=NAME    a lobby code and its race session's name (repeatable;\n"
    "                       default DEMO=KOV Demo Race)\n"
    "  --signup-key KEY     the key /signup and /signup/delete require in X-KOV-Signup-Key\n"
    "                       (default kov-demo-key)\n"
    "  --demo               run the built-in race-director timeline, repeating\n"
    "  --timeline FILE      run a timeline file: [{\"at\": seconds, \"message\": ...}, ...]\n"
    "  --loop SECONDS       repeat the timeline this long after its last message\n"
    "  --update-dir DIR     serve /update/<app>/<file> from DIR/<app>/<file>\n"
    "  --help               show this text\n";

struct Options {
  unsigned short port = 19830;
  bool listenAll = false;
  std::map<std::string, std::string> lobbies;
  std::string signupKey = "kov-demo-key";
  bool demo = false;
  std::string timelineFile;
  std::optional<std::chrono::milliseconds> loop;
  std::string updateDir;
  bool help = false;
};

// Walks the arguments once and stops at the first bad one, which main reports with the usage text
// and exit code 2. --help only sets a flag, so a bad option after it is still an error.
Result<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Takes the next argument whatever it looks like and moves i past it, so "--port --demo" fails
    // as a bad port instead of switching the demo on.
    auto value = [&](std::string& out) -> Result<void> {
      if (i + 1 >= argc) return Error{std::string(a) + ": missing value"};
      out = argv[++i];
      return {};
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--listen-all") {
      o.listenAll = true;
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "--port" || a == "--lobby" || a == "--signup-key" || a == "--timeline" || a == "--loop" ||
               a == "--update-dir") {
      if (auto r = value(v); !r.ok()) return r.error();
      if (a == "--port") {
        unsigned p = 0;
        auto r = std::from_chars(v.data(), v.data() + v.size(), p);
        // The whole text has to be a number: "80a" leaves r.ptr short of the end, "-1" does not
        // parse as unsigned, and 70000 parses but is over 65535.
        if (r.ec != std::errc() || r.ptr != v.data() + v.size() || p > 65535) return Error{"--port: not a port: " + v};
        o.port = static_cast<unsigned short>(p);
      } else if (a == "--lobby") {
        auto eq = v.find('=');
        // The first '=' splits the value, so "A=B=C" is code A with the name "B=C", while "=X" and
        // "A=" are refused.
        if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) return Error{"--lobby: expected CODE=NAME"};
        o.lobbies[v.substr(0, eq)] = v.substr(eq + 1);
      } else if (a == "--signup-key") {
        o.signupKey = v;
      } else if (a == "--timeline") {
        o.timelineFile = v;
      } else if (a == "--update-dir") {
        o.updateDir = v;
      } else {
        double s = 0;
        auto r = std::from_chars(v.data(), v.data() + v.size(), s);
        if (r.ec != std::errc() || r.ptr != v.data() + v.size() || s < 0) return Error{"--loop: not seconds: " + v};
        // Fractions are kept to the millisecond: 1.5 becomes 1500 ms.
        o.loop = std::chrono::milliseconds(static_cast<std::int64_t>(s * 1000));
      }
    } else {
      return Error{"unknown option " + std::string(a)};
    }
  }
  // Checked after the loop, so the order of the options on the command line doesn't matter.
  if (o.demo && !o.timelineFile.empty()) return Error{"--demo and --timeline exclude each other"};
  if (o.lobbies.empty()) o.lobbies["DEMO"] = "KOV Demo Race";
  // A --loop given by the user wins over the demo's six seconds, wherever it stood.
  if (o.demo && !o.loop) o.loop = std::chrono::seconds(6);
  return o;
}

Result<std::vector<sim::TimelineEvent>> loadTimeline(const Options& o) {
  if (o.demo) return sim::demoTimeline();
  // Having no timeline is not an error: the empty list makes main start no director.
  if (o.timelineFile.empty()) return std::vector<sim::TimelineEvent>{};
  Result<std::string> text = files::readWhole(o.timelineFile);
  if (!text.ok()) return Error{"timeline: cannot read " + o.timelineFile};
  return sim::parseTimeline(*text);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options.ok()) {
    std::fprintf(stderr, "league-sim: %s\n%s", options.error().text.c_str(), kUsage);
    return 2;
  }
  if (options->help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Loaded before the port opens, so a timeline that fails to load ends the program with 2 before
  // any client could connect. A failure to listen exits with 1.
  auto timeline = loadTimeline(*options);
  if (!timeline.ok()) {
    std::fprintf(stderr, "league-sim: %s\n", timeline.error().text.c_str());
    return 2;
  }
  // Writing to a connection the peer has closed can raise SIGPIPE, which ends the process by
  // default. Ignored, the write just returns an error.
  std::signal(SIGPIPE, SIG_IGN);

  boost::asio::io_context ioc;
  // The state and the router are static so that they outlive ioc, the server and the handlers
  // still queued there, which hold references to the state.
  static sim::SimState state(options->lobbies, options->signupKey);
  static net::Router router;
  router.upgrade("/ws", sim::driverRoute(state));
  sim::addSignupRoutes(router, ioc, state);
  sim::addControlRoutes(router, state);
  sim::addUpdateRoutes(router, options->updateDir);

  net::ServerOptions serverOptions;
  serverOptions.port = options->port;
  serverOptions.allInterfaces = options->listenAll;
  net::HttpServer server(ioc, serverOptions);
  if (auto listening = server.listen(); !listening.ok()) {
    std::fprintf(stderr, "league-sim: %s\n", listening.error().text.c_str());
    return 1;
  }
  // The deleter does nothing because the router has static storage and must not be deleted through
  // this pointer.
  server.serve(std::shared_ptr<const net::Router>(&router, [](const net::Router*) {}));
  if (!timeline->empty())
    std::make_shared<sim::Director>(ioc, state, std::move(*timeline), options->loop)->run();

  // The port is read back from the server, since --port 0 leaves the choice to the system. The
  // flush matters when stdout is a pipe, where the line would otherwise sit in the buffer.
  std::printf("league-sim listening on http://127.0.0.1:%u\n", server.port());
  std::fflush(stdout);
  log::line("league-sim: listening on port " + std::to_string(server.port()));

  boost::asio::signal_set stop(ioc, SIGINT, SIGTERM);
  stop.async_wait([&ioc](boost::system::error_code, int) { ioc.stop(); });
  // Two threads run the same io_context, so handlers can overlap and SimState has to lock what
  // they share. Stopping ioc makes both run calls return, after which the join completes.
  std::thread second([&ioc] { ioc.run(); });
  ioc.run();
  second.join();
  return 0;
}
