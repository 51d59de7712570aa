// Race control across relay links in the hub: the held join written once to every link, race
// control's present replayed to late pages, the relay link's state, and the one voice.
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "core/hub.hpp"
#include "core/relay_clock.hpp"
#include "league/relay.hpp"

namespace kov {
namespace {

struct Page : core::Client {
  std::vector<std::string> got;
  void send(core::Message m) override { got.push_back(*m); }
  std::vector<std::string> of(std::string_view type) const {
    std::vector<std::string> out;
    for (const auto& m : got)
      if (core::MessageCounts::typeOf(m) == type) out.push_back(m);
    return out;
  }
  // The last voice message, as "yes", "no" or "" for none.
  std::string voice() const {
    auto v = of("voice");
    if (v.empty()) return "";
    return v.back() == core::voiceMessage(true) ? "yes" : "no";
  }
};
struct Link : core::RelayLink {
  std::vector<std::string> got;
  void send(core::Message m) override { got.push_back(*m); }
};

const std::string kJoin = R"({"type":"driver_auth","data":{"inGameName":"Max","password":"LOBBY1"}})";
const std::string kJoinAgain = R"({"data":{"password":"LOBBY1","inGameName":"Max"},"type":"driver_auth"})";

struct Relay {
  core::Hub hub;
  core::RelayClock clock;
  Relay() {
    hub.onQualReplay([this] { return league::qualSessionReplay(clock, clock::unixMillis()); });
  }
  void from(const std::string& message) { league::applyRelayMessage(hub, clock, core::makeMessage(message), clock::unixNanos()); }
};

TEST(RaceControl, TheHeldJoinGoesOnceToEveryLinkUntilLeftRefusedOrEnded) {
  Relay r;
  auto page = std::make_shared<Page>();
  r.hub.join(page, 0, core::PageKind::Control);

  r.hub.onPageMessage(kJoin);  // no link yet: held, not lost
  auto first = std::make_shared<Link>();
  r.hub.setRelay(first);
  EXPECT_EQ(first->got, std::vector<std::string>{kJoin});
  // The page's own rejoin (same name and code, other bytes) on the same link is not written
  // again; the relay's acceptance is handed back instead once it has come.
  r.hub.onPageMessage(kJoinAgain);
  EXPECT_EQ(first->got.size(), 1u);
  const std::string accepted = R"({"type":"auth_result","data":{"success":true,"reason":"","session":"Race 1"}})";
  r.from(accepted);
  r.hub.onPageMessage(kJoinAgain);
  EXPECT_EQ(first->got.size(), 1u);
  EXPECT_EQ(page->of("auth_result"), (std::vector<std::string>{accepted, accepted}));

  // The link drops and comes back: the join goes out once on the new one.
  r.hub.clearRelay(first.get());
  auto second = std::make_shared<Link>();
  r.hub.setRelay(second);
  EXPECT_EQ(second->got, std::vector<std::string>{kJoinAgain});
  r.hub.onPageMessage(kJoin);  // a result is on its way: nothing more
  EXPECT_EQ(second->got.size(), 1u);

  // Another code is another join: written at once.
  const std::string other = R"({"type":"driver_auth","data":{"inGameName":"Max","password":"LOBBY2"}})";
  r.hub.onPageMessage(other);
  EXPECT_EQ(second->got.back(), other);

  struct Forget {
    const char* what;
    std::string message;
    bool fromPage;
  };
  const Forget forgets[] = {
      {"leave", R"({"type":"leave_session"})", true},
      {"refused", R"({"type":"auth_result","data":{"success":false,"reason":"wrong code","session":""}})", false},
      {"session ended", R"({"type":"session_info","data":{"name":""}})", false},
      {"session ended, no name", R"({"type":"session_info","data":{}})", false},
  };
  for (const auto& f : forgets) {
    r.hub.onPageMessage(kJoin);
    ASSERT_TRUE(r.hub.heldJoin()) << f.what;
    if (f.fromPage)
      r.hub.onPageMessage(f.message);
    else
      r.from(f.message);
    EXPECT_FALSE(r.hub.heldJoin()) << f.what;
    auto next = std::make_shared<Link>();
    r.hub.setRelay(next);
    EXPECT_TRUE(next->got.empty()) << f.what;
  }
  // A session that goes on keeps it.
  r.hub.onPageMessage(kJoin);
  r.from(R"({"type":"session_info","data":{"name":"Race 2"}})");
  EXPECT_TRUE(r.hub.heldJoin());
}

TEST(RaceControl, ALatePageGetsTheLinkAndRaceControlsPresentMarkedAsAReplay) {
  Relay r;
  auto early = std::make_shared<Page>(), tool = std::make_shared<Page>();
  r.hub.join(early, 0, core::PageKind::Control);
  r.hub.join(tool);  // says nothing of itself: no link state
  r.hub.relayDialling();
  EXPECT_EQ(early->of("relay_link"), std::vector<std::string>{core::relayLinkMessage(false, 0)});
  EXPECT_TRUE(tool->got.empty());

  auto link = std::make_shared<Link>();
  r.hub.setRelay(link);
  r.from(R"({"type":"flag","data":{"flag":"green"}})");
  r.from(R"({"type":"flag","data":{"flag":"sc"}})");
  r.from(R"({"type":"flag","data":{"flag":"fastlane_gt3","open":true}})");
  r.from(R"({ "type": "flag", "data": {"flag": "fastlane_hyper", "open": false} } )");
  r.from(R"({"type":"qual_session","data":{"name":"GT3 Qualifying","durationSecs":600}})");
  r.hub.clearRelay(link.get());

  auto late = std::make_shared<Page>();
  r.hub.join(late, core::skipMask("hud_telemetry"), core::PageKind::Overlay);
  const std::vector<std::string> want = {
      core::relayLinkMessage(false, 1),
      R"({"type":"flag","data":{"flag":"sc"},"replay":true})",
      R"({ "type": "flag", "data": {"flag": "fastlane_hyper", "open": false} ,"replay":true} )",
      R"({"type":"flag","data":{"flag":"fastlane_gt3","open":true},"replay":true})",
      R"({"data":{"durationSecs":600,"name":"GT3 Qualifying"},"replay":true,"type":"qual_session"})",
      core::voiceMessage(false),  // the control page that came first speaks
  };
  EXPECT_EQ(late->got, want);

  // The session's end takes race control's present with it; the qualifying clock is the relay's.
  r.from(R"({"type":"session_info","data":{"name":""}})");
  auto after = std::make_shared<Page>();
  r.hub.join(after, 0, core::PageKind::Overlay);
  EXPECT_TRUE(after->of("flag").empty());
  EXPECT_EQ(after->of("qual_session").size(), 1u);
}

TEST(RaceControl, MarkReplayAddsOneMemberWhateverTheSpacing) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":"flag"})", R"({"type":"flag","replay":true})"},
      {"{\"type\":\"flag\"}\n", "{\"type\":\"flag\",\"replay\":true}\n"},
      {"{ }", R"({ "replay":true})"},
      {R"({"data":{"a":{}}})", R"({"data":{"a":{}},"replay":true})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(core::markReplay(in), out) << in;
}

TEST(RaceControl, OnePageIsTheVoiceAndAnotherTakesOverWhenItGoes) {
  core::Hub hub;
  auto overlay = std::make_shared<Page>(), stream = std::make_shared<Page>(), window = std::make_shared<Page>(),
       control = std::make_shared<Page>(), second = std::make_shared<Page>(), other = std::make_shared<Page>();
  hub.join(other);                                // says nothing: never the voice, never told
  hub.join(stream, 0, core::PageKind::Overlay);   // a streaming program's copy of the overlay
  EXPECT_EQ(stream->voice(), "yes");
  hub.join(window, 0, core::PageKind::OverlayWindow);
  EXPECT_EQ(stream->voice(), "no");
  EXPECT_EQ(window->voice(), "yes");
  hub.join(control, 0, core::PageKind::Control);
  hub.join(second, 0, core::PageKind::Control);   // a second control page stays silent
  EXPECT_EQ(window->voice(), "no");
  EXPECT_EQ(control->voice(), "yes");
  EXPECT_EQ(second->voice(), "no");

  hub.leave(control.get());
  EXPECT_EQ(second->voice(), "yes");
  hub.leave(second.get());
  EXPECT_EQ(window->voice(), "yes");
  EXPECT_EQ(stream->voice(), "no");
  hub.leave(window.get());
  EXPECT_EQ(stream->voice(), "yes");
  EXPECT_TRUE(other->of("voice").empty());
  // Each page was told of each change once.
  EXPECT_EQ(window->of("voice").size(), 3u);
}

}  // namespace
}  // namespace kov
