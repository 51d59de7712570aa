#pragma once
// A blocking HTTP/1.1 client for the application's outgoing requests (the game's REST service,
// the league server, the update files). Each exchange runs its steps in order (resolve,
// connect, TLS handshake, write, read), each step bounded by the whole-exchange time-out and,
// when one is given, by an idle time-out of its own. https verifies the server's certificate
// against the system store and its host name. Servers are dialled directly, never through a
// proxy. The transport is the operating system's: Beast with OpenSSL on Linux
// (http_client_linux.cpp), WinHTTP on Windows (http_client_windows.cpp).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kov::net {

struct Url {
  std::string scheme;     // "http" or "https"
  std::string host;       // without the brackets of an IPv6 literal
  std::string port;       // always set ("80"/"443" when the address has none)
  std::string authority;  // host and port as the address wrote them, brackets kept
  std::string target;     // path and query, at least "/"
  // The Host header: the host (an IPv6 literal in brackets), with the port unless it is the
  // scheme's default.
  std::string hostHeader() const;
};
Result<Url> parseUrl(std::string_view url);

// Set once an exchange has let go of its connection. On Linux that is before the exchange
// returns; WinHTTP closes a request it was told to give up on in the background, and under Wine
// only once the server has answered it.
class ConnectionClosed {
 public:
  void set();
  // True once set; false when `deadline` came first.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;
  // The whole exchange, from the lookup to the last byte read; none: no overall bound.
  std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(10);
  // Each step (lookup, connect, handshake, write, every read) must finish within it.
  std::optional<std::chrono::milliseconds> idleTimeout;
  std::size_t bodyLimit = 8u << 20;    // fetch: a longer answer is an error
  std::size_t bufferSize = 64u << 10;  // fetchStream: the largest piece handed over
  // When given, set once the exchange's connection has closed (also when it never opened one).
  std::shared_ptr<ConnectionClosed> closed;
};

struct ClientResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// The whole answer. Error texts name the step and the cause: "lookup name: i/o timeout",
// "dial tcp 127.0.0.1:6397: connection refused", "tls handshake: ...", "write request: ...",
// "timeout awaiting response", "read response: body too large", "read body: i/o timeout".
Result<ClientResponse> fetch(const ClientRequest& request);

struct StreamHead {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::optional<std::uint64_t> contentLength;  // none when the server did not declare one
};

// The answer handed over as it arrives, for answers too large to hold (a download) or read
// only in part: the caller sees the head once, then every piece of the body in order, through
// one reused buffer. An error from either ends the exchange and is returned as it stands;
// returning `Stop` ends it early without an error (the rest is not read).
enum class StreamStep { Continue, Stop };
struct StreamHandlers {
  std::function<Result<StreamStep>(const StreamHead&)> onHead;
  std::function<Result<StreamStep>(std::string_view piece)> onData;
};
Result<void> fetchStream(const ClientRequest& request, const StreamHandlers& handlers);

// The requests to one service, one at a time even across a request given up on at its time
// limit: each starts once the connection of the one before has closed, or `closeWait` after
// that one returned, whichever is first. For a service that must never see two requests at
// once (the game's, which stalls the game under load). Callers on several threads take turns.
class RequestLine {
 public:
  explicit RequestLine(std::chrono::milliseconds closeWait) : closeWait_(closeWait) {}
  Result<ClientResponse> fetch(ClientRequest request);

 private:
  std::mutex mu_;  // held for a whole exchange, the wait before it included
  const std::chrono::milliseconds closeWait_;
  std::shared_ptr<ConnectionClosed> previous_;
};

}  // namespace kov::net
