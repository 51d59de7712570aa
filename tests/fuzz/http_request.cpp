// An HTTP request as bytes off the wire, through the local server's parser limits, its request
// screen (Host, duplicated headers), the WebSocket handshake check and the real route table:
// the application's own routes, the embedded pages, /runs and /overlay-settings on files in a
// scratch folder. Every request must be answered exactly once with a reply that serialises.
#include <boost/asio/io_context.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <future>
#include <sstream>

#include "app/core_routes.hpp"
#include "app/settings.hpp"
#include "core/hub.hpp"
#include "core/ws_session.hpp"
#include "fuzz_target.hpp"
#include "league/runs_store.hpp"
#include "net/embedded_tree.hpp"
#include "net/guards.hpp"
#include "net/http_session.hpp"
#include "overlay/overlay_settings.hpp"

namespace {

using namespace kov;
namespace http = net::http;

struct World {
  app::Settings settings;
  boost::asio::io_context ioc;
  core::Hub hub;
  net::Router router;
  net::ServerOptions options;
  league::RunsStore runs{fuzz::scratch() / "runs.json"};
  std::unique_ptr<overlay::OverlaySettingsStore> overlay;

  World() {
    app::League league;
    league.password = "letmein";
    settings.leagues = {league};
    app::registerCoreRoutes(router, settings, embedded::web(), [](int) {});
    // The real /shutdown ends the process a moment later from a thread of its own; here only
    // its guard and its answer matter.
    router.handle("/shutdown", net::postOnly([](const net::Request& req, net::Reply reply) {
      reply(net::textResponse(req, http::status::ok, "shutting down"));
    }));
    router.handle("/runs", league::runsRoute(runs), league::kRunsBodyLimit);
    router.handle("/overlay-settings", [this](const net::Request& req, net::Reply reply) {
      overlay->handle(req, std::move(reply));
    }, overlay::kOverlaySettingsBodyLimit);
    router.upgrade("/ws", core::wsUpgradeRoute(hub));
  }
};

// Parses as the server's session does: the head within its limit, the body within the route's,
// everything the client sent, then the end.
std::optional<net::Request> parse(const std::uint8_t* data, std::size_t size, const net::Router& router,
                                  const net::ServerOptions& options, http::status& error) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(options.headerLimit);
  parser.body_limit(boost::none);
  parser.eager(false);  // the head alone first, as the session reads it
  boost::asio::const_buffer rest(data, size);
  boost::beast::error_code ec;
  bool limited = false;
  while (rest.size() > 0 && !parser.is_done()) {
    std::size_t used = parser.put(rest, ec);
    rest += used;
    if (!ec && !limited && parser.is_header_done()) {
      limited = true;
      if (!net::limitBody(parser, router, options)) ec = http::error::body_limit;
      parser.eager(true);
    }
    if (ec == http::error::need_more) {
      ec = {};
      if (used == 0) break;
    } else if (ec) {
      break;
    }
  }
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (ec || !parser.is_done()) {
    error = ec == http::error::header_limit ? http::status::request_header_fields_too_large
            : ec == http::error::body_limit ? http::status::payload_too_large
                                            : http::status::bad_request;
    return std::nullopt;
  }
  return parser.release();
}

void serialise(net::Response res, bool head) {
  if (head) net::withoutBody(res);
  res.prepare_payload();
  std::ostringstream out;
  out << res;
  fuzz::check(!out.str().empty(), "a reply that writes nothing");
}

}  // namespace

KOV_FUZZ_TARGET(http_request) {
  static World world;
  std::error_code ignored;
  std::filesystem::remove(world.runs.file(), ignored);
  world.overlay = std::make_unique<overlay::OverlaySettingsStore>(overlay::OverlaySettings{},
                                                                 fuzz::scratch() / "overlay.json");

  http::status parseError{};
  std::optional<net::Request> req = parse(data, size, world.router, world.options, parseError);
  if (!req) {
    net::Request bare;
    bare.version(11);
    serialise(net::textResponse(bare, parseError, std::string(http::obsolete_reason(parseError))), false);
    return 0;
  }
  const bool head = req->method() == http::verb::head;
  if (std::optional<net::Response> refusal = net::screenRequest(*req, world.options)) {
    serialise(std::move(*refusal), head);
    return 0;
  }
  std::string path = net::targetPath(req->target());
  if (boost::beast::websocket::is_upgrade(*req)) {
    if (const net::UpgradeRoute* up = world.router.findUpgrade(path)) {
      if (std::optional<net::Response> refusal = up->check(*req)) {
        serialise(std::move(*refusal), head);
        return 0;
      }
      // Accepted: the connection belongs to the page session now. Here it has none, so its
      // handshake fails at once and gives back what the check took for it.
      up->accept(boost::beast::tcp_stream(boost::asio::ip::tcp::socket(world.ioc)), std::move(*req));
      world.ioc.restart();
      world.ioc.poll();
      return 0;
    }
  }
  const net::Handler* handler = world.router.find(path);
  fuzz::check(handler != nullptr, "no route, not even the pages");
  std::promise<net::Response> answer;
  int replies = 0;
  (*handler)(*req, [&](net::Response res) {
    if (++replies == 1) answer.set_value(std::move(res));
  });
  serialise(answer.get_future().get(), head);
  std::promise<void> drained;  // the route's work is done once a later task has run
  world.runs.post([&drained] { drained.set_value(); });
  drained.get_future().wait();
  world.overlay.reset();   // finishes the settings file's write
  fuzz::check(replies == 1, "a request answered more than once");
  return 0;
}
