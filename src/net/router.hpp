#pragma once
// The route table: exact paths to handlers, a fallback for every other path, and WebSocket
// routes that take over the connection after an optional check of the handshake request. A
// handler may state the largest request body it takes; the server applies it from the request's
// head, before any of the body is read (ServerOptions::bodyLimit for a route that states none).
#include <boost/beast/core/tcp_stream.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "net/http_types.hpp"

namespace kov::net {

struct UpgradeRoute {
  // A refusal to send instead of upgrading (for example 403 for a foreign origin), or none.
  // When it passes, accept follows at once, on the same strand.
  std::function<std::optional<Response>(const Request&)> check;
  std::function<void(beast::tcp_stream, Request)> accept;
};

class Router {
 public:
  void handle(std::string path, Handler handler, std::optional<std::uint64_t> bodyLimit = std::nullopt) {
    handlers_[std::move(path)] = {std::move(handler), bodyLimit};
  }
  void upgrade(std::string path, UpgradeRoute route) { upgrades_[std::move(path)] = std::move(route); }
  void fallback(Handler handler) { fallback_ = std::move(handler); }

  const Handler* find(const std::string& path) const {
    auto it = handlers_.find(path);
    return it != handlers_.end() ? &it->second.handler : (fallback_ ? &fallback_ : nullptr);
  }
  // The body limit the path's handler states, if any.
  std::optional<std::uint64_t> bodyLimit(std::string_view path) const {
    auto it = handlers_.find(path);
    return it != handlers_.end() ? it->second.bodyLimit : std::nullopt;
  }
  const UpgradeRoute* findUpgrade(const std::string& path) const {
    auto it = upgrades_.find(path);
    return it != upgrades_.end() ? &it->second : nullptr;
  }

 private:
  struct Route {
    Handler handler;
    std::optional<std::uint64_t> bodyLimit;
  };
  std::map<std::string, Route, std::less<>> handlers_;
  std::map<std::string, UpgradeRoute, std::less<>> upgrades_;
  Handler fallback_;
};

}  // namespace kov::net
