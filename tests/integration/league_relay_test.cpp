// The application's link to the league's relay, against league-sim: connecting as a driver,
// passing every relay message to every page unchanged, the caches, page messages to the relay,
// redialling after a disconnect and after failed dials.
#include <gtest/gtest.h>

#include <regex>

#include "support/app.hpp"
#include "support/league_sim.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

// Starts the application with `--league-server` naming a simulated relay, or a port where nothing
// listens, and observes it through its pages' WebSockets, its log and the messages the simulator
// has received. Where a simulator is used it is built before the application, because its address
// goes into the options. Tests then wait for the driver to be connected before anything is sent.
// The read helpers discard messages that do not match, so expectations on one page have to be
// written in the order of arrival.
class Relay : public OnEachHost {
 protected:
  AppOptions pointedAt(const std::string& server) const {
    AppOptions o = onHost(host());
    o.extraArgs = {"--league-server", server};
    return o;
  }
};
KOV_ON_EACH_HOST(Relay);

// Reads messages until one satisfies `match`; none after the timeout.
template <class F>
std::optional<std::string> readUntil(WsClient& ws, F match, std::chrono::milliseconds timeout = 10s) {
  // The deadline is fixed once and each read gets only what is left of it, so a steady flow of
  // other messages cannot stretch the wait.
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    auto m = ws.read(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()));
    if (!m) return std::nullopt;
    if (match(*m)) return m;
  }
  return std::nullopt;
}

// Compares the whole text, so blanks and member order count. Messages read on the way to the match
// are gone for later calls on the same page.
std::optional<std::string> readExactly(WsClient& ws, const std::string& text) {
  return readUntil(ws, [&](const std::string& m) { return m == text; });
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_P(Relay, ConnectsAsADriverAndPassesEveryMessageToEveryPageUnchanged) {
  LeagueSim sim;
  App app(pointedAt(sim.url()));
  ASSERT_TRUE(app.waitForLog("relay: connected to ws://127.0.0.1:" + std::to_string(sim.port()) + "/ws?role=driver"));
  ASSERT_TRUE(sim.waitForDrivers(1));

  // Both pages are open before the first send, so each message has to reach them as it is passed
  // on.
  WsClient control(app.port()), overlay(app.port());
  // Parsing and rewriting would show in these texts: uneven blanks, bare angle brackets and an
  // ampersand, an unknown type, and text that is no JSON at all.
  const std::pair<std::string, bool> messages[] = {
      {R"({"type":"flag","data":{"flag":"sc","speedLimit":80}})", false},
      {R"({ "type" : "penalty", "data" : {"carNumber":"7","reason":"<b>Track & limits</b>"} })", false},
      {R"({"type":"something_new","data":[1,2,3]})", false},
      {"not json at all", false},
      {R"({"type":"auth_result","data":{"success":true,"reason":"","session":"Race"}})", true},  // a binary frame
  };
  for (const auto& [text, binary] : messages) {
    ASSERT_EQ(sim.send(text, binary), 1);
    for (WsClient* page : {&control, &overlay}) EXPECT_EQ(readExactly(*page, text), text);
  }
}

TEST_P(Relay, PageMessagesReachTheRelayAndItsAnswersComeBack) {
  LeagueSim sim({{"--lobby", "ABC123=Sunday Race"}});
  App app(pointedAt(sim.url()));
  // The relay sees the driver a moment before the link calls itself connected; a page message
  // in between is dropped like any other sent without a relay.
  ASSERT_TRUE(app.waitForLog("relay: connected to"));
  ASSERT_TRUE(sim.waitForDrivers(1));
  WsClient page(app.port());
  // The lobby was set up as ABC123 and the page sends abc123; the success expected below shows
  // that the code matches in either case.
  const std::string auth = R"({"type":"driver_auth","data":{"inGameName":"Max Driver","password":"abc123"}})";
  page.send(auth);
  EXPECT_TRUE(readExactly(page, R"({"data":{"reason":"","session":"Sunday Race","success":true},"type":"auth_result"})"));
  EXPECT_TRUE(readExactly(page, R"({"data":{"name":"Sunday Race"},"type":"session_info"})"));
  page.send(R"({"type":"leave_session"})");
  EXPECT_TRUE(readExactly(page, R"({"data":{"name":""},"type":"session_info"})"));
  page.send("plain text goes to the relay too");
  // Sending returns before the relay has the text, so the count is polled. Exactly three messages
  // also shows that nothing was added or doubled on the way.
  ASSERT_TRUE(eventually([&] { return sim.received().size() == 3; }));
  std::vector<std::string> got = sim.received();
  EXPECT_EQ(got[0], auth);
  EXPECT_EQ(got[1], R"({"type":"leave_session"})");
  EXPECT_EQ(got[2], "plain text goes to the relay too");

  page.send(R"({"type":"driver_auth","data":{"inGameName":"Max","password":"WRONG"}})");
  // Matches on the type alone, which leaves the flag and the reason to separate checks with
  // clearer failures.
  auto refused = readUntil(page, [](const std::string& m) { return m.find("auth_result") != std::string::npos; });
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find(R"("success":false)"), std::string::npos);
  EXPECT_NE(refused->find("Unknown lobby code"), std::string::npos);
}

