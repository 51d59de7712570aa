/*
 * Turns requests into JSON or embedded pages and hands each finished response to the reply
 * callback. One writer of a league entry serves both the configuration body and a successful
 * login, so the two always show the same fields. The handlers keep the settings and the page tree
 * by reference and read them at each request, so both must outlive the router. A shutdown request
 * is answered first and ends the process from another thread a moment later.
 */
#include "app/core_routes.hpp"

#include <boost/json.hpp>
#include <chrono>
#include <thread>

#include "base/text.hpp"
#include "core/json.hpp"
#include "net/guards.hpp"
#include "net/static_files.hpp"

namespace kov::app {
namespace {

// Leaves the password out: /app-config sends these fields before any login, so whatever is added
// here becomes readable there too.
void writeLeague(json::Writer& w, const League& l) {
  // Members in name order, as every map-shaped object of ours.
  w.beginObject().key("addons").beginArray();
  for (const auto& a : l.addons) w.string(a);
  w.endArray();
  w.member("fullName", l.fullName).member("id", l.id).member("name", l.name).member("signup", l.signup);
  w.endObject();
}

// Applied to the typed and the stored password alike, so " Abc " typed matches "abc" stored.
std::string normalisePassword(std::string_view p) {
  return text::asciiLowered(text::trim(p));
}

// Compares without stopping at the first difference, so timing tells nothing of the password.
bool sameSecret(std::string_view a, std::string_view b) {
  // An empty stored password matches nothing, so a league without one cannot be logged in to.
  if (a.size() != b.size() || b.empty()) return false;
  unsigned char diff = 0;
  // A differing byte sets at least one bit that later bytes cannot clear: 'a' ^ 'b' leaves 3.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

net::Response jsonResponse(const net::Request& req, net::http::status status, std::string body) {
  body.push_back('\n');
  return net::makeResponse(req, status, "application/json", std::move(body));
}

}  // namespace

std::string appConfigJson(const Settings& s) {
  std::string out;
  json::Writer w(out);
  w.beginObject().key("leagues").beginArray();
  for (const auto& l : s.leagues) writeLeague(w, l);
  w.endArray();
  w.member("partnerSetupsUrl", s.partnerSetupsUrl).member("testDriverName", s.testDriverName);
  w.endObject();
  return out;
}

net::Response leagueLogin(const Settings& settings, const net::Request& req) {
  boost::system::error_code ec;
  boost::json::value body = boost::json::parse(req.body(), ec);
  if (ec || !body.is_object()) return jsonResponse(req, net::http::status::bad_request, R"({"error":"bad request"})");
  std::string typed = normalisePassword(json::lookupString(body.get_object(), "password"));
  const League* match = nullptr;
  // The loop runs on after a match but keeps the first, so of two leagues sharing a password the
  // earlier in the settings wins.
  for (const auto& l : settings.leagues)
    if (!typed.empty() && sameSecret(typed, normalisePassword(l.password)) && match == nullptr) match = &l;
  if (match == nullptr)
    return jsonResponse(req, net::http::status::unauthorized, R"({"error":"Unknown league password"})");
  std::string out;
  json::Writer w(out);
  writeLeague(w, *match);
  return jsonResponse(req, net::http::status::ok, std::move(out));
}

net::Response noCacheStatic(const embedded::EmbeddedTree& tree, const net::Request& req) {
  net::Response res = net::serveStatic(tree, req);
  res.set(net::http::field::cache_control, "no-store, must-revalidate");
  res.set(net::http::field::pragma, "no-cache");
  res.set(net::http::field::expires, "0");
  return res;
}

void registerCoreRoutes(net::Router& router, const Settings& settings, const embedded::EmbeddedTree& tree,
                        std::function<void(int)> exitProcess) {
  router.handle("/shutdown", net::postOnly([exitProcess](const net::Request& req, net::Reply reply) {
    reply(jsonResponse(req, net::http::status::ok, R"({"status":"shutting down"})"));
    // Waiting in the handler would hold up its thread, so a detached one gives the reply 200 ms to
    // leave. It takes its own copy of exitProcess because the handler has returned by then.
    std::thread([exitProcess] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      exitProcess(0);
    }).detach();
  }));
  router.handle("/app-config", [&settings](const net::Request& req, net::Reply reply) {
    reply(jsonResponse(req, net::http::status::ok, appConfigJson(settings)));
  });
  router.handle("/league-login", net::postOnly([&settings](const net::Request& req, net::Reply reply) {
    reply(leagueLogin(settings, req));
  }));
  router.fallback([&tree](const net::Request& req, net::Reply reply) { reply(noCacheStatic(tree, req)); });
}

}  // namespace kov::app
