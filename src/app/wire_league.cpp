// League link: the relay loop, the sign-up tasks and the runs store.
#include "app/context.hpp"
#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "league/relay.hpp"
#include "league/runs_store.hpp"
#include "league/signup.hpp"

namespace kov::app {
namespace {

league::RunsStore& runsStore() {
  static league::RunsStore store = [] {
    files::removeReplaceLeftovers(league::kRunsFileName);  // of a save cut short by a kill
    return league::RunsStore();  // kov_driver_runs.json in the working folder
  }();
  return store;
}

}  // namespace

void startLeagueTasks(AppContext& ctx) {
  auto address = league::relayAddress(ctx.settings.leagueServer);
  if (address.ok()) {
    ctx.hub.onQualReplay([&clock = ctx.relayClock] { return league::qualSessionReplay(clock, clock::unixMillis()); });
    std::make_shared<league::Relay>(ctx.ioc, ctx.hub, ctx.relayClock, *address, league::RelayTimings::fromEnvironment())
        ->run();
  } else {
    log::line(address.error().text);  // the settings check the address, so this is not expected
  }
  // A driver sends one request at a time; two workers and a short queue absorb a page gone wild
  // without a thread per message.
  static WorkerPool pool("league server", 2, 8);
  ctx.hub.setLeagueTasks(std::make_shared<league::SignupTasks>(
      ctx.hub, runsStore(), league::LeagueServer{ctx.settings.leagueServer, ctx.settings.signupKey}, pool));
}

// A body over the store's limit is refused (413) before it is read.
void addLeagueRoutes(AppContext& ctx) {
  ctx.router.handle("/runs", league::runsRoute(runsStore()), league::kRunsBodyLimit);
}

}  // namespace kov::app