TEST_P(Relay, CachesStateAndSessionInfoForLatePagesAndKeepsThemAfterADisconnect) {
  LeagueSim sim;
  App app(pointedAt(sim.url()));
  ASSERT_TRUE(sim.waitForDrivers(1));
  const std::string session = R"({"type":"session_info","data":{"name":"Race 1"}})";
  const std::string state = R"({"type":"state","data":{"session":{"trackName":"Monza"},"vehicles":[]}})";
  {
    WsClient first(app.port());
    sim.send(session);
    sim.send(state);
    // The state was sent last, so once it arrives both messages have come through the application
    // and the late page can rely on the caches.
    ASSERT_TRUE(readExactly(first, state));
  }
  WsClient late(app.port());
  // The state comes first although the session was sent first: cached messages are replayed in a
  // fixed order, not in order of arrival.
  EXPECT_EQ(late.read(), state);
  EXPECT_EQ(late.read(), session);

  // The relay goes away: the link notices, the caches stay, and it dials again 5 s later.
  ASSERT_EQ(sim.dropDrivers(), 1);
  // The clock is read after the drop has returned, so the measured wait may fall slightly short of
  // 5 s; the lower bound of 4.5 s allows for that.
  auto dropped = std::chrono::steady_clock::now();
  // Without this wait the next page could connect while the link still counts as up, and would
  // prove nothing about the caches after a disconnect.
  ASSERT_TRUE(app.waitForLog("relay: disconnected"));
  WsClient afterDrop(app.port());
  EXPECT_EQ(afterDrop.read(), state);
  EXPECT_EQ(afterDrop.read(), session);
  // The first connection's line is still in the log, so a plain wait for the text would succeed at
  // once; only a second occurrence shows the redial.
  ASSERT_TRUE(eventually([&] { return count(app.log(), "relay: connected to") == 2; }, 15s));
  auto waited = std::chrono::steady_clock::now() - dropped;
  EXPECT_GE(waited, 4500ms);
  EXPECT_LT(waited, 12s);
  ASSERT_TRUE(sim.waitForDrivers(1));
  // This page was opened during the outage and never reconnected, so it shows that open pages get
  // messages from the new link.
  sim.send(R"({"type":"flag","data":{"flag":"green"}})");
  EXPECT_TRUE(readExactly(afterDrop, R"({"type":"flag","data":{"flag":"green"}})"));
}

TEST_P(Relay, WithoutARelayPageMessagesAreDroppedAndEachDialFailsOnce) {
  unsigned short closed = freePort();
  App app(pointedAt("http://127.0.0.1:" + std::to_string(closed)));
  WsClient page(app.port());
  page.send(R"({"type":"driver_auth","data":{"inGameName":"A","password":"B"}})");
  EXPECT_FALSE(page.read(500ms));  // no reply of any kind

  std::this_thread::sleep_for(11s);
  std::string log = app.log();
  std::regex line("relay: connect failed: dial tcp 127\\.0\\.0\\.1:" + std::to_string(closed) +
                  ": connection refused \\(retry in 5s\\)\n");
  auto lines = std::distance(std::sregex_iterator(log.begin(), log.end(), line), std::sregex_iterator());
  EXPECT_GE(lines, 2) << log;  // at 0 s, 5 s and 10 s
  EXPECT_LE(lines, 3) << log;
  // The short prefix must occur as often as the full pattern matches, so a failure line with any
  // other wording or retry time is caught.
  EXPECT_EQ(count(log, "relay: connect failed"), lines) << log;
  EXPECT_EQ(count(log, "relay: connected"), 0);
}

}  // namespace
}  // namespace kov::test
