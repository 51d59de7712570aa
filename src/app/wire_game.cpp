// Game data: the shared-memory poll loop and the game's session settings route.
#include "app/context.hpp"

namespace kov::app {

void startGameTasks(AppContext&) {}
void addGameRoutes(AppContext&) {}

}  // namespace kov::app
