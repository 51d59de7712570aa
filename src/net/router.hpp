#pragma once
// The route table: exact paths to handlers, a fallback for every other path, and WebSocket
// routes that take over the connection after an optional check of the handshake request.
#include <boost/beast/core/tcp_stream.hpp>
#include <map>
#include <optional>

#include "net/http_types.hpp"

namespace kov::net {

struct UpgradeRoute {
  // A refusal to send instead of upgrading (for example 403 for a foreign origin), or none.
  std::function<std::optional<Response>(const Request&)> check;
  std::function<void(beast::tcp_stream, Request)> accept;
};

class Router {
 public:
  void handle(std::string path, Handler handler) { handlers_[std::move(path)] = std::move(handler); }
  void upgrade(std::string path, UpgradeRoute route) { upgrades_[std::move(path)] = std::move(route); }
  void fallback(Handler handler) { fallback_ = std::move(handler); }

  const Handler* find(const std::string& path) const {
    auto it = handlers_.find(path);
    return it != handlers_.end() ? &it->second : (fallback_ ? &fallback_ : nullptr);
  }
  const UpgradeRoute* findUpgrade(const std::string& path) const {
    auto it = upgrades_.find(path);
    return it != upgrades_.end() ? &it->second : nullptr;
  }

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
  std::map<std::string, UpgradeRoute, std::less<>> upgrades_;
  Handler fallback_;
};

}  // namespace kov::net
