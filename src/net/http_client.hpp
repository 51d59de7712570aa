#pragma once
// A blocking HTTP/1.1 client for the application's outgoing requests (the game's REST service,
// the league server). One deadline bounds the whole exchange: resolve, connect, TLS, write and
// read. https verifies the server's certificate against the system store and its host name.
#include <chrono>
#include <map>
#include <string>

#include "core/result.hpp"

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

}  // namespace kov::net
