// The Windows transports under Wine: net-probe.exe runs the application's HTTP client and relay
// link (WinHTTP) against servers on this side of the loopback, and must give what the Linux
// transport gives: the same steps named in the same error texts, inside the same bounds; the
// answer handed over as it arrives; the relay's messages, the pages' messages, the redial.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <thread>

#include "support/client_faults.hpp"
#include "support/league_sim.hpp"
#include "support/net.hpp"
#include "support/scripted_server.hpp"
#include "support/wine.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

struct Probe {
  std::optional<int> exit;
  std::string out;
  std::string err;
  // The line that starts with `key` + " ", without it; empty when there is none.
  std::string value(const std::string& key) const {
    const std::string start = key + " ";
    for (std::size_t at = 0; at < out.size();) {
      std::size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      if (out.compare(at, start.size(), start) == 0) return out.substr(at + start.size(), end - at - start.size());
      at = end + 1;
    }
    return {};
  }
};

// A Windows program's output with its line ends as on Linux.
std::string lines(std::string text) {
  std::erase(text, '\r');
  return text;
}

Probe runProbe(std::vector<std::string> args, std::chrono::milliseconds limit = 60s) {
  TempDir dir;
  auto process = startUnderWine(windowsBinary("net-probe.exe"), std::move(args), dir.path());
  Probe p;
  p.exit = process->waitExit(limit);
  p.out = lines(process->stdoutText());
  p.err = lines(process->stderrText());
  return p;
}

TEST(WinHttpClient, EachStepFailsInTurnWithinTheBound) {
  ClientFaultServers servers;
  // Windows looks the name up itself: a name that cannot exist.
  std::vector<ClientFault> cases = {{"lookup", "http://league.invalid:1/", 0, false, "lookup league.invalid: "}};
  for (auto& c : servers.cases()) cases.push_back(c);
  for (const auto& c : cases) {
    std::vector<std::string> args = {"fetch", c.url};
    if (c.idleOnly)
      args.insert(args.end(), {"--timeout", "none", "--idle", "500"});
    else
      args.insert(args.end(), {"--timeout", "500"});
    if (c.bodyBytes != 0) args.insert(args.end(), {"--method", "POST", "--body-size", std::to_string(c.bodyBytes)});
    Probe p = runProbe(args);
    ASSERT_EQ(p.exit, 1) << c.step << "\n" << p.out << p.err;
    EXPECT_TRUE(matchesError(c.error, p.value("error"))) << c.step << ": " << p.value("error");
    EXPECT_LT(std::stoi(p.value("elapsed")), 3000) << c.step;  // every step inside the bound
  }
}

