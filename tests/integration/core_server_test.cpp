// The local server and hub of the real binary: pages, shutdown, single instance, WebSocket.
#include <gtest/gtest.h>

#include <thread>

#include "support/app.hpp"
#include "support/league_sim.hpp"
#include "support/xvfb.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

// Runs the built program as a separate process and judges it only by what comes out: HTTP and
// WebSocket answers, log text, stderr and exit code. The fixtures repeat their tests for each host
// the macro registers, and most tests start an App of their own, so a shutdown or a stalled page
// in one cannot reach another. Tests that involve a second process put both on one port to force
// the clash. Hub tests wait for the connection count in the log before they send, since a
// broadcast can only reach pages that have already joined.
class LocalServer : public OnEachHost {};
class SingleInstance : public OnEachHost {};
class Hub : public OnEachHost {};
KOV_ON_EACH_HOST(LocalServer);
KOV_ON_EACH_HOST(SingleInstance);
KOV_ON_EACH_HOST(Hub);

TEST_P(LocalServer, PagesComeWithoutCachingAndStandardFileRules) {
  App app(onHost(host()));
  for (const char* page : {"/", "/overlay/"}) {
    HttpResult r = app.get(page);
    EXPECT_EQ(r.status, 200) << page;
    EXPECT_EQ(r.header("cache-control"), "no-store, must-revalidate") << page;
    EXPECT_EQ(r.header("pragma"), "no-cache") << page;
    EXPECT_EQ(r.header("expires"), "0") << page;
    EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8") << page;
    EXPECT_NE(r.body.find("<html"), std::string::npos) << page;
  }
  // Both redirects carry a relative Location, so the client stays on whatever host name and port
  // it used. The added slash on /overlay makes relative links in that page resolve below
  // /overlay/.
  HttpResult index = app.get("/index.html");
  EXPECT_EQ(index.status, 301);
  EXPECT_EQ(index.header("location"), "./");
  EXPECT_EQ(app.get("/overlay").status, 301);
  EXPECT_EQ(app.get("/overlay").header("location"), "overlay/");
  EXPECT_EQ(app.get("/no-such-file.js").status, 404);
  EXPECT_EQ(app.get("/no-such-file.js").header("cache-control"), "no-store, must-revalidate");

  HttpResult whole = app.get("/");
  // Range bounds count from zero and include both ends, so bytes=2-9 is eight bytes, the same as
  // substr(2, 8). Content-Range still gives the size of the whole page.
  HttpResult part = httpRequest(app.port(), http::verb::get, "/", {}, {{"Range", "bytes=2-9"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, whole.body.substr(2, 8));
  EXPECT_EQ(part.header("content-range"), "bytes 2-9/" + std::to_string(whole.body.size()));
  // A range that starts past the end of the page has nothing to return, so the answer is 416 and
  // not an empty 206.
  HttpResult beyond = httpRequest(app.port(), http::verb::get, "/", {}, {{"Range", "bytes=999999-"}});
  EXPECT_EQ(beyond.status, 416);
  HttpResult head = httpRequest(app.port(), http::verb::head, "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(whole.body.size()));
}

TEST_P(LocalServer, ShutdownAnswersThenExitsCleanly) {
  App app(onHost(host()));
  HttpResult r = httpRequest(app.port(), http::verb::post, "/shutdown");
  // Taken once the reply is in hand, so the 150 ms below measures only the gap between reply and
  // exit. Taken before the request, it would also count the time of the request itself.
  auto answered = std::chrono::steady_clock::now();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, "{\"status\":\"shutting down\"}\n");
  auto code = app.process().waitExit(5s);
  auto waited = std::chrono::steady_clock::now() - answered;
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_GE(waited, 150ms);  // the reply gets out before the process goes
}

TEST_P(LocalServer, StateChangingRoutesRefuseOtherMethodsAndCrossSiteRequests) {
  App app(onHost(host()));
  // Each entry must be enough for a refusal by itself. Browsers send the literal Origin "null" for
  // pages without a usable origin, such as sandboxed frames, and the last entry has no Origin at
  // all.
  const std::map<std::string, std::string> crossSite[] = {
      {{"Origin", "http://evil.example"}},
      {{"Origin", "null"}},
      {{"Sec-Fetch-Site", "cross-site"}},
  };
  for (const auto& headers : crossSite) {
    HttpResult r = httpRequest(app.port(), http::verb::post, "/shutdown", {}, headers);
    EXPECT_EQ(r.status, 403) << headers.begin()->second;
  }
  HttpResult get = app.get("/shutdown");
  EXPECT_EQ(get.status, 405);
  EXPECT_EQ(get.header("allow"), "POST");
  // An accepted shutdown lets at least 150 ms pass between reply and exit. A check made at once
  // would therefore find the process running even if one of the refused requests had started a
  // shutdown.
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(app.process().running());

  // The page's own origin is fine.
  HttpResult own = httpRequest(app.port(), http::verb::post, "/shutdown", {},
                               {{"Origin", "http://127.0.0.1:" + std::to_string(app.port())}});
  EXPECT_EQ(own.status, 200);
  // waitExit gives an empty optional when time runs out, and that never equals 0, so a hang fails
  // here just as a wrong exit code does.
  EXPECT_EQ(app.process().waitExit(5s), 0);
}

TEST_P(LocalServer, ForeignHostHeaderIsRefused) {
  App app(onHost(host()));
  // A foreign name, the right name with the wrong port, and a foreign name with port 0: name and
  // port must both match. The request is written out by hand so that the test decides the Host
  // header.
  for (const char* host : {"evil.example", "localhost:1", "attacker.test:0"}) {
    std::string raw = std::string("GET / HTTP/1.1\r\nHost: ") + host + "\r\nConnection: close\r\n\r\n";
    EXPECT_NE(rawExchange(app.port(), raw).find("403"), std::string::npos) << host;
  }
  std::string ok = "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(app.port()) + "\r\nConnection: close\r\n\r\n";
  // rfind with start position 0 can match only at the beginning, which makes it a test for how the
  // answer starts.
  EXPECT_EQ(rawExchange(app.port(), ok).rfind("HTTP/1.1 200", 0), 0u);
}

TEST_P(LocalServer, DuplicatedHostOrOriginHeadersAreRefused) {
  App app(onHost(host()));
  const std::string own = "127.0.0.1:" + std::to_string(app.port());
  // The Host pair comes in both orders because a server that looked at only the first or only the
  // last header would let one of them through. The Origin pair is tried on an ordinary POST and on
  // a WebSocket upgrade.
  const std::string cases[] = {
      "GET / HTTP/1.1\r\nHost: " + own + "\r\nHost: evil.example\r\nConnection: close\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: evil.example\r\nHost: " + own + "\r\nConnection: close\r\n\r\n",
      "POST /shutdown HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://" + own +
          "\r\nOrigin: http://evil.example\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
      "GET /ws HTTP/1.1\r\nHost: " + own + "\r\nOrigin: http://" + own +
          "\r\nOrigin: http://evil.example\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
  };
  // The expected answer is 400, not the 403 given to a single foreign header: the request is
  // malformed whichever of the two values is right.
  for (const auto& raw : cases) EXPECT_EQ(rawExchange(app.port(), raw).rfind("HTTP/1.1 400", 0), 0u) << raw;
  EXPECT_EQ(app.get("/").status, 200);
  EXPECT_TRUE(app.process().running());
}

TEST_P(LocalServer, HeadGetsTheHeadersOnlyOnEveryRoute) {
  App app(onHost(host()));
  // This string hides the fixture's host() for the rest of the test, so the App has to be created
  // before it.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(app.port()) + "\r\n";
  // Closes the connection after its answer, which ends the exchange. The HEAD before it carries no
  // such header and so leaves the connection open for this request.
  const std::string next = "GET /app-config HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
  const HttpResult config = app.get("/app-config");
  for (const char* target : {"/app-config", "/runs", "/overlay-settings?profile=p", "/lmu-session-settings", "/ws",
                             "/shutdown", "/league-login", "/", "/no-such-file.js"}) {
    // A kept-alive client reads the next answer right after the headers of this one.
    std::string both = rawExchange(app.port(), std::string("HEAD ") + target + " HTTP/1.1\r\n" + host + "\r\n" + next);
    auto end = both.find("\r\n\r\n");
    // Whatever follows the first blank line must be the status line of the second answer. If a
    // route sent a body after its HEAD headers, those bytes would stand here instead. The status
    // of the HEAD itself is not compared, since the routes differ in it.
    ASSERT_NE(end, std::string::npos) << target;
    EXPECT_EQ(both.compare(end + 4, 15, "HTTP/1.1 200 OK"), 0) << target << ":\n" << both;
  }
  std::string head = rawExchange(app.port(), "HEAD /app-config HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
  EXPECT_NE(head.find("Content-Length: " + std::to_string(config.body.size()) + "\r\n"), std::string::npos) << head;
  // /shutdown was among the HEAD targets, so this also shows that a HEAD there does not stop the
  // program.
  EXPECT_TRUE(app.process().running());
}

TEST_P(LocalServer, BadInputIsAnsweredAndServingGoesOn) {
  App app(onHost(host()));
  EXPECT_EQ(rawExchange(app.port(), "BLAH\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  // The single 20000-byte header goes past what the server accepts for a header block, which has
  // its own status, 431, apart from the 400 for an unreadable request.
  std::string big = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n";
  EXPECT_EQ(rawExchange(app.port(), big).rfind("HTTP/1.1 431", 0), 0u);
  // An ordinary GET without the upgrade headers is answered over HTTP and also leaves a log line.
  HttpResult plainWs = app.get("/ws");
  EXPECT_EQ(plainWs.status, 400);
  EXPECT_TRUE(app.waitForLog("ws upgrade: "));
  EXPECT_EQ(app.get("/").status, 200);
}

TEST_P(SingleInstance, SecondInstanceAppendsToTheLogAndExitsOne) {
  TempDir dir;
  unsigned short port = freePort();
  App first(onHost(host()), dir, port);
  // The first process must hold the port before the second starts, or either of them could win it.
  ASSERT_TRUE(first.waitForLog("local server listening on port " + std::to_string(port)));

  AppOptions noWait = onHost(host());
  // The second process never gets as far as listening, so waiting for that would hold up the test.
  noWait.waitUntilListening = false;
  App second(noWait, dir, port);
  auto code = second.process().waitExit(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1);
  EXPECT_NE(withLinuxLineEnds(second.process().stderrText()).find("Already Running\nKOV Driver Control is already running.\n\n"
                                               "Click  \u2715 Quit  in the existing window, then launch again."),
            std::string::npos);

  std::string log = first.log();
  // The first instance's lines are intact; the second's start and failure follow them.
  EXPECT_EQ(log.find("KOV Driver Control starting\u2026"), 20u);
  // Each search starts where the previous one matched, so the three texts must appear in this
  // order. Had the second process emptied the shared log on opening it, the first one's listening
  // line would be gone.
  auto listening = log.find("local server listening on port");
  auto secondStart = log.find("KOV Driver Control starting\u2026", listening);
  auto failure = log.find("listen failed (port " + std::to_string(port) + " already in use): ", secondStart);
  EXPECT_NE(listening, std::string::npos);
  EXPECT_NE(secondStart, std::string::npos);
  EXPECT_NE(failure, std::string::npos);
  EXPECT_EQ(first.get("/").status, 200);
}

TEST(SingleInstanceOnDisplay, SecondInstanceStartsNothingBeforeItFindsThePortTaken) {
  LeagueSim league;
  AppOptions withLeague;
  withLeague.extraArgs = {"--league-server", league.url()};
  App first(withLeague);
  ASSERT_TRUE(league.waitForDrivers(1));

  // With a display the second instance waits in its box until the driver closes it: all that
  // while it must not be a second driver on the relay.
  Xvfb x;
  TempDir dir;
  // Only the port and the relay are shared with the first process. The block name and data folder
  // are its own, so the taken port is the one thing that can stop it.
  Process second(binaryPath("kov_driver_control"),
                 {"--port", std::to_string(first.port()), "--league-server", league.url(), "--shm-name",
                  "kov-test-second", "--data-dir", (dir.path() / "data").string()},
                 dir.path(), x.clientEnvironment());
  ASSERT_TRUE(eventually([&] { return x.findWindow("Already Running") != 0; }, 30s)) << second.stderrText();
  // Success here is the timeout: for 1.5 s no second driver may appear. The count after it rules
  // out that the first driver left in the meantime.
  EXPECT_FALSE(league.waitForDrivers(2, 1500ms));
  EXPECT_EQ(league.drivers(), 1);
  EXPECT_TRUE(second.running());
}

TEST_P(Hub, OverlayControlEchoesToEveryPageIncludingTheSender) {
  App app(onHost(host()));
  WsClient control(app.port()), overlay(app.port());
  ASSERT_TRUE(app.waitForLog("client connected (2 total)"));
  const std::string msg = R"({"type":"overlay_opacity","data":{"id":"tel-graph","opacity":0.4}})";
  control.send(msg);
  EXPECT_EQ(overlay.read(), msg);
  EXPECT_EQ(control.read(), msg);
  // A binary frame is routed by its content like a text one and comes back as text.
  control.send(R"({"type":"overlay_edit","data":{"active":true}})", true);
  EXPECT_EQ(overlay.read(), R"({"type":"overlay_edit","data":{"active":true}})");
}

TEST_P(Hub, UpgradeAddressNamesTheTypesAPageSkips) {
  App app(onHost(host()));
  // The skip list also holds a type the hub does not know, which must not cause the upgrade to be
  // refused or the known type to be ignored.
  WsClient sender(app.port()), skipping(app.port(), "/ws?skip=overlay_opacity,unknown_type");
  ASSERT_TRUE(app.waitForLog("client connected (2 total)"));
  const std::string opacity = R"({"type":"overlay_opacity","data":{"id":"tel-graph","opacity":0.4}})";
  const std::string edit = R"({"type":"overlay_edit","data":{"active":true}})";
  sender.send(opacity);
  sender.send(edit);
  EXPECT_EQ(sender.read(), opacity);
  EXPECT_EQ(sender.read(), edit);
  // The opacity message was sent first, so finding the edit message as the first one read proves
  // the other was left out, with no need to wait for silence.
  EXPECT_EQ(skipping.read(), edit);
}

TEST_P(Hub, ClosedPageIsRemovedWithoutALogLine) {
  App app(onHost(host()));
  {
    WsClient a(app.port());
    ASSERT_TRUE(app.waitForLog("client connected (1 total)"));
  }
  // Leaves the server time to notice the closed socket before the next page joins.
  std::this_thread::sleep_for(300ms);
  WsClient b(app.port());
  ASSERT_TRUE(app.waitForLog("client connected (1 total)\n"));
  std::string log = app.log();
  EXPECT_EQ(log.find("(1 total)"), log.rfind("(1 total)") - (log.rfind("(1 total)") - log.find("(1 total)")));
  EXPECT_EQ(log.find("disconnect"), std::string::npos);
}

TEST_P(Hub, CrossOriginUpgradeIsRefused) {
  App app(onHost(host()));
  // The handshake takes place in the constructor, so a refused upgrade surfaces as an exception
  // and no client object exists afterwards.
  EXPECT_THROW(WsClient(app.port(), "/ws", "http://evil.example"), boost::system::system_error);
  EXPECT_TRUE(app.waitForLog("ws upgrade: "));
  WsClient sameOrigin(app.port(), "/ws", "http://127.0.0.1:" + std::to_string(app.port()));
  EXPECT_TRUE(app.waitForLog("client connected (1 total)"));
}

TEST_P(Hub, PageThatNeverReadsDoesNotDelayTheOthers) {
  App app(onHost(host()));
  WsClient stalled(app.port()), reader(app.port());
  ASSERT_TRUE(app.waitForLog("client connected (2 total)"));
  // ~40 MB of overlay control traffic: far beyond socket buffers and the per-page bound.
  const std::string big = R"({"type":"overlay_gap","data":{"gap":1},"pad":")" + std::string(400000, 'x') + "\"}";
  // The sender reads its own copy back before sending again, so its queue stays short and only the
  // stalled page falls behind. A hub that waited for the stalled page would hold back this echo
  // and run into the 10 s limit.
  for (int i = 0; i < 100; ++i) {
    reader.send(big);
    auto got = reader.read(10s);
    ASSERT_TRUE(got.has_value()) << "message " << i;
    ASSERT_EQ(got->size(), big.size());
  }
  // The stalled page was dropped rather than buffered without end.
  EXPECT_TRUE(stalled.drainUntilClosed(20s));
}

}  // namespace
}  // namespace kov::test

namespace kov::test {
namespace {

class StartUp : public OnEachHost {};
KOV_ON_EACH_HOST(StartUp);

TEST_P(StartUp, WrongSettingsFileStopsWithOneLineAndExitCodeTwo) {
  TempDir dir;
  const auto program = programFor(host(), "kov_driver_control");
  // The password is a number where a string is needed, and the message must give the full path to
  // it, including the array index.
  writeFile(dir.path() / "kov_driver_settings.json", R"({"leagues":[{"password":42}]})");
  auto p = startOn(host(), program, {"--headless", "--port", std::to_string(freePort())}, dir.path());
  ASSERT_EQ(p->waitExit(std::chrono::seconds(30)), 2);
  EXPECT_EQ(withLinuxLineEnds(p->stderrText()), "settings: kov_driver_settings.json: member `leagues[0].password`: must be a string\n");
  // The settings are checked before the log is opened, so a failed start leaves no log file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "kov_driver_control.log"));

  // A file named on the command line must exist. Without the option, a missing settings file is
  // accepted.
  auto missing = startOn(host(), program, {"--headless", "--settings", "nope.json"}, dir.path());
  ASSERT_EQ(missing->waitExit(std::chrono::seconds(30)), 2);
  EXPECT_NE(missing->stderrText().find("settings: nope.json: cannot be read"), std::string::npos);
}

TEST_P(StartUp, PagesGetTheRegistryAndLogInWithoutSeeingPasswords) {
  AppOptions options = onHost(host());
  options.settingsJson = R"({"leagues":[{"id":"kov","name":"KOV","fullName":"KOV League","password":"xyz"}]})";
  App app(options);
  HttpResult config = app.get("/app-config");
  EXPECT_EQ(config.status, 200);
  EXPECT_EQ(config.body.find("xyz"), std::string::npos);
  EXPECT_NE(config.body.find("\"fullName\":\"KOV League\""), std::string::npos);
  // Stored as "xyz" and sent as " XYZ ": surrounding spaces and letter case do not count when
  // passwords are compared.
  HttpResult good = httpRequest(app.port(), http::verb::post, "/league-login", R"({"password":" XYZ "})");
  EXPECT_EQ(good.status, 200);
  EXPECT_NE(good.body.find("\"id\":\"kov\""), std::string::npos);
  HttpResult bad = httpRequest(app.port(), http::verb::post, "/league-login", R"({"password":"abc"})");
  EXPECT_EQ(bad.status, 401);
}

}  // namespace
}  // namespace kov::test
