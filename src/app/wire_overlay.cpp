// Overlay: the settings store and its route.
#include "app/context.hpp"

namespace kov::app {

void wireOverlaySettings(AppContext&) {}
void addOverlayRoutes(AppContext&) {}

}  // namespace kov::app
