// Sign-up and class change against league-sim: the server behaviours, the result messages and
// the log lines, the key in its header and nowhere else; then the whole road through the app.
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "league/signup.hpp"
#include "support/app.hpp"
#include "support/league_sim.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

// Checks sign-up and class change first by calling the league functions directly, then through the
// running application with two pages. The direct tests go through tables: each case resets the
// simulator, sets its answer, makes one call, and compares the result message, the captured log
// lines and the requests the simulator recorded. Log capture reopens the log on a new file, so
// whatever is to be checked must be logged before the wrapped call returns.
const std::string kRun = R"({ "driver": "Max Driver", "laps": [101.5, 100.25],  "car": "<GT3>" })";
// The run is embedded byte for byte, so its uneven blanks and bare angle brackets reveal any
// rewriting when the request body is compared with it.
const std::string kSubmission = R"({"type":"signup_submission","data":)" + kRun + "}";

// The result messages as the pages expect them, written out here rather than by the
// application's writer, so that a wrong member name, order or kind fails. No reason used below
// needs escaping.
std::string flag(bool b) { return b ? "true" : "false"; }
// `rejected` is not the opposite of `ok`: in the server cases below it is true only for 4xx
// answers, while 201, 500, a timeout and a refused connection leave both false.
std::string signupResult(bool ok, const std::string& reason, bool rejected) {
  return R"({"data":{"ok":)" + flag(ok) + R"(,"reason":")" + reason + R"(","rejected":)" + flag(rejected) +
         R"(},"type":"signup_result"})";
}
std::string changeClassResult(bool ok, const std::string& reason) {
  return R"({"data":{"ok":)" + flag(ok) + R"(,"reason":")" + reason + R"("},"type":"change_class_result"})";
}

// A server's explanation is passed on as text in the page's JSON, escaped like any other.
TEST(Signup, ReasonIsEscapedInTheResult) {
  EXPECT_EQ(league::signupResultMessage(false, "<b>late</b> & slow", true),
            R"({"data":{"ok":false,"reason":"\u003cb\u003elate\u003c/b\u003e \u0026 slow","rejected":true},)"
            R"("type":"signup_result"})");
}

// The log lines written while `f` runs, without their time stamps.
template <class F>
std::vector<std::string> loggedLines(F f) {
  TempDir dir;
  log::open((dir.path() / "log").string(), log::OpenMode::Truncate);
  f();
  std::vector<std::string> lines;
  std::string text = readFile(dir.path() / "log");
  // A stamp takes 20 characters with its closing blank; counted from 0, position 4 is the first
  // slash and position 13 the first colon. The length is tested first, so neither index can pass
  // the end of the text.
  auto stamped = [&](std::size_t at) { return at + 20 <= text.size() && text[at + 4] == '/' && text[at + 13] == ':'; };
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // A message may itself hold line ends (a server's explanation): only a stamp starts a line.
    while (end + 1 < text.size() && !stamped(end + 1)) end = text.find('\n', end + 1);
    if (end == std::string::npos) end = text.size();
    if (stamped(at)) lines.push_back(text.substr(at + 20, end - at - 20));  // "YYYY/MM/DD HH:MM:SS "
    at = end + 1;
  }
  return lines;
}

