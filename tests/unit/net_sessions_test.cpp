// The network sessions, each with every step made to fail in turn: the HTTP client (lookup,
// connect, TLS handshake, write, read), the relay session (lookup, connect, TLS handshake,
// WebSocket handshake, read, write) and the page session (read, write); the outgoing queue's
// two overflow policies; and the message limits, chosen so that one large message never
// closes a page that keeps reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/socket.h>

#include "base/log.hpp"
#include "core/hub.hpp"
#include "core/relay_clock.hpp"
#include "core/ws_session.hpp"
#include "league/relay_session.hpp"
#include "net/http_client.hpp"
#include "net/http_server.hpp"
#include "net/outgoing_queue.hpp"
#include "net/resolve.hpp"
#include "support/client_faults.hpp"
#include "support/net.hpp"
#include "support/process.hpp"
#include "support/scripted_server.hpp"

namespace kov {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
namespace beast = boost::beast;

using test::ScriptedServer;


int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A message of `type` whose text is exactly `size` bytes long.
std::string envelope(const std::string& type, std::size_t size) {
  std::string head = R"({"type":")" + type + R"(","data":")";
  return head + std::string(size - head.size() - 2, 'x') + "\"}";
}

// The log lines written while the test runs, in a file of its own.
class LogCapture {
 public:
  LogCapture() { log::open((dir_.path() / "log").string(), log::OpenMode::Truncate); }
  std::string text() const { return test::readFile(dir_.path() / "log"); }
  bool has(const std::string& what) const { return text().find(what) != std::string::npos; }

 private:
  test::TempDir dir_;
};

// Replaces the system's lookup for one test.
struct FakeLookup {
  explicit FakeLookup(net::Lookup lookup) { net::setLookup(std::move(lookup)); }
  ~FakeLookup() { net::setLookup({}); }
};
net::Lookup failingLookup() {
  return [](const std::string&, const std::string&, net::Endpoints&) { return asio::error::host_not_found; };
}
net::Lookup hangingLookup() {
  return [](const std::string&, const std::string&, net::Endpoints&) {
    std::this_thread::sleep_for(5s);
    return boost::system::error_code{};
  };
}

TEST(OutgoingQueue, OneWriteInFlightAndEachPolicyAtEitherBound) {
  using Q = net::OutgoingQueue;
  constexpr std::size_t O = Q::kItemOverhead;
  auto item = [](std::size_t size) { return Q::Item{std::make_shared<const std::string>(size, 'x')}; };
  for (Q::Overflow policy : {Q::Overflow::CloseConnection, Q::Overflow::DropMessage}) {
    const bool closes = policy == Q::Overflow::CloseConnection;
    const Q::Push over = closes ? Q::Push::Close : Q::Push::Dropped;
    {
      // The cost bound: bytes and the overhead of each message waiting.
      Q q(2 * O + 10, 100, policy);
      EXPECT_EQ(q.push(item(10)), Q::Push::Write);  // in flight: not counted against the bound
      EXPECT_EQ(q.push(item(6)), Q::Push::Queued);
      EXPECT_EQ(q.push(item(4)), Q::Push::Queued);
      EXPECT_EQ(q.waitingCost(), 2 * O + 10);
      EXPECT_EQ(q.push(item(O + 11)), Q::Push::Refused);  // costs more than the bound alone: the queue stays
      EXPECT_EQ(q.waitingCost(), 2 * O + 10);
      EXPECT_EQ(q.push(item(0)), over);  // an empty message is not free
      EXPECT_EQ(q.front().text->size(), 10u);  // the write in flight stays alive either way
      if (closes) {
        EXPECT_EQ(q.waitingCost(), 0u);
        EXPECT_FALSE(q.pop());
        continue;
      }
      EXPECT_TRUE(q.pop());
      EXPECT_EQ(q.front().text->size(), 6u);
      EXPECT_EQ(q.waitingCost(), O + 4);
      EXPECT_TRUE(q.pop());
      EXPECT_FALSE(q.pop());
      EXPECT_FALSE(q.writing());
      EXPECT_EQ(q.push(item(1)), Q::Push::Write);
    }
    {
      // The count: empty messages far inside the cost bound still stop at the cap.
      Q q(1u << 20, 3, policy);
      EXPECT_EQ(q.push(item(0)), Q::Push::Write);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(q.push(item(0)), Q::Push::Queued);
      EXPECT_EQ(q.waitingItems(), 3u);
      EXPECT_EQ(q.push(item(0)), over);
      EXPECT_EQ(q.waitingItems(), closes ? 0u : 3u);
    }
  }
}

