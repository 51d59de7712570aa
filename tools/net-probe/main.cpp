// net-probe: the application's outgoing HTTP client and relay link, driven from the command line,
// so the tests under Wine can run the Windows transports against servers on the Linux side.
//
//   net-probe fetch URL [--method M] [--header NAME:VALUE]... [--body TEXT] [--body-size BYTES]
//                       [--timeout MS|none]
//                       [--idle MS] [--limit BYTES] [--buffer BYTES] [--stream] [--stop-after BYTES]
//     One exchange. Prints "status N", a "header name: value" line per header (lower-case
//     names), "length N" when the server declared one, then "body N" and the body itself (fetch)
//     or "pieces N largest N total N" (--stream). On failure: "error TEXT", exit code 1. The
//     last line is "elapsed MS", the exchange's own time.
//
//   net-probe relay LEAGUE-SERVER [--seconds S] [--redial MS] [--handshake MS] [--send MESSAGE]...
//                                 [--send-bulk BYTES:COUNT]
//     The relay link as the application runs it, for S seconds (default 10): every message it
//     hands the pages is printed as "page MESSAGE" (or "page BYTES bytes" past 1000 bytes), the
//     link's own state as "link MESSAGE", and
//     each time a connection comes up the --send messages, then COUNT messages of BYTES bytes, go
//     to the relay as a page's would. The link's log lines go to standard error.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/hub.hpp"
#include "core/relay_clock.hpp"
#include "league/relay.hpp"
#include "net/http_client.hpp"

namespace {

using namespace kov;

bool number(const std::string& text, long long& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= 0;
}

int usage(const std::string& why) {
  std::cerr << "net-probe: " << why << "\n";
  return 2;
}

int fetch(const std::vector<std::string>& args) {
  const auto started = std::chrono::steady_clock::now();
  // The exchange's own time, without the program's start: the last line printed.
  struct Elapsed {
    std::chrono::steady_clock::time_point started;
    ~Elapsed() {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      std::cout << "elapsed " << ms.count() << std::endl;
    }
  } elapsed{started};
  net::ClientRequest request;
  request.url = args.at(0);
  bool stream = false;
  long long stopAfter = -1;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--stream") {
      stream = true;
      continue;
    }
    if (i + 1 >= args.size()) return usage(arg + " needs a value");
    const std::string& value = args[++i];
    long long n = 0;
    if (arg == "--method") {
      request.method = value;
    } else if (arg == "--body") {
      request.body = value;
    } else if (arg == "--header" && value.find(':') != std::string::npos) {
      request.headers[value.substr(0, value.find(':'))] = value.substr(value.find(':') + 1);
    } else if (arg == "--timeout" && value == "none") {
      request.timeout.reset();
    } else if (!number(value, n)) {
      return usage("bad " + arg + " " + value);
    } else if (arg == "--timeout") {
      request.timeout = std::chrono::milliseconds(n);
    } else if (arg == "--idle") {
      request.idleTimeout = std::chrono::milliseconds(n);
    } else if (arg == "--body-size") {
      request.body.assign(static_cast<std::size_t>(n), 'w');
    } else if (arg == "--limit") {
      request.bodyLimit = static_cast<std::size_t>(n);
    } else if (arg == "--buffer") {
      request.bufferSize = static_cast<std::size_t>(n);
    } else if (arg == "--stop-after") {
      stopAfter = n;
    } else {
      return usage("unknown option " + arg);
    }
  }
  auto printHead = [](int status, const std::map<std::string, std::string>& headers) {
    std::cout << "status " << status << "\n";
    for (const auto& [name, value] : headers) std::cout << "header " << name << ": " << value << "\n";
  };
  if (!stream) {
    auto response = net::fetch(request);
    if (!response.ok()) {
      std::cout << "error " << response.error().text << std::endl;
      return 1;
    }
    printHead(response->status, response->headers);
    std::cout << "body " << response->body.size() << "\n" << response->body << std::flush;
    return 0;
  }
  std::size_t pieces = 0, largest = 0, total = 0;
  net::StreamHandlers handlers;
  handlers.onHead = [&](const net::StreamHead& head) -> Result<net::StreamStep> {
    printHead(head.status, head.headers);
    if (head.contentLength) std::cout << "length " << *head.contentLength << "\n";
    return net::StreamStep::Continue;
  };
  handlers.onData = [&](std::string_view piece) -> Result<net::StreamStep> {
    ++pieces;
    largest = std::max(largest, piece.size());
    total += piece.size();
    if (stopAfter >= 0 && total >= static_cast<std::size_t>(stopAfter)) return net::StreamStep::Stop;
    return net::StreamStep::Continue;
  };
  Result<void> done = net::fetchStream(request, handlers);
  std::cout << "pieces " << pieces << " largest " << largest << " total " << total << "\n";
  if (!done.ok()) {
    std::cout << "error " << done.error().text << std::endl;
    return 1;
  }
  std::cout << std::flush;
  return 0;
}

