// What the relay link does with the relay's messages: the caches, relayStateAt, the
// qualifying clock and its decoding rules; and the relay's address.
#include <gtest/gtest.h>

#include "league/relay.hpp"

namespace kov::league {
namespace {

constexpr std::int64_t kNowMs = 1'750'000'000'000;
// The same instant as kNowMs in nanoseconds, 1.75e18, which still fits a signed 64-bit integer.
// Messages are applied at this time and the clock is read at kNowMs, so no time passes between the
// two.
constexpr std::int64_t kNowNs = kNowMs * 1'000'000;

// Wraps plain text as a hub message and applies it at a chosen time, by default the fixed instant.
void relay(core::Hub& hub, core::RelayClock& clock, const std::string& text, std::int64_t nowNs = kNowNs) {
  applyRelayMessage(hub, clock, core::makeMessage(text), nowNs);
}

TEST(RelayAddress, FollowsTheLeagueServersScheme) {
  struct Case {
    const char* server;
    const char* url;
    bool tls;
  };
  // The scheme alone decides on TLS, and the host and port are copied as written: the url keeps an
  // explicit :80, and an IPv6 address keeps its brackets.
  const Case cases[] = {
      {"http://localhost:19830", "ws://localhost:19830/ws?role=driver", false},
      {"https://league.example", "wss://league.example/ws?role=driver", true},
      {"http://10.0.0.2", "ws://10.0.0.2/ws?role=driver", false},
      {"http://10.0.0.2:80", "ws://10.0.0.2:80/ws?role=driver", false},
      {"https://[::1]:8443", "wss://[::1]:8443/ws?role=driver", true},
  };
  for (const auto& c : cases) {
    auto a = relayAddress(c.server);
    ASSERT_TRUE(a.ok()) << c.server;
    EXPECT_EQ(a->url(), c.url);
    EXPECT_EQ(a->tls, c.tls);
  }
  EXPECT_EQ(relayAddress("https://[::1]:8443")->hostHeader, "[::1]:8443");
  // Unlike the url, the host header leaves out a port that is the scheme's default; 8443 above is
  // not the default for https and stays.
  EXPECT_EQ(relayAddress("http://10.0.0.2:80")->hostHeader, "10.0.0.2");
  EXPECT_FALSE(relayAddress("ftp://x").ok());
}

TEST(RelayMessages, StateAndSessionInfoAreCachedWholeAndStamped) {
  core::Hub hub;
  core::RelayClock clock;
  // The space after the first comma is deliberate: a cache that parsed and rewrote the message
  // would lose it, and the comparison would fail.
  const std::string state = R"({"type":"state", "data":{"session":{"trackName":"Spa"}}})";
  relay(hub, clock, state, 42);
  ASSERT_TRUE(hub.lastState());
  EXPECT_EQ(*hub.lastState(), state);
  EXPECT_EQ(clock.stateAt(), 42);

  const std::string session = R"({"data":{"name":"Race 1"},"type":"session_info"})";
  relay(hub, clock, session, 50);
  EXPECT_EQ(*hub.lastSessionInfo(), session);
  // The time belongs to the state alone, so session info arriving at 50 leaves it at 42.
  EXPECT_EQ(clock.stateAt(), 42);

  // Bytes that are not UTF-8, a lone surrogate escape and deep nesting are cached like any other.
  for (const std::string& odd : {std::string("{\"type\":\"state\",\"data\":{\"driverName\":\"\xff\xc0\"}}"),
                                std::string(R"({"type":"state","data":{"driverName":"\udfff"}})"),
                                R"({"type":"state","data":)" + std::string(300, '[') + std::string(300, ']') + "}"}) {
    // The new time, 43, shows that the message was really taken in as a state and not just passed
    // along.
    relay(hub, clock, odd, 43);
    ASSERT_TRUE(hub.lastState());
    EXPECT_EQ(*hub.lastState(), odd);
    EXPECT_EQ(clock.stateAt(), 43);
  }
  // Puts the known state and time back, so the cases below have a baseline to be compared with.
  relay(hub, clock, state, 42);

  // Other types, other letter cases and text that is not an envelope change nothing.
  for (const char* other : {R"({"type":"State","data":{}})", R"({"type":"flag","data":{"flag":"sc"}})",
                            R"({"type":"auth_result","data":{"success":true}})", "not json", R"(["state"])",
                            R"({"type":7,"data":{}})", R"({"type":"state"} trailing)"}) {
    // Were one of these taken for a state, the time would jump to 99, even if the text check
    // missed it.
    relay(hub, clock, other, 99);
    EXPECT_EQ(*hub.lastState(), state) << other;
    EXPECT_EQ(*hub.lastSessionInfo(), session) << other;
    EXPECT_EQ(clock.stateAt(), 42) << other;
  }
}

// A page that records a copy of each message in order of arrival.
struct Page : core::Client {
  std::vector<std::string> got;
  void send(core::Message m) override { got.push_back(*m); }
};

// Whatever the relay sends reaches every page exactly once, the cached kinds included, and a
// page that joins later is brought up to date with what was cached.
TEST(RelayMessages, EachReachesThePagesOnce) {
  core::Hub hub;
  core::RelayClock clock;
  auto page = std::make_shared<Page>();
  hub.join(page);
  const std::vector<std::string> sent = {
      R"({"type":"state","data":{}})",       R"({"type":"session_info","data":{"name":"Race 1"}})",
      R"({"type":"qual_session","data":{"name":"Q1","durationSecs":60}})",
      R"({"type":"flag","data":{"flag":"sc"}})", "not json",
  };
  for (const auto& m : sent) relay(hub, clock, m);
  // Even text that is not JSON is passed on, unchanged and in its place.
  EXPECT_EQ(page->got, sent);

  // A late page gets the caches, and race control's flag marked as a replay.
  auto late = std::make_shared<Page>();
  hub.join(late);
  // The qualifying message and the text that is not JSON are not replayed. State and session info
  // come back as they were, while the flag gains a member so that a page can tell it from a new
  // one.
  EXPECT_EQ(late->got, (std::vector<std::string>{sent[0], sent[1], R"({"type":"flag","data":{"flag":"sc"},"replay":true})"}));
}

TEST(QualifyingClock, DecodesAsTheRelayMeansIt) {
  struct Case {
    const char* name;
    std::string message;
    std::string clockName;  // after the message, starting from an open "Q0" clock
    double remaining;
  };
  // A message has one of three outcomes: it opens a clock, clears it or leaves it. Null or empty
  // data clears, like a zero duration, but a member of the wrong kind leaves the clock running.
  // 6e2 equals 600 yet is refused, as only a number written as an integer counts, and
  // 9223372036854775808 is one more than a signed 64-bit integer holds.
  const Case cases[] = {
      {"opens", R"({"type":"qual_session","data":{"name":"Q1","durationSecs":600}})", "Q1", 600},
      {"member names regardless of case", R"({"type":"qual_session","data":{"Name":"Q2","DURATIONSECS":60}})", "Q2",
       60},
      {"zero clears", R"({"type":"qual_session","data":{"name":"Q1","durationSecs":0}})", "", 0},
      {"negative clears", R"({"type":"qual_session","data":{"name":"Q1","durationSecs":-5}})", "", 0},
      {"empty name clears", R"({"type":"qual_session","data":{"name":"","durationSecs":600}})", "", 0},
      {"null data clears", R"({"type":"qual_session","data":null})", "", 0},
      {"object without members clears", R"({"type":"qual_session","data":{}})", "", 0},
      {"fraction leaves it", R"({"type":"qual_session","data":{"name":"Q1","durationSecs":600.5}})", "Q0", 300},
      {"exponent leaves it", R"({"type":"qual_session","data":{"name":"Q1","durationSecs":6e2}})", "Q0", 300},
      {"string duration leaves it", R"({"type":"qual_session","data":{"name":"Q1","durationSecs":"600"}})", "Q0",
       300},
      {"number name leaves it", R"({"type":"qual_session","data":{"name":1,"durationSecs":600}})", "Q0", 300},
      {"no data leaves it", R"({"type":"qual_session"})", "Q0", 300},
      {"array data leaves it", R"({"type":"qual_session","data":[]})", "Q0", 300},
      {"a name that is not UTF-8 opens it", "{\"type\":\"qual_session\",\"data\":{\"name\":\"Q\xff\",\"durationSecs\":60}}",
       "Q\xff", 60},
      {"too big leaves it", R"({"type":"qual_session","data":{"name":"Q1","durationSecs":9223372036854775808}})",
       "Q0", 300},
  };
  for (const auto& c : cases) {
    core::Hub hub;
    core::RelayClock relayClock;
    // Starting from an open clock tells the outcomes apart: cleared gives an empty name and 0,
    // ignored gives Q0 and 300.
    relayClock.setQualSession("Q0", 300, kNowMs);
    relay(hub, relayClock, c.message);
    core::QualClock clock = relayClock.qualSession(kNowMs);
    EXPECT_EQ(clock.name, c.clockName) << c.name;
    EXPECT_DOUBLE_EQ(clock.remaining, c.remaining) << c.name;
  }
}

TEST(QualifyingClock, CountsDownToZeroAndStaysThere) {
  core::RelayClock clock;
  clock.setQualSession("Q1", 600, kNowMs);
  EXPECT_DOUBLE_EQ(clock.qualSession(kNowMs + 300'000).remaining, 300.0);
  // With 599,750 of 600,000 ms gone, 250 ms remain, so the result must keep fractions of a second.
  EXPECT_DOUBLE_EQ(clock.qualSession(kNowMs + 599'750).remaining, 0.25);
  // Tests the exact end and an hour after the start: remaining stops at 0 and does not go
  // negative, and the name stays.
  for (std::int64_t after : {600'000, 3'600'000}) {
    core::QualClock c = clock.qualSession(kNowMs + after);
    EXPECT_EQ(c.name, "Q1");
    EXPECT_DOUBLE_EQ(c.remaining, 0.0);
  }
  // A duration beyond any calendar does not wrap into the past.
  clock.setQualSession("Long", std::numeric_limits<std::int64_t>::max() / 2, kNowMs);
  // About 4.6e18 seconds cannot be held as 64-bit milliseconds, so a plain multiplication would
  // overflow. The test asks only for more than 1e9 seconds, some 31 years, and leaves the exact
  // limit open.
  EXPECT_GT(clock.qualSession(kNowMs).remaining, 1e9);
}

}  // namespace
}  // namespace kov::league
