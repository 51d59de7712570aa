// Game data: the shared-memory poll loop and the game's session settings route.
#include <thread>

#include "app/context.hpp"
#include "game/game_rest.hpp"
#include "race/poll_loop.hpp"

namespace kov::app {

void startGameTasks(AppContext& ctx) {
  // Runs for the life of the process and is never torn down.
  static race::PollLoop* loop = new race::PollLoop(ctx.hub, ctx.relayClock, ctx.options.shmName);
  loop->start(ctx.ioc);
}

void addGameRoutes(AppContext& ctx) {
  std::string base = ctx.options.gameRest;
  ctx.router.handle("/lmu-session-settings", [base](const net::Request& req, net::Reply reply) {
    // Up to five 3 s queries: they run off the network threads.
    std::thread([base, req, reply = std::move(reply)] {
      reply(net::makeResponse(req, net::http::status::ok, "application/json",
                              game::fetchLMUSessionSettings(base)));
    }).detach();
  });
}

}  // namespace kov::app
