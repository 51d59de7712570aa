// The hub's routing table, the log line, and the static file server's rules.
#include <gtest/gtest.h>

#include "core/hub.hpp"
#include "base/log.hpp"
#include "net/guards.hpp"
#include "net/static_files.hpp"

namespace kov {
namespace {

using core::PageRoute;

// Only a string under the top-level "type" key decides the route, and the payload plays no part.
// Whatever names no known type, including a number as type, an array or plain text, falls through
// to Relay, so the relay gets what the hub doesn't recognise.
TEST(Routing, MessageTypeDecidesWhereAPageMessageGoes) {
  const std::pair<std::string, PageRoute> cases[] = {
      {R"({"type":"overlay_edit","data":{"active":true}})", PageRoute::Broadcast},
      {R"({"type":"overlay_edit_done","data":{}})", PageRoute::Broadcast},
      {R"({"type":"overlay_opacity","data":{"id":"tel-graph","opacity":0.4}})", PageRoute::Broadcast},
      {R"({"type":"overlay_size","data":{}})", PageRoute::Broadcast},
      {R"({"type":"overlay_gap","data":{"gap":4}})", PageRoute::Broadcast},
      {R"({"type":"tel_part_visible"})", PageRoute::Broadcast},
      {R"({"type":"tel_part_opacity"})", PageRoute::Broadcast},
      {R"({"type":"tel_part_scale"})", PageRoute::Broadcast},
      {R"({"type":"tel_graph_window"})", PageRoute::Broadcast},
      {R"({"type":"signup_submission","data":{"laps":[]}})", PageRoute::Signup},
      {R"({"type":"change_class","data":{"driver":"A"}})", PageRoute::ChangeClass},
      {R"({"type":"driver_auth","data":{"inGameName":"A","password":"x"}})", PageRoute::Relay},
      {R"({"type":"leave_session"})", PageRoute::Relay},
      {R"({"type":"Overlay_Edit"})", PageRoute::Relay},  // the value is compared letter for letter
      {R"({"data":{}})", PageRoute::Relay},
      {R"({"type":7})", PageRoute::Relay},
      {"not json at all", PageRoute::Relay},
      {R"(["overlay_edit"])", PageRoute::Relay},
      // Text that is not valid UTF-8, an escaped half of a surrogate pair and deep nesting do
      // not hide the type.
      {"{\"type\":\"overlay_edit\",\"data\":{\"name\":\"\xff\xfe\xc3\"}}", PageRoute::Broadcast},
      {"{\"type\":\"overlay_gap\",\"d\xe9\":1}", PageRoute::Broadcast},
      {R"({"type":"signup_submission","data":{"note":"\ud83d"}})", PageRoute::Signup},
      {R"({"type":"signup_submission","data":{"note":"\udc00 and \ud83d\ude00"}})", PageRoute::Signup},
      {R"({"type":"change_class","data":)" + std::string(200, '[') + std::string(200, ']') + "}",
       PageRoute::ChangeClass},
  };
  for (const auto& [msg, route] : cases) EXPECT_EQ(core::routePageMessage(msg), route) << msg;
}

// Keeps a copy of each message's text in the order it arrived, so the tests compare contents and
// order rather than shared message pointers.
struct FakeClient : core::Client {
  std::vector<std::string> got;
  void send(core::Message m) override { got.push_back(*m); }
};
struct FakeRelay : core::RelayLink {
  std::vector<std::string> got;
  void send(core::Message m) override { got.push_back(*m); }
};
// Two separate lists, so that a message handed to the wrong task shows up as a wrong count on both
// sides.
struct FakeTasks : core::LeagueTasks {
  std::vector<std::string> signups, classChanges;
  void submitSignup(std::string m) override { signups.push_back(std::move(m)); }
  void changeClass(std::string m) override { classChanges.push_back(std::move(m)); }
};

// One hub goes through the states a relay can be in: not set, set and cleared. The fakes are held
// by the test as well, so their lists can still be read after the hub has let go of them.
TEST(Hub, RoutesPageMessagesToPagesRelayAndTasks) {
  core::Hub hub;
  auto a = std::make_shared<FakeClient>(), b = std::make_shared<FakeClient>();
  hub.join(a);
  hub.join(b);
  auto tasks = std::make_shared<FakeTasks>();
  hub.setLeagueTasks(tasks);

  // The call doesn't say which page sent the message, so a broadcast type goes to both joined
  // pages.
  hub.onPageMessage(R"({"type":"overlay_gap","data":{"gap":3}})");
  EXPECT_EQ(a->got.size(), 1u);
  EXPECT_EQ(b->got.size(), 1u);

  hub.onPageMessage("garbage");  // no relay: dropped, nobody hears of it
  EXPECT_EQ(a->got.size(), 1u);

  auto relay = std::make_shared<FakeRelay>();
  hub.setRelay(relay);
  hub.onPageMessage("garbage");
  hub.onPageMessage(R"({"type":"leave_session"})");
  // "garbage" is in the list once although it was sent twice: what arrives before a relay is set
  // is not kept for later.
  EXPECT_EQ(relay->got, (std::vector<std::string>{"garbage", R"({"type":"leave_session"})"}));

  hub.onPageMessage(R"({"type":"signup_submission","data":{}})");
  hub.onPageMessage(R"({"type":"change_class","data":{"driver":"x"}})");
  EXPECT_EQ(tasks->signups.size(), 1u);
  EXPECT_EQ(tasks->classChanges.size(), 1u);
  EXPECT_EQ(relay->got.size(), 2u);  // neither reached the relay

  // The relay is identified by its raw pointer. The object itself lives on in this test, so the
  // unchanged count of 2 below shows that the hub no longer sends to it.
  hub.clearRelay(relay.get());
  hub.onPageMessage(R"({"type":"leave_session"})");
  EXPECT_EQ(relay->got.size(), 2u);
}

// Joining replays the stored messages to the new page, at most one for each kind. The order is
// fixed by kind, State, then SessionInfo, then PlayerInfo, whatever order they were stored in.
TEST(Hub, LatePageGetsTheCachesInOrderAndOnlyThoseThatExist) {
  core::Hub hub;
  auto early = std::make_shared<FakeClient>();
  hub.join(early);
  EXPECT_TRUE(early->got.empty());

  hub.store(core::Cached::PlayerInfo, core::makeMessage("P"));
  hub.store(core::Cached::State, core::makeMessage("S1"));
  hub.store(core::Cached::State, core::makeMessage("S2"));
  auto late = std::make_shared<FakeClient>();
  hub.join(late);
  // P was stored first yet comes last, and S2 has replaced S1. Nothing stands in for the
  // SessionInfo that hasn't been stored.
  EXPECT_EQ(late->got, (std::vector<std::string>{"S2", "P"}));

  hub.store(core::Cached::SessionInfo, core::makeMessage("I"));
  auto later = std::make_shared<FakeClient>();
  EXPECT_EQ(hub.join(later), 3u);
  EXPECT_EQ(later->got, (std::vector<std::string>{"S2", "I", "P"}));

  // Of the three joined pages, early and later remain. The late page keeps just its two replayed
  // messages, S2 and P, and doesn't get the x.
  hub.leave(late.get());
  EXPECT_EQ(hub.clientCount(), 2u);
  hub.broadcast(std::string("x"));
  EXPECT_EQ(late->got.size(), 2u);
  EXPECT_EQ(later->got.back(), "x");
}

// A page names the types it doesn't want as a comma-separated list, which becomes a mask with one
// bit for each type's slot. The mask applies both to the replay at join and to later broadcasts.
TEST(Hub, PageLeavesOutTheTypesItSkipsAtConnect) {
  struct Case {
    std::string_view names;
    std::vector<std::string_view> skipped;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"hud_telemetry", {"hud_telemetry"}},
      {"hud_telemetry,flag", {"hud_telemetry", "flag"}},
      {"nonsense,,state,", {"state"}},  // unknown and empty names are ignored
      {"other", {}},                    // the counters' catch-all is no type
      {"HUD_TELEMETRY", {}},            // types compare byte for byte
  };
  for (const auto& [names, skipped] : cases) {
    core::SkipMask want = 0;
    // The 1 is a SkipMask because a plain int would limit the shift to the width of int. For
    // "hud_telemetry,flag" two bits are set, one for each slot.
    for (auto type : skipped) want |= core::SkipMask{1} << core::MessageCounts::slotOfType(type);
    EXPECT_EQ(core::skipMask(names), want) << names;
  }