TEST(Url, HostHeaderAndAuthorityKeepIpv6Brackets) {
  struct Case {
    const char* url;
    const char* host;
    const char* authority;
    const char* hostHeader;
  };
  const Case cases[] = {
      {"http://league.example", "league.example", "league.example", "league.example"},
      {"http://league.example:80/x", "league.example", "league.example:80", "league.example"},
      {"https://127.0.0.1:8443", "127.0.0.1", "127.0.0.1:8443", "127.0.0.1:8443"},
      {"https://[::1]:8443/a?b", "::1", "[::1]:8443", "[::1]:8443"},
      {"http://[fe80::1]", "fe80::1", "[fe80::1]", "[fe80::1]"},
  };
  for (const auto& c : cases) {
    auto url = net::parseUrl(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->authority, c.authority) << c.url;
    EXPECT_EQ(url->hostHeader(), c.hostHeader) << c.url;
  }
  EXPECT_EQ(net::joinHostPort("::1", "80"), "[::1]:80");
  EXPECT_EQ(net::joinHostPort("a.b", "80"), "a.b:80");
}

TEST(HttpClient, EachStepFailsInTurnWithinTheBound) {
  test::ClientFaultServers servers;
  std::vector<test::ClientFault> cases = {
      {"lookup fails", "http://league.invalid:1/", 0, false, "lookup league.invalid: "},
      {"lookup hangs", "http://league.invalid:1/", 0, false, "lookup league.invalid: i/o timeout"},
  };
  for (auto& c : servers.cases()) cases.push_back(c);
  for (const auto& c : cases) {
    std::optional<FakeLookup> fake;
    if (std::string(c.step) == "lookup fails") fake.emplace(failingLookup());
    if (std::string(c.step) == "lookup hangs") fake.emplace(hangingLookup());
    net::ClientRequest request;
    request.method = c.bodyBytes == 0 ? "GET" : "POST";
    request.url = c.url;
    request.body.assign(c.bodyBytes, 'w');
    request.timeout = 500ms;
    if (c.idleOnly) {
      request.timeout.reset();
      request.idleTimeout = 500ms;
    }
    auto started = std::chrono::steady_clock::now();
    auto response = net::fetch(request);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(response.ok()) << c.step;
    EXPECT_TRUE(test::matchesError(c.error, response.error().text)) << c.step << ": " << response.error().text;
    EXPECT_LT(took, 3s) << c.step;  // every step inside the whole-exchange bound (a hung lookup: 5 s)
  }
  net::ClientRequest request;
  request.url = servers.plain().url();
  auto ok = net::fetch(request);
  ASSERT_TRUE(ok.ok()) << ok.error().text;
  EXPECT_EQ(ok->body, "ok");
}

// A page that records what reaches it.
struct Recorder : core::Client {
  std::mutex mu;
  std::vector<core::Message> got;
  void send(core::Message m) override {
    std::lock_guard lock(mu);
    got.push_back(std::move(m));
  }
  // The messages received, those of the relay link's state left out.
  std::size_t count() {
    std::lock_guard lock(mu);
    return static_cast<std::size_t>(std::count_if(got.begin(), got.end(), [](const core::Message& m) {
      return core::MessageCounts::typeOf(*m) != "relay_link";
    }));
  }
};

// One relay dial on a private event loop, run until its session has ended or `until` holds.
struct RelayRun {
  asio::io_context ioc;
  core::Hub hub;
  core::RelayClock clock;
  std::shared_ptr<Recorder> page = std::make_shared<Recorder>();
  bool closed = false;

  RelayRun() { hub.join(page); }
  void dial(const std::string& server, std::chrono::milliseconds bound = 500ms) {
    auto address = league::relayAddress(server);
    ASSERT_TRUE(address.ok());
    league::RelayTimings timings;
    timings.handshake = bound;
    league::dialRelay(ioc, hub, clock, *address, timings, [this] { closed = true; });
  }
  template <class F>
  void runUntil(F until, std::chrono::milliseconds limit = 5s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!closed && !until() && std::chrono::steady_clock::now() < end) {
      ioc.restart();
      ioc.run_for(20ms);
    }
  }
  void runToEnd() {
    runUntil([] { return false; });
  }
};

