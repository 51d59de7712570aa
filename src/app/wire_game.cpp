// Game data: the shared-memory poll loop and the game's session settings route.
#include "app/context.hpp"
#include "base/log.hpp"
#include "base/single_flight.hpp"
#include "base/worker_pool.hpp"
#include "game/game_rest.hpp"
#include "platform/timer_resolution.hpp"
#include "race/poll_loop.hpp"

namespace kov::app {

namespace {
race::PollLoop* pollLoop = nullptr;  // runs for the life of the process and is never torn down
SingleFlight* sessionSettings = nullptr;  // the same: its worker may still run at exit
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
  // Up to five 3 s queries per answer, on a worker off the network thread. A game that hangs
  // holds one round of them: a page asking meanwhile (a poll, another window) shares its answer
  // instead of lining up behind it, so no request waits longer than one round.
  static WorkerPool pool("game rest", 1, 1);
  sessionSettings = new SingleFlight(
      pool, [base] { return game::fetchLMUSessionSettings(base); },
      [](std::string_view cause) { return game::sessionSettingsFailed(cause); });
  ctx.router.handle("/lmu-session-settings", [settings = sessionSettings](const net::Request& req, net::Reply reply) {
    settings->ask([req, reply](const SingleFlight::Answer& answer) {
      reply(net::makeResponse(req, net::http::status::ok, "application/json", *answer));
    });
  });
}

}  // namespace kov::app
