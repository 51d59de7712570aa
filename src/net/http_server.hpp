#pragma once
// The local HTTP server: one acceptor per listen address, one session per connection on its
// own strand, requests handed to the route table. Binding is separate from serving so that the
// caller learns a taken port before it commits to anything else.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "net/router.hpp"

namespace kov::net {

struct ServerOptions {
  unsigned short port = 19822;
  bool allInterfaces = false;           // loopback only unless the settings say "all"
  // The largest request body a route takes when it states no limit of its own (Router::handle).
  std::uint64_t bodyLimit = 64u << 10;
  std::uint32_t headerLimit = 8u << 10;
  // A connection that does not finish sending its request (a WebSocket handshake included) in
  // this time, or does not take its answer in it, is closed.
  std::chrono::milliseconds requestTimeout{std::chrono::seconds(30)};
  // A kept-alive connection that sends no next request in this time is closed.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(60)};
  // After a failed accept (out of descriptors, say) the next one waits this long, doubling up
  // to the maximum while accepting keeps failing.
  std::chrono::milliseconds acceptRetryFirst{5};
  std::chrono::milliseconds acceptRetryMax{1000};
};

class HttpServer {
 public:
  HttpServer(boost::asio::io_context& ioc, ServerOptions options);
  ~HttpServer();

  // Binds every listen address. The error text is the cause, as in
  // "listen tcp 127.0.0.1:19822: bind: address already in use".
  Result<void> listen();
  // Starts accepting; requests go to `router`, which must outlive the server.
  void serve(std::shared_ptr<const Router> router);
  unsigned short port() const { return options_.port; }
  const ServerOptions& options() const { return options_; }

 private:
  class Listener;
  boost::asio::io_context& ioc_;
  ServerOptions options_;
  std::vector<std::shared_ptr<Listener>> listeners_;
};

}  // namespace kov::net