TEST(Signup, ServerBehavioursGiveTheirResultsAndLogLines) {
  LeagueSim sim;
  // Longer than the 2048 bytes that are kept: both the reason and the log line must end there,
  // dropping the last 952.
  const std::string big(3000, 'b');
  struct Case {
    const char* name;
    int status;  // 0: no configured answer
    std::string body;
    int delayMs;
    std::string message;
    std::string result;
    std::vector<std::string> log;
    // False for messages that are refused before a request is made; the simulator must then have
    // recorded nothing.
    bool reachesServer;
  };
  const Case cases[] = {
      {"200", 200, "", 0, kSubmission, signupResult(true, "", false), {"signup: uploaded ok"}, true},
      {"201", 201, "created", 0, kSubmission, signupResult(false, "Server rejected the sign-up", false),
       {"signup: relay rejected (201): created"}, true},
      {"400 with a padded explanation", 400, "  Lap times are not valid \n", 0, kSubmission,
       signupResult(false, "Lap times are not valid", true), {"signup: relay rejected (400):   Lap times are not valid "},
       true},
      {"403 with an empty body", 403, "", 0, kSubmission, signupResult(false, "Server rejected the sign-up", true),
       {"signup: relay rejected (403): "}, true},
      {"500", 500, "boom", 0, kSubmission, signupResult(false, "Server rejected the sign-up", false),
       {"signup: relay rejected (500): boom"}, true},
      {"4xx body over 2048 bytes", 422, big, 0, kSubmission, signupResult(false, big.substr(0, 2048), true),
       {"signup: relay rejected (422): " + big.substr(0, 2048)}, true},
      {"no answer in time", 200, "", 3000, kSubmission,
       signupResult(false, "Upload failed \u2014 check your connection", false),
       {"signup: upload failed: timeout awaiting response"}, true},
      {"no data", 0, "", 0, R"({"type":"signup_submission"})", signupResult(false, "Invalid sign-up data", false), {},
       false},
      {"not JSON", 0, "", 0, "{\"type\":\"signup_submission\",", signupResult(false, "Invalid sign-up data", false),
       {}, false},
  };
  // The answer limit is 1.5 s, so of the cases above only the one with a delay of 3000 ms runs
  // into it.
  league::LeagueServer server{sim.url(), sim.signupKey(), 1500ms};
  for (const auto& c : cases) {
    // Requests recorded for the previous case would otherwise be counted in this one.
    sim.reset();
    if (c.status != 0) sim.answer("/signup", c.status, c.body, c.delayMs);
    std::string result;
    // `result` is filled from inside the lambda, so one call yields both the message and its log
    // lines.
    auto lines = loggedLines([&] { result = league::submitSignupNow(server, c.message); });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(lines, c.log) << c.name;
    auto requests = sim.requests();
    // Exactly one request also means that a failed upload is not tried again. The assertion must
    // stop the test here, since the checks below index the first request.
    ASSERT_EQ(requests.size(), c.reachesServer ? 1u : 0u) << c.name;
    if (c.reachesServer) {
      EXPECT_TRUE(requests[0].authorized) << c.name;
      EXPECT_EQ(requests[0].contentType, "application/json");
      EXPECT_EQ(requests[0].body, kRun) << c.name;  // the run exactly as the page wrote it
    }
  }

  // A refused connection; a wrong key is the server's 401 like any other refusal.
  unsigned short closed = freePort();
  std::string result;
  auto lines = loggedLines([&] {
    result = league::submitSignupNow({"http://127.0.0.1:" + std::to_string(closed), "k", 1500ms}, kSubmission);
  });
  EXPECT_EQ(result, signupResult(false, "Upload failed \u2014 check your connection", false));
  EXPECT_EQ(lines, std::vector<std::string>{"signup: upload failed: dial tcp 127.0.0.1:" + std::to_string(closed) +
                                            ": connection refused"});
  sim.reset();
  // The simulator's own refusal supplies the word "unauthorized", and 401, being a 4xx status,
  // sets `rejected`.
  EXPECT_EQ(league::submitSignupNow({sim.url(), "wrong-key", 1500ms}, kSubmission),
            signupResult(false, "unauthorized", true));
}

