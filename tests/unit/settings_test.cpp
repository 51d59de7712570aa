// Settings files: members, defaults, and the one-line errors that name the file and the member.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/core_routes.hpp"
#include "base/files.hpp"
#include "app/options.hpp"
#include "app/settings.hpp"

namespace kov::app {
namespace {

// One text sets some members and the other sets none, so the test shows both that a given value
// replaces its default and that parsing starts from the defaults.
TEST(Settings, MembersOverrideDefaultsAndMissingOnesKeepThem) {
  auto s = parseSettings(R"({"leagueServer":"https://league.example:8443/","signupKey":"k",
      "leagues":[{"id":"kov","name":"KOV","fullName":"Full","password":"abc","addons":["telemetry"],"signup":false}],
      "listen":"all"})", "f.json");
  ASSERT_TRUE(s.ok()) << s.error().text;
  // The address was given with a slash at its end; the parsed one has lost it but keeps the
  // scheme, host and port.
  EXPECT_EQ(s->leagueServer, "https://league.example:8443");
  EXPECT_EQ(s->signupKey, "k");
  EXPECT_TRUE(s->listenAll);
  // The default settings already hold one league, so a size of 1 shows that the file's list
  // replaces it instead of being added to it. It is an ASSERT because the next checks index into
  // the list.
  ASSERT_EQ(s->leagues.size(), 1u);
  EXPECT_EQ(s->leagues[0].addons, std::vector<std::string>{"telemetry"});
  EXPECT_FALSE(s->leagues[0].signup);
  EXPECT_EQ(s->testDriverName, "");

