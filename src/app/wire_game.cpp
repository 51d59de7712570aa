// Game data: the shared-memory poll loop and the game's session settings route.
#include "app/context.hpp"
#include "base/log.hpp"
#include "base/worker_pool.hpp"
#include "game/game_rest.hpp"
#include "platform/timer_resolution.hpp"
#include "race/poll_loop.hpp"

namespace kov::app {

namespace {
race::PollLoop* pollLoop = nullptr;  // runs for the life of the process and is never torn down
}

void startGameTasks(AppContext& ctx) {
  pollLoop = new race::PollLoop(ctx.hub, ctx.relayClock, ctx.options.shmName);
  pollLoop->start(ctx.network);
  // Its ticks wake on the system's timer: at Windows' default resolution they would wander by
  // up to 16 ms. Ended when the process ends.
  if (Result<void> raised = platform::raiseProcessTimerResolution(); !raised) log::line(raised.error().text);
}

const game::BlockWatch& gameBlockWatch() {
  static const game::BlockWatch never;  // before the poll loop starts: nothing seen
  return pollLoop != nullptr ? pollLoop->watch() : never;
}

void addGameRoutes(AppContext& ctx) {
  std::string base = ctx.options.gameRest;
  // Up to five 3 s queries per request: they run on workers, off the network thread, and take
  // turns on the game's one line of requests. The control page polls every few seconds, so four
  // workers and a short queue keep up even with a game that hangs; past that, a request is
  // answered at once with every member failed.
  static WorkerPool pool("game rest", 4, 16);
  ctx.router.handle("/lmu-session-settings", [base](const net::Request& req, net::Reply reply) {
    Result<void> started = pool.submit([base, req, reply] {
      reply(net::makeResponse(req, net::http::status::ok, "application/json",
                              game::fetchLMUSessionSettings(base)));
    });
    if (started.ok()) return;
    log::line(started.error().text);
    reply(net::makeResponse(req, net::http::status::ok, "application/json",
                            game::sessionSettingsFailed(started.error().text)));
  });
}

}  // namespace kov::app
