#pragma once
// Servers that make each step of an outgoing HTTP exchange, and of the relay link's dial, fail
// in turn, and the error each step must give: one table for every transport (Beast on Linux,
// WinHTTP under Wine). A transport's test adds its own lookup rows (a lookup is faked
// in-process on Linux).
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <functional>
#include <string>
#include <vector>

#include "support/scripted_server.hpp"

namespace kov::test {

struct ClientFault {
  const char* step;
  std::string url;
  std::size_t bodyBytes = 0;      // a POST of this many bytes when not 0
  bool idleOnly = false;          // no whole-exchange bound, an idle bound of the same length
  std::string error;              // the whole text, or its start when it ends in ": "
};

class ClientFaultServers {
 public:
  ClientFaultServers();
  // Every case, to be run with a 500 ms bound.
  std::vector<ClientFault> cases() const;
  // A server that answers 200 "ok".
  const ScriptedServer& plain() const { return plain_; }

 private:
  std::string closedPort_;
  ScriptedServer plain_, notTls_, resets_, silent_, hangsUp_, cutsBody_, stallsBody_, huge_;
};

// Whether `error` is `expected`, or starts with it and says more when it ends in ": ".
bool matchesError(const std::string& expected, const std::string& error);

// A relay: the WebSocket handshake, then `then` with the open stream.
using RelayScript =
    std::function<void(boost::beast::websocket::stream<boost::asio::ip::tcp::socket>&, ScriptedServer&)>;
ScriptedServer relayServer(RelayScript then);

struct RelayFault {
  const char* step;
  std::string server;  // the league server's address; https: the dial speaks TLS
  std::string error;   // between "relay: connect failed: " and " (retry in 5s)"
};

class RelayFaultServers {
 public:
  RelayFaultServers();
  // Every case, to be dialled with a 500 ms bound.
  std::vector<RelayFault> cases() const;

 private:
  std::string closedPort_;
  ScriptedServer notTls_, notFound_, silent_;
};

}  // namespace kov::test