  core::Hub hub;
  hub.store(core::Cached::State, core::makeMessage(R"({"data":{},"type":"state"})"));
  hub.store(core::Cached::PlayerInfo, core::makeMessage(R"({"data":{"driverName":""},"type":"player_info"})"));
  auto overlay = std::make_shared<FakeClient>(), control = std::make_shared<FakeClient>();
  hub.join(overlay);
  // The stored state is held back already at join, so control starts with player_info alone while
  // overlay gets both.
  hub.join(control, core::skipMask("hud_telemetry,state"));
  EXPECT_EQ(overlay->got.size(), 2u);
  EXPECT_EQ(control->got, (std::vector<std::string>{R"({"data":{"driverName":""},"type":"player_info"})"}));

  // The type stands after the data in the first message and before it in the second, and both must
  // be recognised. A type without a slot of its own and text that isn't JSON can't be named in a
  // mask, so they reach every page.
  const std::vector<std::string> live = {
      R"({"data":{"present":true},"type":"hud_telemetry"})", R"({"type":"state","data":{}})",
      R"({"type":"flag","data":{"flag":"sc"}})", R"({"type":"made_up"})", "not json"};
  for (const auto& m : live) hub.broadcast(m);
  // The first two entries are the replay from join, and the live messages follow. For control the
  // replay was one entry, hence the offset of 1 below, and live[0] and live[1] are missing.
  EXPECT_EQ(std::vector<std::string>(overlay->got.begin() + 2, overlay->got.end()), live);
  EXPECT_EQ(std::vector<std::string>(control->got.begin() + 1, control->got.end()),
            (std::vector<std::string>{live[2], live[3], live[4]}));
  // Skipped messages are still counted as broadcast.
  EXPECT_EQ(hub.broadcastCounts.totals()[0], (std::pair<std::string_view, std::uint64_t>{"hud_telemetry", 1}));
}

// Fields of one digit are padded with a zero: month 3 becomes 03 and second 9 becomes 09.
TEST(Log, LineHasSlashDateColonTimeAndTheMessage) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so a tm_mon of 2 is March.
  t.tm_year = 2025 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 7;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  EXPECT_EQ(log::formatLine(t, "local ws: client connected (1 total)"),
            "2025/03/07 14:05:09 local ws: client connected (1 total)\n");
  // A message that already ends in a line end doesn't get a second one, so each entry stays one
  // line without a blank one after it.
  EXPECT_EQ(log::formatLine(t, "signup: relay rejected (400): bad\n"),
            "2025/03/07 14:05:09 signup: relay rejected (400): bad\n");
}

