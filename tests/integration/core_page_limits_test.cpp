// Pages that misbehave, against the real application: one that floods pings and never reads,
// one that closes while a long write to it is going, one that sends what a page may not send
// and goes on sending, pages past the connection caps, and one that stops answering pings. Each
// costs bounded memory, gets whole frames and a close frame that says why, and leaves the other
// pages served.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "core/hub.hpp"
#include "core/ws_session.hpp"
#include "support/app.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The process's resident memory in KiB, from /proc.
long residentKib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return -1;
}

// An overlay message that the hub sends back to every page, `size` bytes long in all.
std::string overlayMessage(const std::string& type, std::size_t size) {
  const std::string head = R"({"type":")" + type + R"(","data":")";
  return head + std::string(size - head.size() - 2, 'o') + "\"}";
}

// A page that keeps being served: what it sends comes back to it.
void expectServed(WsClient& page, int n) {
  const std::string message = R"({"type":"overlay_gap","data":)" + std::to_string(n) + "}";
  page.send(message);
  for (std::optional<std::string> got; (got = page.read(10s));)
    if (*got == message) return;
  ADD_FAILURE() << "the other page was not sent " << message;
}

void pingFlood(App& app) {
  WsClient other(app.port());
  RawPage flooder(app.port());
  ASSERT_TRUE(app.waitForLog("local ws: client connected (2 total)"));
  const long before = residentKib(app.process().pid());
  std::string pings;
  for (int i = 0; i < 20000; ++i) pings += std::string("\x89\x80\x01\x02\x03\x04", 6);  // empty, masked
  long peak = before;
  std::size_t taken = 0;
  int rounds = 0;
  const auto end = std::chrono::steady_clock::now() + 5s;
  for (auto next = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < end;) {
    // Whatever the socket takes; once the application stops reading, nothing more goes.
    if (flooder.sendBytes(pings, 100ms)) taken += pings.size() / 6;
    if (std::chrono::steady_clock::now() >= next) {
      expectServed(other, ++rounds);
      peak = std::max(peak, residentKib(app.process().pid()));
      next += 500ms;
    }
  }
  peak = std::max(peak, residentKib(app.process().pid()));
  std::cout << "ping flood: " << taken << " pings taken in whole batches; resident memory " << before / 1024
            << " MiB before, at most " << peak / 1024 << " MiB during\n";
  EXPECT_LT(peak - before, 32 * 1024) << "resident memory grew by " << (peak - before) / 1024 << " MiB";
  expectServed(other, ++rounds);
}

void closeDuringLongWrite(App& app) {
  RawPage page(app.port());
  ASSERT_TRUE(app.waitForLog("local ws: client connected (1 total)"));
  // Three of the largest messages come back to the page, more than the sockets between hold,
  // so a write to it is under way when its close arrives.
  const std::string big = overlayMessage("overlay_size", core::kMaxMessageBytes);
  for (int i = 0; i < 3; ++i) page.send(0x81, big);
  std::this_thread::sleep_for(300ms);
  page.send(0x88, "\x03\xE8");
  int whole = 0;
  std::string frame;
  while ((frame = page.read(20s)) == "1:" + big) ++whole;
  EXPECT_GE(whole, 1);
  EXPECT_LE(whole, 3);
  EXPECT_EQ(frame, "8:\x03\xE8") << "after " << whole << " whole messages: " << frame.substr(0, 40);
  EXPECT_EQ(page.read(), "end");
}

void refusedWhileSending(App& app) {
  struct Case {
    const char* what;
    std::string bytes;  // the frame refused, or its head
    std::string close;  // what the page receives
  };
  const Case cases[] = {
      {"over the limit", std::string("\x81\xFF\0\0\0\0\0\x80\0\x01" "\1\2\3\4", 14), "8:\x03\xF1"},
      {"unmasked", std::string("\x81\x02hi", 4), "8:\x03\xEA"},
      {"not UTF-8", std::string("\x81\x82\0\0\0\0\xC3\x28", 8), "8:\x03\xEF"},
  };
  WsClient other(app.port());
  int rounds = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawPage page(app.port());
    page.sendBytes(c.bytes);
    // The page goes on sending a megabyte before it reads: the application drains it.
    EXPECT_TRUE(page.sendBytes(std::string(1 << 20, '\x7F'), 10s));
    EXPECT_EQ(page.read(10s), c.close);
    EXPECT_EQ(page.read(10s), "end");  // a closed connection, not a reset one
    expectServed(other, ++rounds);
  }
  EXPECT_TRUE(eventually([&] {
    return countOf(app.log(), "local ws: message over 8388608 bytes refused; page closed\n") == 1;
  })) << app.log();
}