  auto empty = parseSettings("{}", "f.json");
  ASSERT_TRUE(empty.ok());
  // Comparing with a fresh Settings instead of a literal keeps this check right when the default
  // address changes.
  EXPECT_EQ(empty->leagueServer, Settings{}.leagueServer);
  EXPECT_FALSE(empty->listenAll);
}

// The program's folder and a named file reach it as UTF-8; a folder outside ASCII is found.
TEST(Settings, ReadBesideTheProgramOrWhereNamedUnderAFolderOutsideAscii) {
  namespace fs = std::filesystem;
  // The escapes keep this source ASCII. The name goes through utf8Path because a path built
  // straight from narrow text is read in the local code page on Windows.
  const fs::path dir = fs::temp_directory_path() / files::utf8Path("kov-settings-J\u00f6rg \u6e2c");
  fs::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before anything loads it.
  std::ofstream(dir / "kov_driver_settings.json") << R"({"leagueServer":"https://league.example"})";
  const std::string named = files::utf8Text(dir / "kov_driver_settings.json");
  ASSERT_FALSE(fs::exists("kov_driver_settings.json")) << "the working folder has a settings file of its own";

  Result<Settings> beside = loadSettings("", files::utf8Text(dir));
  Result<Settings> where = loadSettings(named, "");
  // Both results are already in memory, and a failed ASSERT returns at once, so removing the
  // folder first keeps it from being left behind.
  fs::remove_all(dir);
  ASSERT_TRUE(beside.ok()) << beside.error().text;
  EXPECT_EQ(beside->leagueServer, "https://league.example");
  ASSERT_TRUE(where.ok()) << where.error().text;
  EXPECT_EQ(where->leagueServer, "https://league.example");
}

TEST(Settings, WrongMembersAreOneLineNamingFileAndMember) {
  // Errors are compared whole, so the wording counts too. Indexes count from 0: the bad password
  // sits in the second league and is named `leagues[1].password`. In the `[::1https:/` row the
  // quoted address lacks the final slash, so that is cut before the address is parsed. Port 99999
  // fails because ports end at 65535.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"leagueServer":5})", "settings: f.json: member `leagueServer`: must be a string"},
      {R"({"leagueServer":"ftp://x"})", "settings: f.json: member `leagueServer`: must begin with http:// or https://"},
      {R"({"leagueServer":"http://[::1https:/"})",
       "settings: f.json: member `leagueServer`: must be a scheme, host and port only: parse \"http://[::1https:\": bad host"},
      {R"({"leagueServer":"http://[::1]x"})", "settings: f.json: member `leagueServer`: must be a scheme, host and port only"},
      {R"({"leagueServer":"http://:80"})",
       "settings: f.json: member `leagueServer`: must be a scheme, host and port only: parse \"http://:80\": missing host"},
      {R"({"leagueServer":"http://league:99999"})", "settings: f.json: member `leagueServer`: must be a scheme, host and port only"},
      {R"({"leagueServer":"http://league:8x"})", "settings: f.json: member `leagueServer`: must be a scheme, host and port only"},
      {R"({"listen":"everywhere"})", "settings: f.json: member `listen`: must be \"loopback\" or \"all\""},
      {R"({"leagues":{}})", "settings: f.json: member `leagues`: must be an array"},
      {R"({"leagues":[{"id":"a"},{"password":3}]})", "settings: f.json: member `leagues[1].password`: must be a string"},
      {R"({"leagues":[{"addons":[1]}]})", "settings: f.json: member `leagues[0].addons`: must be an array of strings"},
      {R"({"leagues":[{"signup":"yes"}]})", "settings: f.json: member `leagues[0].signup`: must be true or false"},
      {"[1]", "settings: f.json: must hold one JSON object"},
  };
  for (const auto& [text, error] : cases) {
    auto s = parseSettings(text, "f.json");
    ASSERT_FALSE(s.ok()) << text;
    EXPECT_EQ(s.error().text, error);
  }
  auto bad = parseSettings("{", "f.json");
  ASSERT_FALSE(bad.ok());
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the JSON parser's own words open.
  EXPECT_EQ(bad.error().text.rfind("settings: f.json: not valid JSON: ", 0), 0u);
}

TEST(Settings, PagesSeeTheRegistryWithoutPasswords) {
  Settings s;
  s.leagues[0].password = "abc";
  s.testDriverName = "Test <Driver>";
  std::string json = appConfigJson(s);
  EXPECT_EQ(json, R"({"leagues":[{"addons":["flag-indicator","telemetry"],"fullName":"KOV Sim Racing League",)"
                  R"("id":"kov","name":"KOV","signup":true}],"partnerSetupsUrl":"",)"
                  R"("testDriverName":"Test \u003cDriver\u003e"})");
  EXPECT_EQ(json.find("abc"), std::string::npos);
}

TEST(Settings, LeagueLoginTrimsAndIgnoresCase) {
  Settings s;
  s.leagues[0].password = "abc";
  // "  ABC " is trimmed and matched without regard to case, giving 200. Blanks alone and a missing
  // member are refused with 401 like a wrong password; only a body that is not JSON gives 400.
  const std::pair<const char*, unsigned> cases[] = {
      {R"({"password":"abc"})", 200}, {R"({"password":"  ABC "})", 200}, {R"({"password":"abd"})", 401},
      {R"({"password":""})", 401},    {R"({"password":"   "})", 401},   {R"({})", 401},
      {"nonsense", 400},
  };
  for (const auto& [body, status] : cases) {
    // 11 is how Beast writes HTTP version 1.1.
    net::Request req{net::http::verb::post, "/league-login", 11};
    req.body() = body;
    net::Response r = leagueLogin(s, req);
    EXPECT_EQ(r.result_int(), status) << body;
    if (status == 200) {
      EXPECT_EQ(r.body().find("abc"), std::string::npos);
    }
  }
  auto noPassword = parseSettings(R"({"leagues":[{"id":"club"}]})", "f.json");  // matches nothing
  ASSERT_TRUE(noPassword.ok());
  // A league with no password set must refuse an empty one too, or anybody could log in to it.
  for (const char* body : {R"({"password":""})", R"({"password":"kov"})"}) {
    net::Request req{net::http::verb::post, "/league-login", 11};
    req.body() = body;
    EXPECT_EQ(leagueLogin(*noPassword, req).result_int(), 401u) << body;
  }
}

TEST(Options, CommandLine) {
  auto o = parseOptions({"--headless", "--port", "20000", "--shm-name", "X", "--league-server", "http://h:1"});
  ASSERT_TRUE(o.ok());
  EXPECT_TRUE(o->headless);
  EXPECT_EQ(o->port, 20000);
  EXPECT_EQ(o->shmName, "X");
  // The list type is spelled out because nested braces alone have no type to loop over. The cases
  // are a port above 65535, a missing value, trailing letters, an unknown option and an empty
  // name; each has a first element, which the message prints.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"--port", "70000"}, {"--port"}, {"--port", "12a"}, {"--what"}, {"--shm-name", ""}}) {
    EXPECT_FALSE(parseOptions(bad).ok()) << bad[0];
  }
}

}  // namespace
}  // namespace kov::app