// A tiny tree: a page, a nested page, an asset and a folder without an index.
const embedded::EmbeddedTree& tree() {
  // Built once and shared by all the tests. Folders exist only as prefixes of file paths. The
  // audio body is exactly 10 bytes long, and the range test's numbers depend on that.
  static const embedded::EmbeddedTree t{{
      {"/audio/fcy.mp3", "ID3mp3data"},
      {"/index.html", "<html>control</html>"},
      {"/overlay/index.html", "<html>overlay</html>"},
  }};
  return t;
}

// Builds an HTTP/1.1 request, which is what the 11 means, and serves it from the tiny tree without
// a socket. An empty range sets no Range header at all, so the default is a plain request.
net::Response get(const std::string& target, const std::string& range = {},
                  net::http::verb verb = net::http::verb::get) {
  net::Request req{verb, target, 11};
  if (!range.empty()) req.set(net::http::field::range, range);
  return net::serveStatic(tree(), req);
}

// The redirects are relative to the requested path. From /overlay, "overlay/" leads to /overlay/,
// and from /audio/fcy.mp3/, "../fcy.mp3" leads to /audio/fcy.mp3. The query is carried along when
// the slash is added. Encoded dots that climb out of the tree and a malformed escape both end as
// 404.
TEST(StaticFiles, FoldersRedirectsAndMissingFiles) {
  struct Case {
    std::string target;
    unsigned status;
    std::string bodyOrLocation;
  } cases[] = {
      {"/", 200, "<html>control</html>"},
      {"/overlay/", 200, "<html>overlay</html>"},
      {"/overlay/?x=1", 200, "<html>overlay</html>"},
      {"/index.html", 301, "./"},
      {"/overlay/index.html", 301, "./"},
      {"/overlay", 301, "overlay/"},
      {"/overlay?profile=2", 301, "overlay/?profile=2"},
      {"/audio/fcy.mp3/", 301, "../fcy.mp3"},
      {"/audio/", 404, ""},
      {"/missing.js", 404, ""},
      {"/%2e%2e/%2e%2e/etc/passwd", 404, ""},
      {"/overlay/../index.html", 301, "./"},
      {"/%zz", 404, ""},
  };
  for (const auto& c : cases) {
    net::Response r = get(c.target);
    EXPECT_EQ(r.result_int(), c.status) << c.target;
    // The third column is a body for 200 and a Location for 301. The 404 rows leave it empty, and
    // there only the status is checked.
    if (c.status == 200) {
      EXPECT_EQ(r.body(), c.bodyOrLocation) << c.target;
    }
    if (c.status == 301) {
      EXPECT_EQ(r[net::http::field::location], c.bodyOrLocation) << c.target;
    }
  }
}

