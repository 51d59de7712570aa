// `/lmu-session-settings` through the real binary against an in-test game REST service.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json.hpp>
#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "support/app.hpp"

namespace kov::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

struct Answer {
  unsigned status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

// Answers each path from a table, one connection per thread; unknown paths get 404 "{}". Counts
// the queries it holds at once, as the game would feel them: a query is held from its arrival
// until it is answered or its client has closed the connection.
class FakeGameRest {
 public:
  explicit FakeGameRest(std::map<std::string, Answer> answers)
      : answers_(std::move(answers)), acceptor_(ioc_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~FakeGameRest() {
    // Shutting the listening socket down wakes the blocked accept; closing alone would not.
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
    beast::error_code ec;
    acceptor_.close(ec);
    for (auto& t : sessions_) t.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
  std::size_t mostAtOnce() {
    std::lock_guard lock(mu_);
    return most_;
  }
  std::size_t queries() {
    std::lock_guard lock(mu_);
    return queries_;
  }

 private:
  static bool clientClosed(int fd) {
    char c;
    ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  void acceptLoop() {
    for (;;) {
      tcp::socket socket(ioc_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) return;
      sessions_.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }
  void serve(tcp::socket socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    beast::error_code ec;
    http::read(socket, buffer, req, ec);
    if (ec) return;
    const int fd = socket.native_handle();
    {
      // A client that closed just before this query came is no longer held, whichever thread
      // has not noticed yet: its close reached the socket before the new connection.
      std::lock_guard lock(mu_);
      std::erase_if(held_, clientClosed);
      held_.insert(fd);
      most_ = std::max(most_, held_.size());
      ++queries_;
    }
    auto it = answers_.find(std::string(req.target()));
    Answer a = it != answers_.end() ? it->second : Answer{404, "{}"};
    pollfd gone{fd, POLLRDHUP, 0};
    const bool abandoned = ::poll(&gone, 1, static_cast<int>(a.delay.count())) > 0 && clientClosed(fd);
    {
      std::lock_guard lock(mu_);
      held_.erase(fd);
    }
    if (abandoned) return;
    http::response<http::string_body> res{static_cast<http::status>(a.status), req.version()};
    res.body() = a.body;
    res.keep_alive(false);  // it closes after each answer, so it says so: no client may reuse it
    res.prepare_payload();
    http::write(socket, res, ec);
  }

  std::map<std::string, Answer> answers_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::thread> sessions_;
  std::mutex mu_;
  std::set<int> held_;
  std::size_t most_ = 0;
  std::size_t queries_ = 0;
};

class SessionSettings : public OnEachHost {
 protected:
  App appWithGameRest(const std::string& url) const {
    AppOptions options = onHost(host());
    options.extraArgs = {"--game-rest", url};
    return App(options);
  }
};
KOV_ON_EACH_HOST(SessionSettings);

TEST_P(SessionSettings, EachMemberCarriesItsOwnOutcome) {
  FakeGameRest game({
      {"/rest/sessions/?", {200, "{ \"name\" : \"QUALIFY\", \"note\": \"<b>&\" ,\n \"laps\": [1, 2] }"}},
      {"/rest/sessions/GetGameState", {404, "{\"error\": \"no session\"}"}},
      {"/rest/sessions/weather", {500, "Error"}},
      {"/rest/options/settings", {200, "{\"late\":true}", 4000ms}},
      {"/rest/garage/UIScreen/SessionSetup", {200, "caf\xe9 <x>"}},
  });
  App app = appWithGameRest(game.url());
  auto started = std::chrono::steady_clock::now();
  HttpResult r = httpRequest(app.port(), http::verb::get, "/lmu-session-settings");
  auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  const std::string prefix =
      R"({"gameState":{"error":"no session"},"options":{"error":"get )" + game.url() + "/rest/options/settings: ";
  ASSERT_EQ(r.body.rfind(prefix, 0), 0u) << r.body;
  const std::string suffix =
      R"("},"sessionSetup":"caf\ufffd \u003cx\u003e","sessions":{"name":"QUALIFY","note":"\u003cb\u003e\u0026",)"
      R"("laps":[1,2]},"weather":"Error"})";
  ASSERT_GE(r.body.size(), suffix.size());
  EXPECT_EQ(r.body.substr(r.body.size() - suffix.size()), suffix) << r.body;
  EXPECT_LT(took, 6s);  // the slow query was cut at 3 s
  EXPECT_GE(took, 2900ms);
}

// The game stalls under load: whatever is slow, given up on, or asked by two pages at once, it
// never holds two of our queries, and pages asking together share one round of five.
TEST_P(SessionSettings, TheGameNeverSeesTwoQueriesAtOnce) {
  struct Case {
    const char* what;
    std::map<std::string, Answer> answers;
    int requests;                     // to the route, at the same time
    std::vector<std::string> late;    // members given up on
  };
  const Case cases[] = {
      {"one query answers after its limit", {{"/rest/options/settings", {200, "{}", 4000ms}}}, 1, {"options"}},
      {"two in a row answer after their limit",
       {{"/rest/options/settings", {200, "{}", 3500ms}}, {"/rest/garage/UIScreen/SessionSetup", {200, "{}", 3500ms}}},
       1,
       {"options", "sessionSetup"}},
      {"two pages ask together", {{"/rest/sessions/weather", {200, "{}", 300ms}}}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeGameRest game(c.answers);
    App app = appWithGameRest(game.url());
    std::vector<std::thread> pages;
    std::vector<HttpResult> results(static_cast<std::size_t>(c.requests));
    for (std::size_t i = 0; i < results.size(); ++i)
      pages.emplace_back([&, i] { results[i] = httpRequest(app.port(), http::verb::get, "/lmu-session-settings"); });
    for (auto& t : pages) t.join();
    for (const HttpResult& r : results) {
      ASSERT_EQ(r.status, 200);
      const boost::json::object o = boost::json::parse(r.body).as_object();
      for (const auto& m : o) {
        const bool late = std::find(c.late.begin(), c.late.end(), std::string(m.key())) != c.late.end();
        EXPECT_EQ(m.value().is_object() && m.value().as_object().contains("error"), late) << m.key() << ": " << r.body;
      }
    }
    EXPECT_EQ(game.mostAtOnce(), 1u);
    EXPECT_EQ(game.queries(), 5u);
  }
}

TEST_P(SessionSettings, GameNotRunning) {
  unsigned short nobody = freePort();
  App app = appWithGameRest("http://127.0.0.1:" + std::to_string(nobody));
  HttpResult r = app.get("/lmu-session-settings");
  EXPECT_EQ(r.status, 200);
  boost::json::value v = boost::json::parse(r.body);
  const boost::json::object& o = v.as_object();
  std::vector<std::string> keys;
  for (const auto& m : o) keys.emplace_back(m.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"gameState", "options", "sessionSetup", "sessions", "weather"}));
  for (const auto& m : o) {
    ASSERT_TRUE(m.value().is_object()) << m.key();
    const auto& inner = m.value().as_object();
    EXPECT_EQ(inner.size(), 1u);
    std::string error(inner.at("error").as_string());
    EXPECT_NE(error.find("connection refused"), std::string::npos) << error;
  }
  EXPECT_EQ(r.body.back(), '}');  // no line end after the object
}

}  // namespace
}  // namespace kov::test
