// Overlay: the settings store and its route, and the overlay's place on the desktop (the
// driver's keys, wheel buttons and monitor) with its route and the actions they run.
#include <memory>
#include <mutex>

#include "app/context.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "net/guards.hpp"
#include "overlay/overlay_desktop.hpp"
#include "overlay/overlay_settings.hpp"
#include "overlay/overlay_window.hpp"
#include "platform/hotkey.hpp"
#include "platform/screen.hpp"
#include "platform/webview.hpp"

namespace kov::app {
namespace {

// Lives for the whole process, like the hub it sits beside.
std::unique_ptr<overlay::OverlaySettingsStore> settingsStore;

// The desktop settings in force and what became of each key. Written on the UI thread once the
// keys are grabbed, read by the route on the network thread.
std::mutex desktopMutex;
overlay::DesktopSettings desktop;
std::array<platform::hotkey::State, overlay::kKeyActions> keyStates{};

std::array<platform::hotkey::State, overlay::kKeyActions> statesWithoutWindows(const overlay::DesktopSettings& s) {
  std::array<platform::hotkey::State, overlay::kKeyActions> out{};
  for (std::size_t i = 0; i < overlay::kKeyActions; ++i)
    out[i] = s.keys[i].empty() ? platform::hotkey::State::None : platform::hotkey::State::Unavailable;
  return out;
}

std::string overlayEditMessage(bool active) {
  return std::string(R"({"type":"overlay_edit","data":{"active":)") + (active ? "true" : "false") + "}}";
}

// The edit key does what the control page's edit button does, for the newest overlay window:
// the window takes the mouse before the overlay page hears of edit mode, and gives it back
// even if no page is there to ask for it. A hidden overlay is left alone.
void toggleEditMode(core::Hub& hub) {
  if (!overlay::overlayWindowOpen()) {
    log::line("overlay: the edit key has no overlay window to act on");
    return;
  }
  if (overlay::overlayHidden()) {
    log::line("overlay: the edit key does nothing while the overlay is hidden");
    return;
  }
  const bool enter = !overlay::overlayEditing();
  if (enter) {
    overlay::focusOverlayForEdit();
    hub.broadcast(overlayEditMessage(true));
  } else {
    leaveOverlayEditMode(hub);
  }
}

}  // namespace

// Not under desktopMutex: the controllers' lock is taken after it, never before.
std::string desktopBody() {
  overlay::DesktopView view;
  {
    std::lock_guard lock(desktopMutex);
    view.settings = desktop;
    view.keyStates = keyStates;
  }
  ControllerView controllers = controllerView();
  view.controllers = std::move(controllers.devices);
  view.capturing = controllers.capturing;
  view.monitors = platform::screen::monitors();
  view.windowSystem = platform::screen::windowSystem();
  return overlay::desktopJson(view);
}

overlay::ButtonBindings desktopButtons() {
  std::lock_guard lock(desktopMutex);
  return desktop.buttons;
}

void runDesktopAction(AppContext& ctx, overlay::KeyAction action) {
  switch (action) {
    case overlay::kShowHide:
      platform::WebView::dispatch([&ctx] {
        // Shown again in normal mode: a page still editing would draw its bar out of reach.
        if (overlay::toggleOverlayVisible(overlay::defaultOverlayUrl(ctx.port)) == overlay::Visibility::Shown)
          ctx.hub.broadcast(overlayEditMessage(false));
      });
      return;
    case overlay::kEdit:
      platform::WebView::dispatch([&ctx] { toggleEditMode(ctx.hub); });
      return;
    case overlay::kRepeatCallOut:
      ctx.hub.broadcast(R"({"data":{"action":"repeat"},"type":"callout_control"})");
      return;
    case overlay::kSilenceCallOuts:
      ctx.hub.broadcast(R"({"data":{"action":"silence"},"type":"callout_control"})");
      return;
  }
}

Result<std::string> bindControllerButton(AppContext&, overlay::KeyAction action, const overlay::ButtonBinding& binding) {
  {
    std::lock_guard lock(desktopMutex);
    Result<overlay::DesktopSettings> bound = overlay::bindButton(desktop, action, binding);
    if (!bound) return bound.error();
    desktop = *bound;
    overlay::saveDesktopSettings(*settingsStore, desktop);
    setControllerBindings(desktop.buttons);
  }
  return desktopBody();
}

namespace {

// UI thread: grabs the keys of `settings` in place of the previous ones and moves the overlay.
// Changes are applied in the order they were made, each from the settings in force then.
void applyDesktop(AppContext& ctx, const overlay::DesktopSettings& settings) {
  overlay::KeyGrabs grabs = overlay::keyGrabs(settings);
  const std::vector<platform::hotkey::State> grabbed =
      platform::hotkey::grab(grabs.keys, [&ctx, actions = grabs.actions](std::size_t i) {
        if (i < actions.size()) runDesktopAction(ctx, actions[i]);
      });
  std::array<platform::hotkey::State, overlay::kKeyActions> states{};
  for (std::size_t i = 0; i < grabbed.size() && i < grabs.actions.size(); ++i) {
    states[grabs.actions[i]] = grabbed[i];
    if (grabbed[i] == platform::hotkey::State::Taken)
      log::line("hotkey: " + platform::hotkey::text(grabs.keys[i]) + " is held by another program");
  }
  overlay::setOverlayMonitor(settings.monitor);
  std::lock_guard lock(desktopMutex);
  keyStates = states;
}

void handleDesktop(AppContext& ctx, const net::Request& req, net::Reply reply) {
  auto answer = [req](net::Reply& r) {
    r(net::makeResponse(req, net::http::status::ok, "application/json", desktopBody()));
  };
  if (req.method() == net::http::verb::get) return answer(reply);
  if (req.method() != net::http::verb::post) {
    net::Response res = net::textResponse(req, net::http::status::method_not_allowed, "method not allowed");
    res.set(net::http::field::allow, "GET, POST");
    return reply(std::move(res));
  }
  if (net::isCrossSite(req)) return reply(net::textResponse(req, net::http::status::forbidden, "forbidden"));
  overlay::DesktopSettings changed;
  {
    // One change over the other: two requests in quick succession both count.
    std::lock_guard lock(desktopMutex);
    Result<overlay::DesktopSettings> applied = overlay::applyDesktopChange(req.body(), desktop);
    if (!applied) return reply(net::textResponse(req, net::http::status::bad_request, applied.error().text));
    changed = desktop = *applied;
    overlay::saveDesktopSettings(*settingsStore, changed);
    setControllerBindings(changed.buttons);
    if (ctx.headless) keyStates = statesWithoutWindows(changed);
  }
  if (ctx.headless) {
    overlay::chooseOverlayMonitor(changed.monitor);
    return answer(reply);
  }
  // Answered once the keys are grabbed, so the page shows at once a key another program holds.
  platform::WebView::dispatch([&ctx, changed, answer, reply = std::move(reply)]() mutable {
    applyDesktop(ctx, changed);
    answer(reply);
  });
}

}  // namespace

void leaveOverlayEditMode(core::Hub& hub) {
  hub.broadcast(overlayEditMessage(false));
  overlay::unfocusOverlayEditMode();
}

void wireOverlaySettings(AppContext&) {
  files::removeReplaceLeftovers(overlay::kOverlaySettingsFile);  // of a save cut short by a kill
  settingsStore = std::make_unique<overlay::OverlaySettingsStore>(overlay::loadOverlaySettingsFromFile(),
                                                                 overlay::kOverlaySettingsFile);
  desktop = overlay::loadDesktopSettings(*settingsStore);
  setControllerBindings(desktop.buttons);
  keyStates = statesWithoutWindows(desktop);
  overlay::chooseOverlayMonitor(desktop.monitor);
}

void addOverlayRoutes(AppContext& ctx) {
  ctx.router.handle("/overlay-settings", [store = settingsStore.get()](const net::Request& req, net::Reply reply) {
    store->handle(req, std::move(reply));
  }, overlay::kOverlaySettingsBodyLimit);
  ctx.router.handle("/overlay-desktop", [&ctx](const net::Request& req, net::Reply reply) {
    handleDesktop(ctx, req, std::move(reply));
  });
}

void startOverlayDesktop(AppContext& ctx) {
  platform::WebView::dispatch([&ctx] {
    overlay::DesktopSettings settings;
    {
      std::lock_guard lock(desktopMutex);
      settings = desktop;
    }
    applyDesktop(ctx, settings);
  });
}

}  // namespace kov::app
