// Windows: the control window, the overlay window routes and, without a display, the address
// of the control page for any browser.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "app/build_info.hpp"
#include "app/context.hpp"
#include "base/log.hpp"
#include "base/watchdog.hpp"
#include "net/guards.hpp"
#include "overlay/overlay_window.hpp"
#include "platform/process.hpp"
#include "platform/screen.hpp"
#include "platform/toolkit.hpp"
#include "platform/webview.hpp"
#include "platform/webview_window.hpp"
#include "update/gate.hpp"
#include "update/install.hpp"
#include "update/program_file.hpp"

namespace kov::app {

std::string dataDirectory(const Options& options) {
  if (!options.dataDir.empty()) return options.dataDir;
  return platform::userDataDirectory() + "/kov-driver-control";
}

namespace {

using platform::WebView;

net::Response noContent(const net::Request& req) {
  net::Response res{net::http::status::no_content, req.version()};
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return res;
}

// Runs an edit-mode operation on the UI thread and answers once it has taken effect.
net::Handler windowOperation(const AppContext& ctx, void (*operation)()) {
  return net::postOnly([&ctx, operation](const net::Request& req, net::Reply reply) {
    if (ctx.headless) {
      log::line("overlay: no display available");
      return reply(noContent(req));
    }
    WebView::dispatch([operation, req, reply = std::move(reply)] {
      operation();
      reply(noContent(req));
    });
  });
}

// A route that shows a page of this application (query `url`, the overlay page when empty) in
// an overlay window by `show`, run on the UI thread.
net::Handler showPage(AppContext& ctx, void (*show)(AppContext&, const std::string&)) {
  return net::postOnly([&ctx, show](const net::Request& req, net::Reply reply) {
    std::string url = net::queryParam(req.target(), "url");
    // The port is read per request: start-up learns it only once the server listens.
    if (url.empty()) url = overlay::defaultOverlayUrl(ctx.port);
    if (!overlay::isOwnOrigin(url, ctx.port)) {
      return reply(net::textResponse(req, net::http::status::bad_request,
                                     "the overlay window opens only pages of this application"));
    }
    if (ctx.headless) {
      log::line("overlay: no display available");
      return reply(noContent(req));
    }
    WebView::dispatch([&ctx, show, url] { show(ctx, url); });
    reply(noContent(req));
  });
}

// Where the control page is first shown: the update gate checks for a new build and shows
// either the update page or the control page. Without a window it only checks and logs.
void showControlPage(WebView* window, const AppContext& ctx) {
  update::Config cfg;
  cfg.Base = ctx.settings.leagueServer;
  cfg.App = build::kAppName;
  cfg.AppURL = "http://localhost:" + std::to_string(ctx.port) + "/";
  cfg.Version = build::kVersion;
  cfg.CurrentBuild = update::AtoiSafe(build::kBuildNumber);
  cfg.Channel = update::updateChannel(build::kAppName, update::thisSystem());
  update::Gate(window, cfg);
}

}  // namespace

void addWindowRoutes(AppContext& ctx) {
  if (!ctx.headless && !platform::screen::openDisplay()) {
    const std::string why = platform::toolkit::loadError();
    if (!why.empty()) log::line(why);
    log::line("windows: cannot open the display: running without windows");
    // The build before an update showed its windows here, unless the web view itself is missing
    // from the system: a new build that cannot is not kept.
    if (platform::toolkit::loadFailure() != platform::toolkit::LoadFailure::NoWebViewRuntime)
      update::failedToStart("its windows cannot open" + (why.empty() ? std::string() : " (" + why + ")"));
    ctx.headless = true;
  }

  ctx.router.handle("/open-overlay-window", showPage(ctx, [](AppContext&, const std::string& url) {
    overlay::launchOverlayWindow(url);
  }));
  // The overlay check takes the overlay window the driver has, out of edit mode first, so that
  // going back leaves one overlay and no veil.
  ctx.router.handle("/open-overlay-check", showPage(ctx, [](AppContext& c, const std::string& url) {
    leaveOverlayEditMode(c.hub);
    overlay::showInOverlayWindow(url);
  }));
  ctx.router.handle("/overlay-focus", windowOperation(ctx, overlay::focusOverlayForEdit));
  ctx.router.handle("/overlay-unfocus", windowOperation(ctx, overlay::unfocusOverlayEditMode));
}

namespace {

std::string controlPageAddress(const AppContext& ctx) { return "http://localhost:" + std::to_string(ctx.port) + "/"; }

// For a driver who started the program from a console, with or without windows.
void printAddress(const AppContext& ctx) {
  platform::ConsoleOutput console;
  std::printf("KOV Driver Control is running: open %s in a browser\n", controlPageAddress(ctx).c_str());
}

[[noreturn]] void runWithoutWindows(AppContext& ctx) {
  const std::string address = controlPageAddress(ctx);
  // When the windows are missing for want of something the driver can install, he is told what,
  // while the program goes on serving.
  platform::toolkit::explainLoadFailure("\n\nUntil then it runs without windows: open " + address +
                                        " in your web browser.");
  update::reportReady();  // as asked, or where no build could show windows
  showControlPage(nullptr, ctx);
  printAddress(ctx);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));  // ends by /shutdown or a signal
}

}  // namespace

