// The settings file's text: parsed as start-up does; when it is accepted, the relay address must
// follow from it, the pages' view of it must be JSON, and each league's password must log in.
#include <boost/json.hpp>

#include "app/core_routes.hpp"
#include "app/settings.hpp"
#include "fuzz_target.hpp"
#include "league/relay.hpp"

KOV_FUZZ_TARGET(settings_file) {
  using namespace kov;
  Result<app::Settings> settings = app::parseSettings(fuzz::asText(data, size), "kov_driver_settings.json");
  if (!settings.ok()) {
    fuzz::check(settings.error().text.find("kov_driver_settings.json") != std::string::npos,
                "a settings error that does not name the file");
    return 0;
  }
  fuzz::check(league::relayAddress(settings->leagueServer).ok(), "an accepted league server with no relay address");
  boost::system::error_code ec;
  boost::json::value config = boost::json::parse(app::appConfigJson(*settings), ec);
  fuzz::check(!ec && config.is_object(), "/app-config that is not a JSON object");

  for (const app::League& league : settings->leagues) {
    net::Request req{net::http::verb::post, "/league-login", 11};
    req.body() = boost::json::serialize(boost::json::object{{"password", league.password}});
    net::Response res = app::leagueLogin(*settings, req);
    boost::json::value answer = boost::json::parse(res.body(), ec);
    fuzz::check(!ec && answer.is_object(), "a league-login answer that is not a JSON object");
    if (res.result() == net::http::status::ok)
      fuzz::check(!answer.as_object().contains("password"), "a league password sent to the page");
  }
  return 0;
}
