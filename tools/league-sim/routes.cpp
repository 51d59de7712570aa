/*
 * Builds the HTTP handlers and hangs them on the router; what they need to remember between
 * requests lives in the SimState they hold by reference. A sign-up request is checked for its key,
 * recorded, and then answered with whatever /control/answer last stored for that path, possibly
 * after a delay. The other control handlers read that state, clear it, or act on the connected
 * drivers. Update files don't touch the state: a fallback handler maps the URL onto a directory.
 * The state and the io_context must outlive the router's handlers.
 */
#include "routes.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>

#include "base/files.hpp"
#include "core/json.hpp"
#include "base/log.hpp"

namespace kov::sim {

namespace http = net::http;
namespace bj = boost::json;

namespace {

net::Response jsonReply(const net::Request& req, http::status status, std::string body) {
  body.push_back('\n');
  return net::makeResponse(req, status, "application/json", std::move(body));
}

// Wraps a handler so that it only sees requests with the given verb. Others get 405 with an Allow
// header naming the verb that works, and the inner handler is not called.
net::Handler method(http::verb verb, net::Handler handler) {
  return [verb, handler = std::move(handler)](const net::Request& req, net::Reply reply) {
    if (req.method() != verb) {
      net::Response res = net::textResponse(req, http::status::method_not_allowed, "method not allowed");
      res.set(http::field::allow, std::string(http::to_string(verb)));
      return reply(std::move(res));
    }
    handler(req, std::move(reply));
  };
}

// Both sign-up paths share this handler. The path is copied into it because it is also the key
// under which the answer is looked up and the request is logged.
net::Handler signupEndpoint(const std::string& path, boost::asio::io_context& ioc, SimState& state) {
  return method(http::verb::post, [path, &ioc, &state](const net::Request& req, net::Reply reply) {
    bool authorized = state.keyMatches(req["X-KOV-Signup-Key"]);
    // Recorded before the key decides anything, so a refused request also shows up in
    // /control/requests, with authorized false.
    state.recordRequest({path, authorized, std::string(req[http::field::content_type]), req.body()});
    if (!authorized) {
      log::line("signup: " + path + " refused: wrong or missing sign-up key");
      return reply(net::textResponse(req, http::status::unauthorized, "unauthorized"));
    }
    Answer answer = state.answerFor(path);
    // The configured status and body go out as they are, as plain text, so a test can imitate a
    // failing server.
    net::Response res = net::makeResponse(req, static_cast<http::status>(answer.status), "text/plain; charset=utf-8",
                                          answer.body);
    // An untouched or emptied 200 answer becomes the JSON success body. A 503 with no body stays
    // empty.
    if (answer.status == 200 && answer.body.empty()) res = jsonReply(req, http::status::ok, R"({"ok":true})");
    log::line("signup: " + path + " answered " + std::to_string(answer.status));
    if (answer.delay.count() == 0) return reply(std::move(res));
    // The handler captures the timer's own shared_ptr, which keeps it alive after this function
    // returns. Without that the timer would be destroyed at once and its wait cancelled, sending
    // the reply early. No thread sleeps meanwhile.
    auto timer = std::make_shared<boost::asio::steady_timer>(ioc, answer.delay);
    timer->async_wait([timer, reply = std::move(reply), res = std::move(res)](boost::system::error_code) mutable {
      reply(std::move(res));
    });
  });
}

std::string requestsJson(const std::vector<ReceivedRequest>& requests) {
  std::string out;
  json::Writer w(out);
  w.beginArray();
  for (const auto& r : requests) {
    w.beginObject().member("authorized", r.authorized).member("body", r.body);
    w.member("contentType", r.contentType).member("path", r.path).endObject();
  }
  w.endArray();
  return out;
}

// Accepts letters, digits, '.', '-' and '_', with no dot in front, so "..", ".hidden" and a name
// containing a slash are refused.
bool plainName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  // The cast is needed because isalnum is undefined for negative values, which a plain char can
  // hold for bytes above 127.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

}  // namespace

void addSignupRoutes(net::Router& router, boost::asio::io_context& ioc, SimState& state) {
  for (const char* path : {"/signup", "/signup/delete"}) router.handle(path, signupEndpoint(path, ioc, state));
}

void addControlRoutes(net::Router& router, SimState& state) {
  router.handle("/control/send", method(http::verb::post, [&state](const net::Request& req, net::Reply reply) {
    // Only the exact value 1 selects a binary message; "binary=true" is sent as text.
    bool binary = net::queryParam(req.target(), "binary") == "1";
    std::size_t n = state.sendToAll(req.body(), binary);
    reply(jsonReply(req, http::status::ok, "{\"drivers\":" + std::to_string(n) + "}"));
  }));
  router.handle("/control/received", method(http::verb::get, [&state](const net::Request& req, net::Reply reply) {
    std::string out;
    json::Writer w(out);
    w.beginArray();
    // received() returns a copy, so the lock isn't held while the JSON is written.
    for (const auto& m : state.received()) w.string(m);
    w.endArray();
    reply(jsonReply(req, http::status::ok, std::move(out)));
  }));
  router.handle("/control/drivers", method(http::verb::get, [&state](const net::Request& req, net::Reply reply) {
    // The two numbers are taken under separate locks, so a driver joining in between can be in the
    // second and not in the first.
    reply(jsonReply(req, http::status::ok, "{\"drivers\":" + std::to_string(state.drivers().size()) +
                                               ",\"connections\":" + std::to_string(state.connections()) + "}"));
  }));
  router.handle("/control/drop", method(http::verb::post, [&state](const net::Request& req, net::Reply reply) {
    std::size_t n = state.dropAll();
    reply(jsonReply(req, http::status::ok, "{\"dropped\":" + std::to_string(n) + "}"));
  }));
  router.handle("/control/answer", method(http::verb::post, [&state](const net::Request& req, net::Reply reply) {
    std::string path = net::queryParam(req.target(), "path");
    // Answers are looked up by exact path, so one stored under another path would never be used.
    if (path != "/signup" && path != "/signup/delete")
      return reply(net::textResponse(req, http::status::bad_request, "path must be /signup or /signup/delete"));
    boost::system::error_code ec;
    bj::value v = bj::parse(req.body(), ec);
    if (ec || !v.is_object()) return reply(net::textResponse(req, http::status::bad_request, "body must be an object"));
    const bj::object& o = v.get_object();
    // Starts from the defaults, and a field that is missing or of the wrong type keeps its
    // default: {"status":503} means an empty body and no delay, and "delayMs":1.5 is ignored. The
    // result replaces the earlier answer whole instead of merging with it.
    Answer a;
    if (auto* s = o.if_contains("status"); s && s->is_int64()) a.status = static_cast<int>(s->get_int64());
    if (auto* b = o.if_contains("body"); b && b->is_string()) a.body = std::string(b->get_string());
    if (auto* d = o.if_contains("delayMs"); d && d->is_int64()) a.delay = std::chrono::milliseconds(d->get_int64());
    if (a.status < 100 || a.status > 599)
      return reply(net::textResponse(req, http::status::bad_request, "status must be 100 to 599"));
    state.setAnswer(path, a);
    reply(jsonReply(req, http::status::ok, R"({"ok":true})"));
  }));
  router.handle("/control/requests", method(http::verb::get, [&state](const net::Request& req, net::Reply reply) {
    reply(jsonReply(req, http::status::ok, requestsJson(state.requests())));
  }));
  router.handle("/control/reset", method(http::verb::post, [&state](const net::Request& req, net::Reply reply) {
    state.reset();
    reply(jsonReply(req, http::status::ok, R"({"ok":true})"));
  }));
}

void addUpdateRoutes(net::Router& router, std::filesystem::path dir) {
  // Another method, an empty directory setting, a bad name and an unreadable file all get the same
  // 404.
  router.fallback([dir = std::move(dir)](const net::Request& req, net::Reply reply) {
    std::string path = net::targetPath(req.target());
    constexpr std::string_view prefix = "/update/";
    if (req.method() != http::verb::get || dir.empty() || path.rfind(prefix, 0) != 0)
      return reply(net::textResponse(req, http::status::not_found, "404 page not found"));
    std::string_view rest = std::string_view(path).substr(prefix.size());
    auto slash = rest.find('/');
    // The split is at the first slash, so "app/v1/file" leaves "v1/file" as the file name, which
    // plainName refuses: exactly two levels are served.
    if (slash == std::string_view::npos || !plainName(rest.substr(0, slash)) || !plainName(rest.substr(slash + 1)))
      return reply(net::textResponse(req, http::status::not_found, "404 page not found"));
    std::filesystem::path file = dir / std::string(rest.substr(0, slash)) / std::string(rest.substr(slash + 1));
    // Read anew for each request, so a file replaced on disk is served without a restart.
    Result<std::string> body = files::readWhole(file);
    if (!body.ok()) return reply(net::textResponse(req, http::status::not_found, "404 page not found"));
    bool isJson = file.extension() == ".json";
    reply(net::makeResponse(req, http::status::ok, isJson ? "application/json" : "application/octet-stream",
                            std::move(*body)));
  });
}

}  // namespace kov::sim