TEST(ChangeClass, ClearsLocalRunsFirstWhateverTheServerSays) {
  LeagueSim sim;
  TempDir dir;
  league::RunsStore runs(dir.path() / league::kRunsFileName);
  league::LeagueServer server{sim.url(), sim.signupKey(), 1500ms};
  // Chosen before the table because the port is part of an expected log line.
  unsigned short closed = freePort();
  struct Case {
    const char* name;
    std::string driver;  // as the page sends it, JSON-escaped
    int status;
    bool down;
    std::string result;
    std::vector<std::string> log;
    std::string sentBody;  // empty: no request is made
  };
  // In the first case the name arrives with a blank at each end and escaped quotes; it is trimmed
  // to Max "The" Driver, and the quotes are escaped again in the log and in the request. The third
  // name, a tab between blanks, trims to nothing, so no request is made and no line logged, yet
  // the local runs still go.
  const Case cases[] = {
      {"200", R"( Max \"The\" Driver )", 200, false, changeClassResult(true, ""),
       {R"(change_class: cleared runs for "Max \"The\" Driver" (local + relay))"}, R"({"driver":"Max \"The\" Driver"})"},
      {"500", "Max", 500, false, changeClassResult(false, "Server error while deleting your runs"),
       {"change_class: relay delete status 500"}, R"({"driver":"Max"})"},
      {"blank name", R"( \t )", 200, false,
       changeClassResult(
           false, "Could not determine your driver name \u2014 local runs cleared, but the server still has them."),
       {}, ""},
      {"server down", "Max", 200, true,
       changeClassResult(false, "Could not reach the server to delete your runs"),
       {"change_class: relay delete failed: dial tcp 127.0.0.1:" + std::to_string(closed) + ": connection refused"},
       ""},
  };
  for (const auto& c : cases) {
    sim.reset();
    sim.answer("/signup/delete", c.status);
    // The previous case left the store empty, so a run is added each time; otherwise finding an
    // empty list afterwards would prove nothing.
    ASSERT_TRUE(runs.appendRun(R"({"lap":1})").ok());
    std::string message = R"({"type":"change_class","data":{"driver":")" + c.driver + "\"}}";
    // A copy, so that only this case gets the dead address. The simulator keeps running, and its
    // empty request list then shows that nothing reached it.
    league::LeagueServer target = server;
    if (c.down) target.base = "http://127.0.0.1:" + std::to_string(closed);
    std::string result;
    auto lines = loggedLines([&] { result = league::changeClassNow(target, runs, message); });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(lines, c.log) << c.name;
    // The same for every case, with no condition on the status: clearing the local file does not
    // depend on the server's answer.
    EXPECT_EQ(readFile(runs.file()), "[]") << c.name;
    auto requests = sim.requests();
    ASSERT_EQ(requests.size(), c.sentBody.empty() ? 0u : 1u) << c.name;
    if (!c.sentBody.empty()) {
      EXPECT_EQ(requests[0].path, "/signup/delete");
      EXPECT_TRUE(requests[0].authorized);
      EXPECT_EQ(requests[0].body, c.sentBody);
    }
  }
}

class SignupThroughTheApp : public OnEachHost {};
KOV_ON_EACH_HOST(SignupThroughTheApp);

TEST_P(SignupThroughTheApp, TheResultReachesEveryPageAndTheKeyStaysInside) {
  LeagueSim sim;
  AppOptions options = onHost(host());
  // The key enters through the settings here, which is what gives the log search at the end of the
  // test its meaning.
  options.settingsJson = R"({"leagueServer":")" + sim.url() + R"(","signupKey":")" + sim.signupKey() + "\"}";
  App app(options);
  // Only one of the two pages submits, but both must be connected by then, as the result is
  // expected on each.
  WsClient control(app.port()), overlay(app.port());
  control.send(kSubmission);
  const std::string ok = signupResult(true, "", false);
  auto isResult = [](const std::string& m) { return m.find("signup_result") != std::string::npos; };
  for (WsClient* page : {&control, &overlay}) {
    auto got = page->read(10s);
    while (got && !isResult(*got)) got = page->read(10s);
    // If no result came in time `got` is empty and compares unequal, so a timeout fails here as a
    // mismatch.
    EXPECT_EQ(got, ok);
  }
  // Two pages received the result, but the run was uploaded only once.
  ASSERT_EQ(sim.requests().size(), 1u);
  EXPECT_TRUE(sim.requests()[0].authorized);

  std::filesystem::path runsFile = app.dir() / "kov_driver_runs.json";
  // Puts content in the file directly, so that the clearing is visible.
  writeFile(runsFile, "[\n  1\n]");
  sim.answer("/signup/delete", 500);
  control.send(R"({"type":"change_class","data":{"driver":"Max"}})");
  auto changed = control.read(10s);
  while (changed && changed->find("change_class_result") == std::string::npos) changed = control.read(10s);
  EXPECT_EQ(changed, changeClassResult(false, "Server error while deleting your runs"));
  // Read as soon as the result arrives, so the file has to be cleared before the page is told.
  EXPECT_EQ(readFile(runsFile), "[]");

  // Waits until the upload has been logged before the log is searched for the key; an earlier
  // search could pass merely because nothing was written yet.
  EXPECT_TRUE(app.waitForLog("signup: uploaded ok"));
  EXPECT_EQ(app.log().find(sim.signupKey()), std::string::npos);
}

}  // namespace
}  // namespace kov::test