using test::relayServer;

TEST(RelaySession, EachDialStepFailsInTurnWithOneLogLine) {
  test::RelayFaultServers servers;
  std::vector<test::RelayFault> cases = {
      {"lookup fails", "http://league.invalid:1", "lookup league.invalid: "},
      {"lookup hangs", "http://league.invalid:1", "lookup league.invalid: i/o timeout"},
  };
  for (auto& c : servers.cases()) cases.push_back(c);
  for (const auto& c : cases) {
    LogCapture log;
    std::optional<FakeLookup> fake;
    if (std::string(c.step) == "lookup fails") fake.emplace(failingLookup());
    if (std::string(c.step) == "lookup hangs") fake.emplace(hangingLookup());
    RelayRun run;
    auto started = std::chrono::steady_clock::now();
    run.dial(c.server);
    run.runToEnd();
    EXPECT_TRUE(run.closed) << c.step;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << c.step;  // inside the dial's bound
    std::string text = log.text();
    auto at = text.find("relay: connect failed: ");
    ASSERT_NE(at, std::string::npos) << c.step << ": " << text;
    std::string line = text.substr(at + 23, text.find('\n', at) - at - 23);
    ASSERT_TRUE(line.ends_with(" (retry in 5s)")) << c.step << ": " << line;
    line.resize(line.size() - 14);
    EXPECT_TRUE(test::matchesError(c.error, line)) << c.step << ": " << line;
    EXPECT_FALSE(run.hub.lastState()) << c.step;
  }
}

TEST(RelaySession, ReadsUpToTheLimitRefusesMoreAndDropsWhatAStalledRelayCannotTake) {
  const std::string atLimit = envelope("state", core::kMaxMessageBytes);
  ASSERT_EQ(atLimit.size(), core::kMaxMessageBytes);
  {
    // Read: the largest message passes and is cached; one byte more is refused and logged, and
    // the connection ends (the link dials again).
    ScriptedServer relay = relayServer([&](auto& ws, ScriptedServer&) {
      ws.text(true);
      ws.write(asio::buffer(atLimit));
      ws.write(asio::buffer(atLimit + " "));
      beast::flat_buffer closing;
      beast::error_code ec;
      ws.read(closing, ec);  // answers the link's close, as a relay does
    });
    LogCapture log;
    RelayRun run;
    run.dial("http://127.0.0.1:" + std::to_string(relay.port()));
    run.runToEnd();
    EXPECT_TRUE(run.closed);
    ASSERT_TRUE(run.hub.lastState());
    EXPECT_EQ(run.hub.lastState()->size(), atLimit.size());
    EXPECT_EQ(run.page->count(), 1u);
    std::string text = log.text();
    EXPECT_NE(text.find("relay: connected to ws://127.0.0.1:" + std::to_string(relay.port()) + "/ws?role=driver\n"),
              std::string::npos);
    EXPECT_NE(text.find("relay: message over 8388608 bytes refused\n"), std::string::npos) << text;
    EXPECT_NE(text.find("relay: disconnected\n"), std::string::npos) << text;
  }
  {
    // Write: a relay that stops reading loses what does not fit, with one line, and stays.
    ScriptedServer relay = relayServer([](auto&, ScriptedServer& s) { s.hold(); });
    LogCapture log;
    RelayRun run;
    run.dial("http://127.0.0.1:" + std::to_string(relay.port()));
    run.runUntil([&] { return log.has("relay: connected to"); });
    core::Message large = core::makeMessage(std::string(core::kMaxMessageBytes, 'p'));
    for (int i = 0; i < 6; ++i) run.hub.onPageMessage(*large);
    run.runUntil([&] { return log.has("dropped"); }, 2s);
    std::string text = log.text();
    EXPECT_EQ(count(text, "relay: message of 8388608 bytes dropped: the relay is not reading\n"), 1) << text;
    EXPECT_EQ(count(text, "dropped"), 1) << text;
    EXPECT_FALSE(run.closed);
  }
}

// The local server with the page route, on a thread of its own.
struct PageServer {
  asio::io_context ioc;
  core::Hub hub;
  net::Router router;
  std::unique_ptr<net::HttpServer> http;
  std::thread thread;