// A page: prints what the hub hands it.
struct PrintingPage : core::Client {
  std::mutex mu;
  void send(core::Message message) override {
    std::lock_guard lock(mu);
    if (core::MessageCounts::typeOf(*message) == "relay_link")
      std::cout << "link " << *message << std::endl;
    else if (message->size() > 1000)
      std::cout << "page " << message->size() << " bytes" << std::endl;
    else
      std::cout << "page " << *message << std::endl;
  }
};

int relay(const std::vector<std::string>& args) {
  auto address = league::relayAddress(args.at(0));
  if (!address.ok()) return usage(address.error().text);
  long long seconds = 10;
  league::RelayTimings timings;
  std::vector<std::string> sends;
  long long bulkBytes = 0, bulkCount = 0;
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    long long n = 0;
    const std::string& value = args[i + 1];
    if (args[i] == "--send") {
      sends.push_back(value);
    } else if (args[i] == "--send-bulk") {
      const auto colon = value.find(':');
      if (colon == std::string::npos || !number(value.substr(0, colon), bulkBytes) ||
          !number(value.substr(colon + 1), bulkCount))
        return usage("bad --send-bulk " + value);
    } else if (!number(args[i + 1], n)) {
      return usage("bad " + args[i] + " " + args[i + 1]);
    } else if (args[i] == "--seconds") {
      seconds = n;
    } else if (args[i] == "--redial") {
      timings.redial = std::chrono::milliseconds(n);
    } else if (args[i] == "--handshake") {
      timings.handshake = std::chrono::milliseconds(n);
    } else {
      return usage("unknown option " + args[i]);
    }
  }
  boost::asio::io_context ioc;
  core::Hub hub;
  core::RelayClock clock;
  auto page = std::make_shared<PrintingPage>();
  hub.join(page);
  std::make_shared<league::Relay>(ioc, hub, clock, *address, timings)->run();
  // Each connection that comes up gets the messages to send, as a page would send them.
  boost::asio::steady_timer poll(ioc);
  std::uint64_t seen = 0;
  std::function<void()> watch = [&] {
    if (hub.relayConnections.load() != seen) {
      seen = hub.relayConnections.load();
      for (const std::string& m : sends) hub.onPageMessage(m);
      for (long long i = 0; i < bulkCount; ++i) hub.onPageMessage(std::string(static_cast<std::size_t>(bulkBytes), 'p'));
    }
    poll.expires_after(std::chrono::milliseconds(20));
    poll.async_wait([&](boost::system::error_code ec) {
      if (!ec) watch();
    });
  };
  watch();
  ioc.run_for(std::chrono::seconds(seconds));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "fetch") return fetch({args.begin() + 1, args.end()});
  if (args.size() >= 2 && args[0] == "relay") return relay({args.begin() + 1, args.end()});
  return usage("usage: net-probe fetch URL [options] | net-probe relay LEAGUE-SERVER [options]");
}
