// League link: the relay loop, the sign-up tasks and the runs store.
#include "app/context.hpp"

namespace kov::app {

void startLeagueTasks(AppContext&) {}
void addLeagueRoutes(AppContext&) {}

}  // namespace kov::app
