// Sign-up and class change read no more of the server's answer than they use: the status of a
// 200, and at most 2048 bytes of a refusal, however long (or slow) the rest of the body is.
#include <gtest/gtest.h>

#include "league/signup.hpp"
#include "support/process.hpp"
#include "support/scripted_server.hpp"

namespace kov::league {
namespace {

using namespace std::chrono_literals;

// Answers with `status`, declares a body of 100 MiB, sends `sent` of it and never the rest.
test::ScriptedServer endlessAnswer(int status, std::string sent) {
  return test::ScriptedServer([status, sent](int fd, test::ScriptedServer& server) {
    test::readRequestHead(fd);
    test::sendAll(fd, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 104857600\r\n\r\n" + sent);
    server.hold();
  });
}

TEST(SignupAnswer, OnlyTheStatusOfA200AndTheHeadOfARefusalAreRead) {
  const std::string head(3000, 'r');
  test::TempDir dir;
  RunsStore runs(dir.path() / kRunsFileName);
  struct Case {
    const char* name;
    int status;
    std::string result;  // of a sign-up, then of a class change
    std::string changed;
  };
  const Case cases[] = {
      {"200", 200, signupResultMessage(true, "", false), changeClassResultMessage(true, "")},
      {"422", 422, signupResultMessage(false, head.substr(0, 2048), true),
       changeClassResultMessage(false, "Server error while deleting your runs")},
  };
  for (const auto& c : cases) {
    auto server = endlessAnswer(c.status, head);
    LeagueServer league{server.url(), "key", 5s};
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(submitSignupNow(league, R"({"type":"signup_submission","data":{"lap":1}})"), c.result) << c.name;
    EXPECT_EQ(changeClassNow(league, runs, R"({"type":"change_class","data":{"driver":"Max"}})"), c.changed)
        << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s) << c.name;  // neither waited for the body
  }
}

}  // namespace
}  // namespace kov::league