TEST(WinHttpClient, SendsTheRequestAsWrittenAndHandsTheAnswerOverAsItArrives) {
  std::mutex mu;
  std::string seen;
  ScriptedServer server([&](int fd, ScriptedServer&) {
    std::string head = readRequestHead(fd);
    std::string body;
    if (head.find("\r\n\r\n") != std::string::npos) body = head.substr(head.find("\r\n\r\n") + 4);
    while (head.find("Content-Length: 5\r\n") != std::string::npos && body.size() < 5) {
      char c[64];
      ssize_t n = ::recv(fd, c, sizeof c, 0);
      if (n <= 0) break;
      body.append(c, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard lock(mu);
      seen = head.substr(0, head.find("\r\n\r\n") + 4) + body;
    }
    // A chunked answer in three writes, the last after a long pause.
    sendAll(fd, "HTTP/1.1 201 Created\r\nX-Mixed-Case: Kept As Sent\r\nTransfer-Encoding: chunked\r\n\r\n"
                "6\r\nfirst-\r\n");
    std::this_thread::sleep_for(100ms);
    sendAll(fd, "7\r\nsecond-\r\n");
    std::this_thread::sleep_for(700ms);
    sendAll(fd, "5\r\nthird\r\n0\r\n\r\n");
  });
  const std::string url = server.url("/signup?lobby=a%20b");
  {
    Probe p = runProbe({"fetch", url, "--method", "POST", "--body", "hello", "--header", "X-KOV-Key:secret"});
    ASSERT_EQ(p.exit, 0) << p.out << p.err;
    EXPECT_EQ(p.value("status"), "201");
    EXPECT_EQ(p.value("header x-mixed-case:"), "Kept As Sent");
    EXPECT_EQ(p.value("body"), "18");
    EXPECT_NE(p.out.find("\nfirst-second-third"), std::string::npos) << p.out;
    std::lock_guard lock(mu);
    EXPECT_TRUE(seen.starts_with("POST /signup?lobby=a%20b HTTP/1.1\r\n")) << seen;
    EXPECT_NE(seen.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\r\nX-KOV-Key: secret\r\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\r\nContent-Length: 5\r\n"), std::string::npos) << seen;
    EXPECT_TRUE(seen.ends_with("\r\n\r\nhello")) << seen;
  }
  {
    // Streamed through a 4-byte buffer: every piece fits it, and all of them make the body.
    Probe p = runProbe({"fetch", url, "--stream", "--buffer", "4"});
    ASSERT_EQ(p.exit, 0) << p.out << p.err;
    EXPECT_EQ(p.value("status"), "201");
    EXPECT_EQ(p.value("length"), "");  // chunked: no length declared
    std::istringstream pieces(p.value("pieces"));
    std::size_t count = 0, largest = 0, total = 0;
    std::string word;
    pieces >> count >> word >> largest >> word >> total;
    EXPECT_GE(count, 5u);
    EXPECT_EQ(largest, 4u);
    EXPECT_EQ(total, 18u);
  }
  {
    // A caller that wants only the start stops without waiting for the rest, which comes
    // 800 ms after the head. Wine's WinHTTP reads on to the next chunk's size line before it
    // hands a chunk over, so there the stop comes with the second write, 100 ms in.
    Probe p = runProbe({"fetch", url, "--stream", "--stop-after", "1"});
    ASSERT_EQ(p.exit, 0) << p.out << p.err;
    EXPECT_TRUE(p.value("pieces").starts_with("1 ")) << p.out;
    EXPECT_LT(std::stoi(p.value("elapsed")), 500);
  }
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(WinHttpRelay, EachDialStepFailsInTurnWithOneLogLine) {
  RelayFaultServers servers;
  std::vector<RelayFault> cases = {{"lookup", "http://league.invalid:1", "lookup league.invalid: "}};
  for (auto& c : servers.cases()) cases.push_back(c);
  for (const auto& c : cases) {
    Probe p = runProbe({"relay", c.server, "--seconds", "3", "--handshake", "500", "--redial", "60000"});
    const std::string start = "relay: connect failed: ", end = " (retry in 5s)\n";
    ASSERT_EQ(count(p.err, start), 1) << c.step << "\n" << p.err;
    auto at = p.err.find(start) + start.size();
    std::string line = p.err.substr(at, p.err.find(end, at) - at);
    EXPECT_TRUE(matchesError(c.error, line)) << c.step << ": " << line;
    EXPECT_EQ(p.out.find("page "), std::string::npos) << c.step;
  }
}

TEST(WinHttpRelay, ReadsUpToTheLimitRefusesMoreAndDropsWhatAStalledRelayCannotTake) {
  const std::size_t limit = 8u << 20;
  const std::string head = R"({"type":"state","data":")";
  const std::string atLimit = head + std::string(limit - head.size() - 2, 'x') + "\"}";
  {
    // Read: the largest message passes; one byte more is refused and logged, and the
    // connection ends with a closing handshake.
    ScriptedServer relay = relayServer([&](auto& ws, ScriptedServer&) {
      ws.text(true);
      ws.write(boost::asio::buffer(atLimit));
      ws.write(boost::asio::buffer(atLimit + " "));
      boost::beast::flat_buffer closing;
      boost::beast::error_code ec;
      ws.read(closing, ec);  // answers the link's close, as a relay does
    });
    Probe p = runProbe({"relay", relay.url(), "--seconds", "8", "--redial", "60000"});
    EXPECT_EQ(count(p.out, "page " + std::to_string(limit) + " bytes\n"), 1) << p.out;
    EXPECT_EQ(count(p.out, "page "), 1) << p.out;
    EXPECT_EQ(count(p.err, "relay: message over 8388608 bytes refused\n"), 1) << p.err;
    EXPECT_EQ(count(p.err, "relay: disconnected\n"), 1) << p.err;
  }
  {
    // Write: a relay that stops reading loses what does not fit, with one line, and the link
    // stays until the relay itself hangs up. (The relay hangs up before the program ends: under
    // Wine a program that ends with a large send stalled disturbs the next one started.)
    ScriptedServer relay = relayServer([](auto&, ScriptedServer&) { std::this_thread::sleep_for(3s); });
    Probe p = runProbe({"relay", relay.url(), "--seconds", "6", "--redial", "60000", "--send-bulk",
                        std::to_string(limit) + ":6"});
    const std::string dropped = "relay: message of 8388608 bytes dropped: the relay is not reading\n";
    EXPECT_EQ(count(p.err, dropped), 1) << p.err;
    EXPECT_EQ(count(p.err, "dropped"), 1) << p.err;
    EXPECT_LT(p.err.find(dropped), p.err.find("relay: disconnected\n")) << p.err;
  }
}

// The relay link as the application runs it, against league-sim: it connects, hands the relay's
// messages to the pages, sends the pages' messages, and dials again when the relay comes back.
TEST(WinHttpRelay, ConnectsPassesMessagesBothWaysAndDialsAgainAfterARestart) {
  const unsigned short port = freePort();
  auto sim = std::make_unique<LeagueSim>(LeagueSimOptions{{}, "test-signup-key", port});
  const std::string pageMessage = R"({"type":"driver_note","data":{"text":"from the page"}})";
  TempDir dir;
  auto probe = startUnderWine(windowsBinary("net-probe.exe"),
                              {"relay", sim->url(), "--seconds", "60", "--redial", "300", "--send", pageMessage},
                              dir.path());
  ASSERT_TRUE(sim->waitForDrivers(1, 30s))
      << "probe exit: " << probe->waitExit(0ms).value_or(999) << "\n" << probe->stdoutText() << probe->stderrText()
      << sim->process().stdoutText() << sim->process().stderrText();
  EXPECT_TRUE(eventually([&] {
    return lines(probe->stderrText()).find("relay: connected to ws://127.0.0.1:" + std::to_string(port) +
                                           "/ws?role=driver\n") != std::string::npos;
  })) << probe->stderrText();
  const std::string state = R"({"type":"state","data":{"n":1}})";
  ASSERT_TRUE(eventually([&] { return sim->send(state) == 1 && probe->stdoutText().find("page " + state) != std::string::npos; }, 10s))
      << probe->stdoutText();
  ASSERT_TRUE(eventually([&] {
    auto got = sim->received();
    return std::find(got.begin(), got.end(), pageMessage) != got.end();
  }, 10s));

  sim.reset();  // the relay goes away and comes back on the same port
  ASSERT_TRUE(eventually([&] { return probe->stderrText().find("relay: disconnected") != std::string::npos; }, 10s))
      << probe->stderrText();
  // While it is away each dial fails with the Linux link's line.
  const std::string refused =
      "relay: connect failed: dial tcp 127.0.0.1:" + std::to_string(port) + ": connection refused (retry in 5s)\n";
  ASSERT_TRUE(eventually([&] { return lines(probe->stderrText()).find(refused) != std::string::npos; }, 10s))
      << probe->stderrText();
  sim = std::make_unique<LeagueSim>(LeagueSimOptions{{}, "test-signup-key", port});
  ASSERT_TRUE(sim->waitForDrivers(1, 30s)) << probe->stderrText();
  const std::string again = R"({"type":"state","data":{"n":2}})";
  ASSERT_TRUE(eventually([&] { return sim->send(again) == 1 && probe->stdoutText().find("page " + again) != std::string::npos; }, 10s))
      << probe->stdoutText();
  ASSERT_TRUE(eventually([&] {
    auto got = sim->received();
    return std::find(got.begin(), got.end(), pageMessage) != got.end();
  }, 10s));
}

}  // namespace
}  // namespace kov::test
