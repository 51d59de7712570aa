// Overlay: the settings store and its route.
#include <memory>

#include "app/context.hpp"
#include "base/files.hpp"
#include "overlay/overlay_settings.hpp"

namespace kov::app {
namespace {

// Lives for the whole process, like the hub it sits beside.
std::unique_ptr<overlay::OverlaySettingsStore> settingsStore;

}  // namespace

void wireOverlaySettings(AppContext&) {
  files::removeReplaceLeftovers(overlay::kOverlaySettingsFile);  // of a save cut short by a kill
  settingsStore = std::make_unique<overlay::OverlaySettingsStore>(overlay::loadOverlaySettingsFromFile(),
                                                                 overlay::kOverlaySettingsFile);
}

void addOverlayRoutes(AppContext& ctx) {
  ctx.router.handle("/overlay-settings", [store = settingsStore.get()](const net::Request& req, net::Reply reply) {
    store->handle(req, std::move(reply));
  }, overlay::kOverlaySettingsBodyLimit);
}

}  // namespace kov::app