// The extension is matched without regard to case, and only in the last part of the path: the dot
// in dir.d doesn't count, so noext gets the general binary type.
TEST(StaticFiles, ContentTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.html", "text/html; charset=utf-8"}, {"a.js", "text/javascript; charset=utf-8"},
      {"a.css", "text/css; charset=utf-8"},   {"a.png", "image/png"},
      {"a.MP3", "audio/mpeg"},                {"a.woff2", "font/woff2"},
      {"a.json", "application/json"},         {"a.svg", "image/svg+xml"},
      {"a.ico", "image/vnd.microsoft.icon"},  {"dir.d/noext", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(net::contentTypeFor(path), type) << path;
  EXPECT_EQ(get("/audio/fcy.mp3")[net::http::field::content_type], "audio/mpeg");
}

TEST(StaticFiles, SingleByteRanges) {
  struct Case {
    std::string range;
    unsigned status;
    std::string body;
    std::string contentRange;
  } cases[] = {
      {"bytes=0-2", 206, "ID3", "bytes 0-2/10"},
      {"bytes=3-", 206, "mp3data", "bytes 3-9/10"},
      {"bytes=-4", 206, "data", "bytes 6-9/10"},
      {"bytes=5-100", 206, "3data", "bytes 5-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      {"bytes=0-1,4-5", 200, "ID3mp3data", ""},  // several ranges: the whole file
      {"bytes=x-y", 200, "ID3mp3data", ""},
      {"items=0-1", 200, "ID3mp3data", ""},
  };
  for (const auto& c : cases) {
    net::Response r = get("/audio/fcy.mp3", c.range);
    EXPECT_EQ(r.result_int(), c.status) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(r.body(), c.body) << c.range;
    }
    // A header that isn't there reads as empty, so the 200 rows also check that no Content-Range
    // is sent.
    EXPECT_EQ(r[net::http::field::content_range], c.contentRange) << c.range;
  }
  // HEAD sends no body but still announces the 10 bytes that GET would send.
  net::Response head = get("/audio/fcy.mp3", {}, net::http::verb::head);
  EXPECT_EQ(head.result_int(), 200u);
  EXPECT_TRUE(head.body().empty());
  EXPECT_EQ(head[net::http::field::content_length], "10");
}

TEST(Guards, HostHeaderMustNameOurAddress) {
  struct Case {
    std::string host;
    bool all;
    bool ok;
  } cases[] = {
      {"localhost:19822", false, true},  {"LOCALHOST:19822", false, true}, {"127.0.0.1:19822", false, true},
      {"[::1]:19822", false, true},      {"localhost", false, false},      {"localhost:19823", false, false},
      {"evil.test:19822", false, false}, {"192.168.1.5:19822", false, false}, {"192.168.1.5:19822", true, true},
      {"evil.test:19822", true, false},  {"", false, false},               {"[::1", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(net::hostAllowed(c.host, 19822, c.all), c.ok) << c.host << " all=" << c.all;
}

TEST(Guards, CrossSiteUnlessTheOriginIsExactlyOursOrAbsent) {
  struct Case {
    // A list of pairs rather than a map, because some rows repeat Origin and their order matters.
    std::vector<std::pair<std::string, std::string>> headers;  // Host comes first
    bool crossSite;
  } cases[] = {
      {{{"Host", "localhost:19822"}}, false},  // a program, not a page
      {{{"Host", "localhost:19822"}, {"Origin", "http://localhost:19822"}}, false},
      {{{"Host", "localhost:19822"}, {"Origin", "http://LocalHost:19822"}}, false},
      {{{"Host", "[::1]:19822"}, {"Origin", "http://[::1]:19822"}}, false},
      {{{"Host", "localhost"}, {"Origin", "http://localhost:80"}}, false},
      {{{"Host", "localhost:19822"}, {"Origin", "http://localhost:19822"}, {"Sec-Fetch-Site", "same-origin"}}, false},
      {{{"Host", "localhost:19822"}, {"Sec-Fetch-Site", "none"}}, false},
      {{{"Host", "localhost:19822"}, {"Origin", "http://localhost:19822/"}}, true},  // a path
      {{{"Host", "localhost:19822"}, {"Origin", "http://localhost:19822/evil"}}, true},
      {{{"Host", "localhost:19822"}, {"Origin", "https://localhost:19822"}}, true},  // another scheme
      {{{"Host", "localhost:19822"}, {"Origin", "ws://localhost:19822"}}, true},
      {{{"Host", "localhost:19822"}, {"Origin", "http://localhost:19823"}}, true},
      {{{"Host", "localhost:19822"}, {"Origin", "http://localhost"}}, true},
      {{{"Host", "localhost:19822"}, {"Origin", "http://127.0.0.1:19822"}}, true},  // another origin
      {{{"Host", "localhost:19822"}, {"Origin", "http://user@localhost:19822"}}, true},
      {{{"Host", "localhost:19822"}, {"Origin", "null"}}, true},
      {{{"Host", "localhost:19822"}, {"Origin", "http://localhost:19822"}, {"Origin", "http://evil.test"}}, true},
      {{{"Host", "localhost:19822"}, {"Origin", "http://evil.test"}, {"Origin", "http://localhost:19822"}}, true},
      {{{"Host", "localhost:19822"}, {"Sec-Fetch-Site", "cross-site"}}, true},
      {{{"Host", "localhost:19822"}, {"Sec-Fetch-Site", "same-site"}}, true},  // another port on this host
      {{{"Host", "localhost:19822"}, {"Origin", "http://localhost:19822"}, {"Sec-Fetch-Site", "cross-site"}}, true},
  };
  for (const auto& c : cases) {
    net::Request req{net::http::verb::post, "/shutdown", 11};
    std::string shown;
    for (const auto& [name, value] : c.headers) {
      // insert adds a field beside one of the same name. With set, the second Origin would replace
      // the first, and the row ending in our own origin would no longer test two of them.
      req.insert(name, value);
      shown += name + ": " + value + "; ";
    }
    EXPECT_EQ(net::isCrossSite(req), c.crossSite) << shown;
  }
}

}  // namespace
}  // namespace kov
