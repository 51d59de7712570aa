// KOV Driver Control: start-up, in order. Each step completes before the next.
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <iostream>

#include "app/build_info.hpp"
#include "app/context.hpp"
#include "app/core_routes.hpp"
#include "app/diagnostics.hpp"
#include "app/options.hpp"
#include "app/settings.hpp"
#include "core/hub.hpp"
#include "base/log.hpp"
#include "core/ws_session.hpp"
#include "net/http_server.hpp"
#include "platform/message_box.hpp"
#include "platform/process.hpp"
#include "platform/screen.hpp"
#include "update/install.hpp"

namespace {

using namespace kov;

int run(const app::Options& options) {
  auto settings = app::loadSettings(options.settingsFile, platform::executableDir());
  if (!settings.ok()) {
    platform::ConsoleOutput console;
    std::fprintf(stderr, "%s\n", settings.error().text.c_str());
    return 2;
  }
  if (!options.leagueServer.empty()) {
    auto server = app::normaliseServerAddress(options.leagueServer);
    if (!server.ok()) {
      platform::ConsoleOutput console;
      std::fprintf(stderr, "options: --league-server: %s\n", server.error().text.c_str());
      return 2;
    }
    settings->leagueServer = *server;
  }
  const bool headless = options.headless || !platform::screen::displayConfigured();

  // Many pages and clients must not run the process out of descriptors: the hard limit is ours.
  Result<void> raised = platform::raiseOpenFilesLimit();

  // The port is tried before anything else starts: a second instance must neither run a poll
  // loop nor join the relay as a second driver, nor wipe the log of the instance that is
  // running. It appends its own lines instead.
  // One network thread: the traffic is a few small messages per tick, and with the poll loop's
  // ticks on the same thread a tick reaches every page without a single cross-thread wake-up.
  // Nothing on it blocks: slow queries and the league's long requests run on workers of their own.
  boost::asio::io_context ioc{1};
  net::ServerOptions serverOptions;
  serverOptions.port = options.port;
  serverOptions.allInterfaces = settings->listenAll;
  net::HttpServer server(ioc, serverOptions);
  Result<void> listening = server.listen();
  // An update's builds write on after the lines of the build before them: a failed update's
  // story (the new build's lines, its watcher's, the previous build put back) stays whole.
  const bool appendLog = !listening.ok() || update::continuesUpdateLog();
  log::open("kov_driver_control.log", appendLog ? log::OpenMode::Append : log::OpenMode::Truncate);
  log::line("KOV Driver Control starting\u2026");
  if (!listening.ok()) {
    log::line("listen failed (port " + std::to_string(options.port) + " already in use): " + listening.error().text);
    platform::showAlreadyRunning(headless);
    platform::exitNow(1);
  }
  if (!raised.ok()) log::line("open files limit: " + raised.error().text);

  static core::Hub hub;  // lives for the whole process and is never torn down
  static net::Router router;
  static core::RelayClock relayClock;
  static net::NetworkThread network(ioc);
  static app::AppContext ctx{options, *settings, headless, options.port, ioc, network, hub, router, relayClock};
  app::wireOverlaySettings(ctx);
  app::startControllers(ctx);

  app::startLeagueTasks(ctx);
  app::startGameTasks(ctx);
  network.start();

  const embedded::EmbeddedTree& web = embedded::web();
  if (web.find("/index.html") == nullptr) {
    log::line("embed:open web: file does not exist");
    platform::exitNow(1);
  }

  router.upgrade("/ws", core::wsUpgradeRoute(hub, core::PageOptions::fromEnvironment()));
  router.handle("/ws", core::wsPlainHandler());
  app::addWindowRoutes(ctx);
  app::addOverlayRoutes(ctx);
  app::addControllerRoutes(ctx);
  app::addGameRoutes(ctx);
  app::addLeagueRoutes(ctx);
  app::addDiagnosticsRoute(ctx);
  app::registerCoreRoutes(router, ctx.settings, web, [](int code) { platform::exitNow(code); });

  ctx.port = server.port();
  log::line("local server listening on port " + std::to_string(server.port()));
  server.serve(std::shared_ptr<const net::Router>(&router, [](const net::Router*) {}));
  update::reportRollback();
  // Ending is immediate: nothing is torn down under the running threads.
  platform::exitNow(app::runWindows(ctx));
}

}  // namespace

int main(int argc, char** argv) {
  update::runRestartWatcherIfAsked();  // an update's watcher runs as this program: see update/install.hpp
  auto options = app::parseOptions(platform::programArguments(argc, argv));
  if (!options.ok() || options->showHelp || options->showVersion) {
    platform::ConsoleOutput console;
    if (!options.ok()) {
      std::fprintf(stderr, "%s\n%s", options.error().text.c_str(), app::usage().c_str());
      return 2;
    }
    if (options->showHelp)
      std::fputs(app::usage().c_str(), stdout);
    else
      std::printf("KOV Driver Control %s (build %s)\n", build::kVersion, build::kBuildNumber);
    return 0;
  }
  platform::ignoreBrokenPipes();
  if (options->doctor) {
    int code = 0;
    {
      platform::ConsoleOutput console;
      code = app::runDoctor(*options, platform::executableDir(), stdout);
    }
    // Ended at once: the window toolkit, loaded to ask the display, is not torn down.
    platform::exitNow(code);
  }
  std::fflush(stdout);
  platform::exitNow(run(*options));
}
