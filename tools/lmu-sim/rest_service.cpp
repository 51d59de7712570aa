/*
 * Turns the simulated session into the JSON the game's REST paths answer, and control requests
 * into calls on Session and Simulator. makeRouter builds small handler factories first and then
 * registers the paths with them. Game paths run a body function inside withSession and refuse
 * while the game is stopped. Control commands parse the query, call one method and answer with its
 * error or the new status. The handlers hold a reference to the Simulator, so it must outlive the
 * router.
 */
#include "rest_service.hpp"

#include <boost/json/serialize.hpp>
#include <charconv>
#include <cmath>

#include "net/guards.hpp"
#include "simulator.hpp"

namespace lmusim {

namespace json = boost::json;
using kov::net::Reply;
using kov::net::Request;
namespace http = kov::net::http;

namespace {

// Pairs a setting's number with the text shown for it. The label is copied into the JSON string,
// so a temporary view is fine here.
json::object setting(int value, std::string_view label) {
  json::object o;
  o["currentValue"] = value;
  o["stringValue"] = label;
  return o;
}

// A setting whose number and label both switch on one check. Settings that need other treatment
// are written by hand in sessionsBody.
struct Rule {
  const char* key;
  Check check;
  int passValue;
  const char* pass;
  int failValue;
  const char* fail;
};

// Each rule's passing label and the label it shows when that check is made to fail.
const Rule kRules[] = {
    {"SESSSET_Damage_Multi", Check::Damage, 100, "100%", 50, "50%"},
    {"SESSSET_Tire_Wear", Check::TireWear, 1, "Realistic", 3, "Fast (x3)"},
    {"SESSSET_tire_warmers", Check::TyreWarmers, 0, "Off", 1, "On"},
    {"SESSSET_Fuel_Usage", Check::FuelUsage, 1, "Realistic", 2, "Fast (x2)"},
    {"SESSSET_qual1_realroad_wet", Check::RealRoadWet, 0, "Dry", 2, "Damp"},
    {"SESSSET_realroad_timescale_qualify", Check::RealRoadTimeScale, 0, "Static", 1, "Normal"},
    {"SESSSET_race_timescale", Check::TimeScale, 0, "None", 1, "Normal"},
    {"SESSSET_cut_rules", Check::TrackLimits, 2, "Strict", 0, "Lenient"},
};

// Shared by the game state, the setup screen and the weather key, so the three agree on the
// session while the session check fails.
std::string sessionTypeName(const Session& s) { return s.failing(Check::SessionType) ? "PRACTICE1" : "QUALIFY1"; }

kov::net::Response jsonResponse(const Request& req, http::status status, const json::value& body) {
  return kov::net::makeResponse(req, status, "application/json", json::serialize(body));
}

// Accepts text only when the whole of it is one finite number: "1e3" gives 1000, while "12abc", "
// 12", "+12", "inf" and the empty string give nothing. Callers can therefore cast or compare the
// result without testing for NaN.
std::optional<double> parseNumber(const std::string& text) {
  double v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

// Distinguishes an absent parameter (nullopt) from one given as "name=" (an empty string). The key
// includes the equals sign, so "names=x" or a bare "name" does not count as "name".
std::optional<std::string> param(const Request& req, std::string_view name) {
  std::string_view query = kov::net::targetQuery(req.target());
  // queryParam answers empty for both a missing and an empty value; tell them apart here.
  std::string key = std::string(name) + "=";
  // The part after the last '&' ends at the query's size, which puts the next start at size + 1
  // and ends the loop. An empty query takes one harmless turn.
  for (std::size_t at = 0; at <= query.size();) {
    std::size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    std::string_view part = query.substr(at, end - at);
    if (part.substr(0, key.size()) == key) return kov::net::queryParam(req.target(), name);
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

// Table rows come first, then the settings that no check drives or where a check changes the label
// alone. The start time and the weather are of that second kind.
std::string sessionsBody(const Session& s) {
  json::object o;
  for (const Rule& r : kRules) {
    bool fail = s.failing(r.check);
    o[r.key] = setting(fail ? r.failValue : r.passValue, fail ? r.fail : r.pass);
  }
  o["SESSSET_qual1_length"] = setting(60, "60 minutes");
  o["SESSSET_qual1_starttime"] = setting(840, s.failing(Check::StartTime) ? "15:00" : "14:00");
  o["SESSSET_qual1_weather"] = setting(0, s.failing(Check::Sky) ? "Partially Cloudy" : "Clear");
  o["SESSSET_opponents"] = setting(23, "23");
  o["SESSSET_ai_strength"] = setting(95, "95%");
  o["SESSSET_flag_rules"] = setting(2, "Full");
  o["SESSSET_mechanical_failures"] = setting(1, "Normal");
  return json::serialize(o);
}

std::string gameStateBody(const Session& s) {
  json::object o;
  o["gamePhase"] = "GREEN_FLAG";
  o["sessionType"] = sessionTypeName(s);
  o["inRealtime"] = true;
  o["trackName"] = s.trackName();
  // Rounded to whole seconds, so 612.4 is reported as 612.
  o["elapsedSeconds"] = std::round(s.elapsed());
  return json::serialize(o);
}

// The forecast is one slot repeated five times under the session's name. Sky, cloud coverage and
// temperature follow the same checks and carry the same values as Session::fill, so REST and
// shared memory tell one story.
std::string weatherBody(const Session& s) {
  bool cloudy = s.failing(Check::Sky);
  json::object slot;
  slot["sky"] = cloudy ? "Partially Cloudy" : "Clear";
  slot["cloudCoverage"] = cloudy ? 2 : 0;
  slot["rainChance"] = 0;
  slot["temperatureC"] = s.failing(Check::Temperature) ? 27 : 25;
  slot["windSpeedKmh"] = 5;
  json::array slots;
  for (int i = 0; i < 5; ++i) slots.push_back(slot);
  json::object o;
  o[sessionTypeName(s)] = std::move(slots);
  return json::serialize(o);
}

// Takes a session it does not read, because its signature has to match the Body pointer used in
// makeRouter.
std::string optionsBody(const Session&) {
  json::object o;
  o["units"] = "Metric";
  o["language"] = "English";
  o["hudLayout"] = "Default";
  o["frameRateLimit"] = 144;
  o["replays"] = "Enabled";
  return json::serialize(o);
}

// The class goes through playerClassAsShown, so a failing class check appears here just as it does
// in the scoring data.
std::string sessionSetupBody(const Session& s) {
  json::object o;
  o["trackName"] = s.trackName();
  o["sessionType"] = sessionTypeName(s);
  o["carClass"] = s.playerClassAsShown();
  o["lengthMinutes"] = 60;
  return json::serialize(o);
}

// Registers the whole surface on a fresh router. The local helpers are copied into the handlers or
// used up during setup. The one that captures the router itself is not stored in it, so no
// ownership cycle arises.
std::shared_ptr<kov::net::Router> makeRouter(Simulator& sim) {
  auto router = std::make_shared<kov::net::Router>();

  using Body = std::string (*)(const Session&);
  // Makes a handler from a plain body function. The text is finished inside withSession and the
  // reply goes out after that call has returned, so sending is not part of the session access.
  auto game = [&sim](Body body) {
    return [&sim, body](const Request& req, Reply reply) {
      if (!sim.running())  // the game has closed; its service with it
        return reply(kov::net::textResponse(req, http::status::service_unavailable, "game not running"));
      std::string text = sim.withSession([body](Session& s) { return body(s); });
      reply(kov::net::makeResponse(req, http::status::ok, "application/json", std::move(text)));
    };
  };
  // The path is registered with and without its trailing slash, both giving the same settings.
  router->handle("/rest/sessions/", game(&sessionsBody));
  router->handle("/rest/sessions", game(&sessionsBody));
  router->handle("/rest/sessions/GetGameState", game(&gameStateBody));
  router->handle("/rest/sessions/weather", game(&weatherBody));
  router->handle("/rest/options/settings", game(&optionsBody));
  router->handle("/rest/garage/UIScreen/SessionSetup", game(&sessionSetupBody));

  router->handle("/control/status", [&sim](const Request& req, Reply reply) {
    reply(jsonResponse(req, http::status::ok, sim.status()));
  });

  // Every command answers the status after it, or 400 with the reason.
  using Command = std::function<kov::Result<void>(const Request&)>;
  // Wraps a command so that it runs first and the status is read afterwards, which lets a caller
  // see the effect in the same reply. A failed command answers with its error text and no status.
  auto command = [&sim, router](const std::string& name, Command run) {
    router->handle("/control/" + name, kov::net::postOnly([&sim, run](const Request& req, Reply reply) {
      kov::Result<void> r = run(req);
      if (!r) return reply(kov::net::textResponse(req, http::status::bad_request, "lmu-sim: " + r.error().text));
      reply(jsonResponse(req, http::status::ok, sim.status()));
    }));
  };
  // Adapts a function of session and request to the Command shape. The inner lambda captures by
  // reference, which holds because withSession hands back its result before the request goes out
  // of scope.
  auto onSession = [&sim](auto f) {
    return [&sim, f](const Request& req) { return sim.withSession([&](Session& s) { return f(s, req); }); };
  };

  command("player", onSession([](Session& s, const Request& req) {
            auto name = param(req, "name");
            auto cls = param(req, "class");
            // The error is wrapped in Result explicitly because a lambda without a declared return
            // type needs one type from all its returns.
            if (!name && !cls) return kov::Result<void>(kov::Error{"player: give name and/or class"});
            return s.setPlayer(name, cls);
          }));
  command("cars", onSession([](Session& s, const Request& req) {
            // A missing count becomes empty text, which parseNumber refuses, so missing and
            // malformed share one message.
            auto n = parseNumber(param(req, "count").value_or(""));
            if (!n || *n != std::floor(*n)) return kov::Result<void>(kov::Error{"cars: count must be a whole number"});
            // Clamping comes before the cast because converting a double outside int's range is
            // undefined. A count of -5 arrives as -1, which setCars refuses.
            return s.setCars(static_cast<int>(std::clamp(*n, -1.0, 1000.0)));
          }));
  command("pace", onSession([](Session& s, const Request& req) {
            auto n = parseNumber(param(req, "lap-time").value_or(""));
            if (!n) return kov::Result<void>(kov::Error{"pace: lap-time must be a number of seconds"});
            return s.setLapTime(*n);
          }));
  command("pit", onSession([](Session& s, const Request&) { return s.pit(); }));
  command("leave-pits", onSession([](Session& s, const Request&) { return s.leavePits(); }));
  // Succeeds even without a player car, since Session::penalty then does nothing.
  command("penalty", onSession([](Session& s, const Request&) {
            s.penalty();
            return kov::Result<void>();
          }));
  command("invalidate", onSession([](Session& s, const Request&) {
            s.invalidateLap();
            return kov::Result<void>();
          }));
  // The track alerts' scenes: numbers from the query, a default where one is given.
  auto number = [](const Request& req, const char* name, std::optional<double> fallback = std::nullopt) {
    std::optional<std::string> text = param(req, name);
    // The fallback stands in for an absent parameter only. Text that does not parse gives nullopt
    // even where a default exists, so "share=abc" is an error and not 0.3.
    return text ? parseNumber(*text) : fallback;
  };
  command("stop-car", onSession([number](Session& s, const Request& req) {
            auto id = number(req, "id"), at = number(req, "at");
            if (!id || !at) return kov::Result<void>(kov::Error{"stop-car: give id and at (metres)"});
            // Without seconds the halt length is 0, which the session treats as standing until
            // release-car.
            return s.stopCar(static_cast<int>(*id), *at, number(req, "seconds", 0.0).value_or(0));
          }));
  command("release-car", onSession([number](Session& s, const Request& req) {
            auto id = number(req, "id");
            if (!id) return kov::Result<void>(kov::Error{"release-car: give id"});
            return s.releaseCar(static_cast<int>(*id));
          }));
  command("slow-car", onSession([number](Session& s, const Request& req) {
            auto id = number(req, "id"), seconds = number(req, "seconds"), share = number(req, "share", 0.3);
            if (!id || !seconds || !share) return kov::Result<void>(kov::Error{"slow-car: give id and seconds"});
            return s.slowCar(static_cast<int>(*id), *seconds, *share);
          }));
  command("contact", onSession([number](Session& s, const Request& req) {
            auto a = number(req, "a"), b = number(req, "b"), force = number(req, "magnitude", 80.0);
            if (!a || !b || !force) return kov::Result<void>(kov::Error{"contact: give a and b (car ids)"});
            return s.contact(static_cast<int>(*a), static_cast<int>(*b), *force);
          }));
  command("blue-flag", onSession([number](Session& s, const Request& req) {
            auto metres = number(req, "metres", 150.0);
            if (!metres) return kov::Result<void>(kov::Error{"blue-flag: metres must be a number"});
            return s.blueFlag(*metres);
          }));
  // Leaves out empty and succeeds when no check is named, so the caller decides what that means.
  // An unknown name is an error that lists the valid ones.
  auto checkParam = [](const Request& req, std::optional<Check>& out) -> kov::Result<void> {
    auto name = param(req, "check");
    if (!name) return {};
    out = checkByName(*name);
    if (!out) return kov::Error{"unknown check " + *name + " (one of " + checkNameList() + ")"};
    return {};
  };
  command("fail", onSession([checkParam](Session& s, const Request& req) {
            std::optional<Check> c;
            if (auto r = checkParam(req, c); !r) return r;
            // Here a missing name is refused, unlike in pass, where it clears all the checks.
            if (!c) return kov::Result<void>(kov::Error{"fail: which check?"});
            s.setFailing(*c, true);
            return kov::Result<void>();
          }));
  command("pass", onSession([checkParam](Session& s, const Request& req) {
            std::optional<Check> c;
            if (auto r = checkParam(req, c); !r) return r;
            if (c) s.setFailing(*c, false);
            else s.passAll();
            return kov::Result<void>();
          }));
  // Makes the game paths answer 503. The control paths do not test running(), so start can still
  // be reached.
  command("stop", [&sim](const Request&) {
    sim.setRunning(false);
    return kov::Result<void>();
  });
  command("start", [&sim](const Request&) {
    sim.setRunning(true);
    return kov::Result<void>();
  });
  // Defaults to 1000 bytes when the parameter is absent, though an empty "bytes=" is refused. The
  // range test precedes the cast to size_t and keeps the full size out; full-size is the command
  // for that.
  command("shrink", [&sim](const Request& req) {
    auto text = param(req, "bytes");
    auto n = parseNumber(text.value_or("1000"));
    if (!n || *n < 0 || *n >= static_cast<double>(kov::game::kBlockSize) || *n != std::floor(*n))
      return kov::Result<void>(kov::Error{"shrink: bytes must be a whole number below the block's 324820"});
    return sim.resizeBlock(static_cast<std::size_t>(*n));
  });
  command("full-size", [&sim](const Request&) { return sim.resizeBlock(kov::game::kBlockSize); });

  router->fallback([](const Request& req, Reply reply) {
    reply(kov::net::textResponse(req, http::status::not_found, "404 page not found"));
  });
  return router;
}

}  // namespace lmusim