void connectionCap(App& app) {
  const core::PageOptions limits;
  const std::string port = std::to_string(app.port()), origin = "http://127.0.0.1:" + port;
  auto upgrade = [&](bool withOrigin) {
    return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + port + (withOrigin ? "\r\nOrigin: " + origin : "") +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  };
  // Clients without an Origin fill their own small cap first; the pages keep every place.
  std::vector<std::unique_ptr<RawPage>> originless, pages;
  for (std::size_t i = 0; i < limits.maxWithoutOrigin; ++i) originless.push_back(std::make_unique<RawPage>(app.port()));
  EXPECT_TRUE(rawExchange(app.port(), upgrade(false)).starts_with("HTTP/1.1 503"));
  EXPECT_TRUE(app.waitForLog("local ws: page refused: " + std::to_string(limits.maxWithoutOrigin) +
                             " clients without an origin connected already\n"));
  for (std::size_t i = 0; i < limits.maxPages; ++i) pages.push_back(std::make_unique<RawPage>(app.port(), "/ws", origin));
  ASSERT_TRUE(app.waitForLog("local ws: client connected (" +
                             std::to_string(limits.maxPages + limits.maxWithoutOrigin) + " total)"));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(rawExchange(app.port(), upgrade(true)).starts_with("HTTP/1.1 503")) << i;
  const std::string refused = "local ws: page refused: " + std::to_string(limits.maxPages) + " pages connected already\n";
  EXPECT_EQ(countOf(app.log(), refused), 1u) << "one line for a run of refusals";
  // One page goes; its place is taken again, and the next refusal is a new run.
  pages.pop_back();
  ASSERT_TRUE(eventually([&] {
    try {
      pages.push_back(std::make_unique<RawPage>(app.port(), "/ws", origin));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }));
  EXPECT_TRUE(rawExchange(app.port(), upgrade(true)).starts_with("HTTP/1.1 503"));
  EXPECT_TRUE(eventually([&] { return countOf(app.log(), refused) == 2; })) << app.log();
}

void silentPageDropped(App& app) {
  WsClient answering(app.port());
  RawPage silent(app.port());
  ASSERT_TRUE(app.waitForLog("local ws: client connected (2 total)"));
  // The idle time-out is a second here: a ping after half of it, the page dropped at its end.
  std::vector<std::string> frames;
  int rounds = 0;
  const auto end = std::chrono::steady_clock::now() + 6s;
  while (std::chrono::steady_clock::now() < end && (frames.empty() || frames.back() != "end")) {
    expectServed(answering, ++rounds);  // this page sends, and its stream answers pings
    for (std::string f; (f = silent.read(200ms)) != "timeout";) {
      if (!f.starts_with("1:")) frames.push_back(f);  // the overlay messages the other page sends
      if (f == "end" || f == "reset") break;
    }
  }
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.front(), "9:") << "a ping first";
  EXPECT_EQ(frames.back(), "end");
  // The other page, which keeps talking, stays past the time-out more than once over.
  for (const auto until = std::chrono::steady_clock::now() + 2500ms; std::chrono::steady_clock::now() < until;) {
    expectServed(answering, ++rounds);
    std::this_thread::sleep_for(200ms);
  }
}

TEST(PageLimits, AHostileOrStalledPageCostsBoundedMemoryAndGetsACleanClose) {
  struct Row {
    const char* what;
    std::function<void(App&)> run;
    bool shortIdle = false;  // the idle time-out a second instead of its default
  };
  const Row rows[] = {
      {"a page floods pings and never reads", pingFlood},
      {"a page closes during a long write", closeDuringLongWrite},
      {"a page sends what it may not, and goes on sending", refusedWhileSending},
      {"more pages than the caps, with an origin and without", connectionCap},
      {"a page stops answering pings", silentPageDropped, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    AppOptions options;
    // Under the address sanitizer freed memory waits in a quarantine of 256 MiB before it is
    // reused, which would count as growth: a small one keeps resident memory meaningful.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.launcher = {"/usr/bin/env", "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                                            ":quarantine_size_mb=4:thread_local_quarantine_size_kb=64"};
    if (row.shortIdle) options.launcher.push_back(std::string(core::PageOptions::kIdleTimeoutVariable) + "=1000");
    App app(options);
    row.run(app);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace kov::test
