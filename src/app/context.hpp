#pragma once
// What start-up hands to each subsystem's wiring: the command line, the settings, the network
// threads' io_context, the hub, the route table and the relay's clock.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <memory>

#include "app/options.hpp"
#include "app/settings.hpp"
#include "core/hub.hpp"
#include "core/relay_clock.hpp"
#include "net/network_thread.hpp"
#include "net/router.hpp"
#include "overlay/controller_bindings.hpp"
#include "platform/controller.hpp"

namespace kov::game {
class BlockWatch;
}

namespace kov::app {

struct AppContext {
  Options options;
  Settings settings;
  // Also set once the server runs, when the control window turns out not to open: the window
  // routes read it on the network thread.
  std::atomic<bool> headless = false;
  unsigned short port = 19822;  // the local server's port
  boost::asio::io_context& ioc;
  net::NetworkThread& network;  // runs ioc; the poll loop ticks on it
  core::Hub& hub;
  net::Router& router;
  core::RelayClock& relayClock;  // written by the relay link, read by the poll loop
};

// Each subsystem wires itself in its own file (wire_<subsystem>.cpp). Start-up calls these in
// its order: overlay settings with the hub (step 4), the relay loop then the poll loop (step 5),
// every route (step 7), and the windows after the server listens (steps 10 to 13).
void wireOverlaySettings(AppContext& ctx);
void addDiagnosticsRoute(AppContext& ctx);
// The game's block as the poll loop sees it (startGameTasks first).
const game::BlockWatch& gameBlockWatch();
// Where the windows keep their page storage: --data-dir, else the user's data folder.
std::string dataDirectory(const Options& options);
void startLeagueTasks(AppContext& ctx);
void startGameTasks(AppContext& ctx);
void addLeagueRoutes(AppContext& ctx);
void addGameRoutes(AppContext& ctx);
void addOverlayRoutes(AppContext& ctx);
void addWindowRoutes(AppContext& ctx);
// Grabs the driver's keys and places the overlay on his monitor, once the UI loop runs.
void startOverlayDesktop(AppContext& ctx);
// What an action of the driver's keys or buttons does: show or hide the overlay and edit mode
// on the UI thread; the call-outs' repeat and silence through the pages. Any thread.
void runDesktopAction(AppContext& ctx, overlay::KeyAction action);
// The /overlay-desktop answer: the settings in force, the keys' states, the controllers.
std::string desktopBody();
overlay::ButtonBindings desktopButtons();
// Stores a captured binding and answers the new desktop body, or why another action keeps it.
Result<std::string> bindControllerButton(AppContext& ctx, overlay::KeyAction action, const overlay::ButtonBinding& binding);

// Controllers: read from start (startControllers, after the overlay settings) to exit.
struct ControllerView {
  std::vector<platform::controller::Device> devices;
  std::optional<overlay::KeyAction> capturing;
  std::string problem;  // why none can be read; empty when they are watched
};
ControllerView controllerView();
void setControllerBindings(const overlay::ButtonBindings& bindings);
platform::controller::Paths controllerPaths(const Options& options);
void startControllers(AppContext& ctx);
void addControllerRoutes(AppContext& ctx);

// Tells the pages that edit mode is over and gives the mouse back to the game. UI thread.
void leaveOverlayEditMode(core::Hub& hub);
// Runs the windows until the control window closes and returns the exit code; headless, it
// never returns.
int runWindows(AppContext& ctx);

}  // namespace kov::app
