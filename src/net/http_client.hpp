#pragma once
// A blocking HTTP/1.1 client for the application's outgoing requests (the game's REST service,
// the league server). One deadline bounds the whole exchange: resolve, connect, TLS, write and
// read. https verifies the server's certificate against the system store and its host name.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kov::net {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;
  std::string port;    // always set ("80"/"443" when the address has none)
  std::string target;  // path and query, at least "/"
};
Result<Url> parseUrl(std::string_view url);

struct ClientRequest {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  std::string body;
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};  // the whole exchange
  std::size_t bodyLimit = 8u << 20;                             // a longer answer is an error
};

struct ClientResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// Error texts name the step and the cause: "dial tcp 127.0.0.1:6397: connection refused",
// "timeout awaiting response", "body too large".
Result<ClientResponse> fetch(const ClientRequest& request);

// A GET whose body is handed over in pieces as it arrives, through one reused buffer, for
// answers too large to hold (a download). Each read must see data within `idleTimeout`; the
// whole exchange is also bounded by `timeout` when one is given.
struct StreamRequest {
  std::string url;
  std::map<std::string, std::string> headers;
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
  std::optional<std::chrono::milliseconds> timeout;  // none: a slow but steady body may take any time
  std::size_t bufferSize = 64u << 10;
};

struct StreamHead {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::optional<std::uint64_t> contentLength;  // none when the server did not declare one
};

// What the caller does with the answer: it sees the head once, then every piece of the body in
// order. An error from either ends the exchange and is returned as it stands; returning
// `Stop` from onData ends it early without an error (the rest of the body is not read).
enum class StreamStep { Continue, Stop };
struct StreamHandlers {
  std::function<Result<StreamStep>(const StreamHead&)> onHead;
  std::function<Result<StreamStep>(std::string_view piece)> onData;
};
// Transport errors read like fetch's; a read that waits longer than the idle time-out fails
// with "read body: i/o timeout".
Result<void> fetchStream(const StreamRequest& request, const StreamHandlers& handlers);

}  // namespace kov::net