  // `routes` adds to the table before the server starts.
  explicit PageServer(const std::function<void(net::Router&)>& routes = {}, core::PageOptions pages = {}) {
    router.upgrade("/ws", core::wsUpgradeRoute(hub, pages));
    if (routes) routes(router);
    net::ServerOptions options;
    options.port = 0;
    http = std::make_unique<net::HttpServer>(ioc, options);
    if (!http->listen().ok()) throw std::runtime_error("page server: cannot listen");
    http->serve(std::shared_ptr<const net::Router>(&router, [](const net::Router*) {}));
    thread = std::thread([this] { ioc.run(); });
  }
  ~PageServer() {
    ioc.stop();
    thread.join();
  }
  unsigned short port() const { return http->port(); }
};

TEST(PageSession, EachStepFailsInTurnAndEndsOnlyThatPage) {
  LogCapture log;
  PageServer server;
  // Accept: a handshake of a protocol version we do not speak.
  const std::string port = std::to_string(server.port());
  std::string answer = test::rawExchange(server.port(),
                                         "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                             "Sec-WebSocket-Version: 12\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 426")) << answer;
  EXPECT_TRUE(test::eventually([&] { return log.has("ws upgrade: "); }));
  EXPECT_EQ(server.hub.clientCount(), 0u);

  test::WsClient reader(server.port()), closing(server.port());
  ASSERT_TRUE(test::eventually([&] { return server.hub.clientCount() == 2; }));
  // Read: the page goes away; the hub lets it go without a line.
  closing.close();
  ASSERT_TRUE(test::eventually([&] { return server.hub.clientCount() == 1; }));
  // Write: a page that stops reading is closed once its queue is full; the reader is not.
  test::WsClient stalled(server.port());
  ASSERT_TRUE(test::eventually([&] { return server.hub.clientCount() == 2; }));
  core::Message large = core::makeMessage(std::string(core::kMaxMessageBytes, 'b'));
  int sent = 0;
  for (; sent < 8 && server.hub.clientCount() == 2; ++sent) {
    server.hub.broadcast(large);
    EXPECT_EQ(reader.read(10s).value_or("").size(), large->size());
  }
  EXPECT_TRUE(test::eventually([&] { return server.hub.clientCount() == 1; }));
  EXPECT_TRUE(stalled.drainUntilClosed(10s));
  server.hub.broadcast(std::string("after"));
  EXPECT_EQ(reader.read(), "after");
  std::string text = log.text();
  EXPECT_EQ(count(text, "local ws:"), count(text, "local ws: client connected")) << text;
  EXPECT_EQ(count(text, "ws upgrade:"), 1) << text;
}

TEST(PageSession, OneLargeMessageNeverClosesAReadingPageAndAnOversizedOneIsRefused) {
  LogCapture log;
  PageServer server;
  test::WsClient sender(server.port()), other(server.port());
  ASSERT_TRUE(test::eventually([&] { return server.hub.clientCount() == 2; }));
  // The largest message a page may send, echoed to every page, twice in a row.
  const std::string echoed = envelope("overlay_size", core::kMaxMessageBytes);
  ASSERT_EQ(echoed.size(), core::kMaxMessageBytes);
  sender.send(echoed);
  sender.send(echoed);
  for (test::WsClient* page : {&sender, &other})
    for (int i = 0; i < 2; ++i) EXPECT_EQ(page->read(10s), echoed);
  EXPECT_EQ(server.hub.clientCount(), 2u);

  // A cached state of the largest size, replayed with the other caches to a new page.
  server.hub.store(core::Cached::State, core::makeMessage(std::string(core::kMaxMessageBytes, 's')));
  server.hub.store(core::Cached::SessionInfo, core::makeMessage(std::string(core::kMaxMessageBytes, 'i')));
  test::WsClient late(server.port());
  for (int i = 0; i < 2; ++i) EXPECT_EQ(late.read(10s).value_or("").size(), core::kMaxMessageBytes);
  EXPECT_EQ(server.hub.clientCount(), 3u);

  // One byte more is refused at the sender, which alone is closed, with a line.
  sender.send(echoed + " ");
  EXPECT_TRUE(sender.drainUntilClosed(10s));
  EXPECT_TRUE(test::eventually([&] { return server.hub.clientCount() == 2; }));
  EXPECT_TRUE(log.has("local ws: message over 8388608 bytes refused; page closed\n")) << log.text();
  server.hub.broadcast(std::string("after"));
  EXPECT_EQ(other.read(), "after");
}

using test::RawPage;

TEST(PageSession, AnswersPingsAndTheCloseHandshakeAndPutsSplitMessagesTogether) {
  PageServer server;
  RawPage page(server.port());
  ASSERT_TRUE(test::eventually([&] { return server.hub.clientCount() == 1; }));
  page.send(0x89, "ping 1");
  EXPECT_EQ(page.read(), "10:ping 1");
  // An overlay message in two frames with a ping between them comes back whole, after the pong.
  page.send(0x01, R"({"type":"overlay_gap",)");
  page.send(0x89, "ping 2");
  page.send(0x80, R"("data":4})");
  EXPECT_EQ(page.read(), "10:ping 2");
  EXPECT_EQ(page.read(), R"(1:{"type":"overlay_gap","data":4})");
  // The page's close is answered with its code, and the connection ends.
  page.send(0x88, "\x03\xE9");
  EXPECT_EQ(page.read(), "8:\x03\xE9");
  EXPECT_EQ(page.read(), "end");
  page.close();  // the server keeps reading until the page lets go: nothing it sent is cut off
  EXPECT_TRUE(test::eventually([&] { return server.hub.clientCount() == 0; }));
  // A close that names no code is a normal close; one with a code no endpoint may send (the
  // stream would echo any code above 4999) is a protocol error.
  struct Case {
    const char* what;
    std::string close, answer;
  } cases[] = {
      {"no code", "", "8:\x03\xE8"},
      {"a private code", "\x0F\xA0", "8:\x0F\xA0"},
      {"18286, with a reason", "\x47\x6E" "aDR", "8:\x03\xEA"},
      {"5000", "\x13\x88", "8:\x03\xEA"},
      {"65535", "\xFF\xFF", "8:\x03\xEA"},
  };
  for (const Case& c : cases) {
    RawPage closing(server.port());
    closing.send(0x88, c.close);
    EXPECT_EQ(closing.read(), c.answer) << c.what;
    EXPECT_EQ(closing.read(), "end") << c.what;
  }
}

// Clients that send no Origin (anything on the network can leave it out) fill a small cap of
// their own: the pages, whose browsers always send one, keep every place of theirs.
TEST(PageSession, ClientsWithoutAnOriginNeverTakeThePagesPlaces) {
  LogCapture log;
  core::PageOptions caps;
  caps.maxPages = 3;
  caps.maxWithoutOrigin = 2;
  PageServer server({}, caps);
  const std::string port = std::to_string(server.port()), origin = "http://127.0.0.1:" + port;
  auto upgrade = [&](bool withOrigin) {
    return test::rawExchange(server.port(), "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                                (withOrigin ? "\r\nOrigin: " + origin : "") +
                                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                                "Sec-WebSocket-Version: 13\r\n\r\n");
  };
  std::vector<std::unique_ptr<RawPage>> originless, pages;
  for (int i = 0; i < 2; ++i) originless.push_back(std::make_unique<RawPage>(server.port()));
  EXPECT_TRUE(upgrade(false).starts_with("HTTP/1.1 503"));
  for (int i = 0; i < 3; ++i) pages.push_back(std::make_unique<RawPage>(server.port(), "/ws", origin));
  ASSERT_TRUE(test::eventually([&] { return server.hub.clientCount() == 5; }));
  EXPECT_TRUE(upgrade(true).starts_with("HTTP/1.1 503"));
  // A client without an origin that leaves frees its place for another, not for a page.
  originless.pop_back();
  ASSERT_TRUE(test::eventually([&] { return server.hub.clientCount() == 4; }));
  EXPECT_TRUE(upgrade(true).starts_with("HTTP/1.1 503"));
  EXPECT_NO_THROW(originless.push_back(std::make_unique<RawPage>(server.port())));
  const std::string text = log.text();
  EXPECT_EQ(count(text, "local ws: page refused: 2 clients without an origin connected already\n"), 1) << text;
  EXPECT_EQ(count(text, "local ws: page refused: 3 pages connected already\n"), 1) << text;
}

// A close frame with a code we may not send, written in pieces: whatever piece its code falls
// in is the one rewritten, and the frames around it go out as they are.
TEST(CloseCodeGuard, RewritesOnlyTheForbiddenCodeWhereverAPartialWriteCutsTheFrame) {
  const std::string text = std::string("\x81\x7E\x00\x80", 4) + std::string(128, 't');  // 16-bit length
  const std::string forbidden = std::string("\x88\x05\x47\x6E", 4) + "aDR";
  const std::string expected = text + std::string("\x88\x05\x03\xEA", 4) + "aDR";
  for (std::size_t cut = 0; cut <= forbidden.size(); ++cut) {
    core::CloseCodeGuard guard;
    std::string out = "HTTP/1.1 101 Switching Protocols\r\n\r\n";  // no frame, whatever its bytes say
    guard.wrote(out.size());
    guard.start();
    // Each write offers what is left of one frame; the first of the close frame takes `cut`.
    auto write = [&](std::string rest, std::size_t take) {
      if (guard.offer(asio::buffer(rest))) guard.rewrite(rest);
      out += rest.substr(0, take);
      guard.wrote(take);
    };
    write(text, 100);
    write(text.substr(100), text.size() - 100);
    write(forbidden, cut);
    if (cut < forbidden.size()) write(forbidden.substr(cut), forbidden.size() - cut);
    EXPECT_EQ(out, "HTTP/1.1 101 Switching Protocols\r\n\r\n" + expected) << "cut after " << cut;
  }
}

TEST(PageSession, AFrameAPageMayNotSendClosesItWithTheCodeThatSaysWhy) {
  LogCapture log;
  PageServer server;
  struct Case {
    const char* what;
    std::string bytes;
    std::string close;
  } cases[] = {
      {"unmasked", std::string("\x81\x02hi", 4), "8:\x03\xEA"},
      {"not UTF-8", std::string("\x81\x82\0\0\0\0\xC3\x28", 8), "8:\x03\xEF"},
      {"over the limit", std::string("\x81\xFF\0\0\0\0\0\x80\0\x01" "\0\0\0\0", 14), "8:\x03\xF1"},
  };
  test::WsClient other(server.port());
  for (const Case& c : cases) {
    RawPage page(server.port());
    ASSERT_TRUE(test::eventually([&] { return server.hub.clientCount() == 2; })) << c.what;
    page.sendBytes(c.bytes);
    EXPECT_EQ(page.read(), c.close) << c.what;
    EXPECT_EQ(page.read(), "end") << c.what;
    page.close();
    EXPECT_TRUE(test::eventually([&] { return server.hub.clientCount() == 1; })) << c.what;
  }
  EXPECT_EQ(count(log.text(), "local ws: message over 8388608 bytes refused; page closed\n"), 1) << log.text();
  server.hub.broadcast(std::string("after"));
  EXPECT_EQ(other.read(), "after");
}

TEST(LocalServer, ARequestBodyIsHeldToItsRoutesLimitBeforeItIsRead) {
  const net::Handler echo = [](const net::Request& req, net::Reply reply) {
    reply(net::textResponse(req, net::http::status::ok, req.body()));
  };
  PageServer server([&](net::Router& r) {
    r.handle("/small", echo, 16);
    r.handle("/default", echo);  // the server's limit, 64 KiB
  });
  const std::uint64_t serverLimit = net::ServerOptions{}.bodyLimit;
  struct Case {
    const char* target;
    std::size_t size;
    int status;
  } cases[] = {
      {"/small", 16, 200}, {"/small", 17, 413}, {"/default", serverLimit, 200}, {"/default", serverLimit + 1, 413}};
  for (const Case& c : cases)
    EXPECT_EQ(test::httpRequest(server.port(), net::http::verb::post, c.target, std::string(c.size, 'b')).status,
              c.status)
        << c.target << " " << c.size;
  // A gigabyte declared and never sent is refused at once, from the head; so is a chunked body
  // as soon as it passes the limit.
  const std::string head = "POST /small HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  EXPECT_TRUE(test::rawExchange(server.port(), head + "Content-Length: 1073741824\r\n\r\n").starts_with("HTTP/1.1 413"));
  EXPECT_TRUE(test::rawExchange(server.port(), head + "Transfer-Encoding: chunked\r\n\r\n11\r\n" +
                                                   std::string(17, 'c') + "\r\n0\r\n\r\n")
                  .starts_with("HTTP/1.1 413"));
}

}  // namespace
}  // namespace kov
