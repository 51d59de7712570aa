// GET /diagnostics: the snapshot of app/diagnostics, built off the network thread since it asks
// the game's REST service.
#include <thread>

#include "app/context.hpp"
#include "app/diagnostics.hpp"
#include "league/relay.hpp"

namespace kov::app {

void addDiagnosticsRoute(AppContext& ctx) {
  auto address = league::relayAddress(ctx.settings.leagueServer);
  static Diagnostics* diagnostics = new Diagnostics(ctx.options, ctx.settings, ctx.hub, gameBlockWatch(),
                                                    address ? address->url() : std::string(),
                                                    dataDirectory(ctx.options));  // lives for the process
  ctx.router.handle("/diagnostics", [](const net::Request& req, net::Reply reply) {
    std::thread([req, reply = std::move(reply)] {
      std::string body = diagnostics->snapshotJson();
      body.push_back('\n');
      reply(net::makeResponse(req, net::http::status::ok, "application/json", std::move(body)));
    }).detach();
  });
}

}  // namespace kov::app