// WebView2 may neither create a view nor fail (the previous build's browser processes holding
// the storage folder after an update): past this the program goes on without windows.
constexpr std::chrono::seconds kWindowDeadline{15};

int runWindows(AppContext& ctx) {
  if (ctx.headless) runWithoutWindows(ctx);

  platform::setDataDirectory(dataDirectory(ctx.options));
  // The main thread may be the one stuck: the watchdog tells the driver from a thread of its own.
  static Watchdog watchdog(kWindowDeadline, [&ctx] {
    log::line("web view: no window came up within " + std::to_string(kWindowDeadline.count()) +
              " s: running without windows");
    ctx.headless = true;
    platform::toolkit::warnAside("KOV Driver Control cannot open its windows: the web view did not start within " +
                                 std::to_string(kWindowDeadline.count()) +
                                 " seconds.\n\nIt runs without windows: open " + controlPageAddress(ctx) +
                                 " in your web browser. Starting the program again usually brings its windows back.");
    printAddress(ctx);
    showControlPage(nullptr, ctx);
  });
  // Never destroyed: the process ends at once when the window closes, with nothing torn down.
  auto* control = new WebView();
  const bool inTime = watchdog.disarm();
  if (control->window() == nullptr) {
    update::failedToStart("its control window cannot open");
    if (!inTime) for (;;) std::this_thread::sleep_for(std::chrono::hours(24));  // said and served already
    log::line("windows: cannot open the control window: running without windows");
    ctx.headless = true;
    runWithoutWindows(ctx);
  }
  if (!inTime) {
    // Late, but there: the driver has it after all.
    log::line("web view: the control window came up late");
    ctx.headless = false;
  }
  control->setTitle("KOV Driver Control");
  control->setSize(1200, 800, platform::SizeHint::None);
  platform::window::fitWorkArea(control->window());
  // Overlay windows do not keep the process: it ends with the control window.
  control->onClosed([] { WebView::terminate(); });
  control->onProcessEnded(
      [](const std::string& cause) { log::line("windows: the control page's web process " + cause + ": reloading it"); });
  if (inTime) {
    showControlPage(control, ctx);
    printAddress(ctx);
  } else {
    control->navigate(controlPageAddress(ctx));  // the update check has run without it
  }
  update::reportReady();  // the control window shows: an update's new build has started
  startOverlayDesktop(ctx);
  WebView::run();
  log::line("control window closed \u2014 exiting");
  return 0;
}

}  // namespace kov::app
