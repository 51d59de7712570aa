// Windows: the control window, the overlay window routes and the already-running box.
#include <unistd.h>

#include <cstdio>

#include "app/context.hpp"

namespace kov::app {

void addWindowRoutes(AppContext&) {}

int runWindows(AppContext& ctx) {
  std::printf("KOV Driver Control is running: open http://localhost:%u/ in a browser\n", ctx.port);
  std::fflush(stdout);
  for (;;) pause();  // ends by /shutdown or a signal
}

}  // namespace kov::app
