#pragma once
// One HTTP connection: read a request, check its Host, route it, write the reply, repeat while
// the client keeps the connection alive. The head is read first; the body only within the
// route's limit, so a body declared longer is refused with 413 before a byte of it is read. Reading a request, writing its answer and waiting for
// the next request are each bounded in time. A HEAD request gets the headers of its GET only,
// whatever the route wrote. A WebSocket handshake on an upgrade route hands the
// connection over to that route.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

#include "net/http_server.hpp"

namespace kov::net {

// Turns the answer to a GET into the answer to a HEAD: every header, no body.
void withoutBody(Response& res);

// What a request meets before any route sees it: a refusal (two Host or Origin headers, a Host
// that is not ours) or none.
std::optional<Response> screenRequest(const Request& req, const ServerOptions& options);

// Sets the body limit of the request whose head `parser` has read: its route's own, else the
// server's. False when the head declares a longer body, which is then refused (413) unread.
bool limitBody(http::request_parser<http::string_body>& parser, const Router& router, const ServerOptions& options);

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<const Router> router,
              const ServerOptions& options);
  void run();

 private:
  void do_idle();
  void do_read();
  void on_header(beast::error_code ec, std::size_t bytes);
  void on_read(beast::error_code ec, std::size_t bytes);
  void route(Request req);
  void do_write(Response res);
  void on_write(bool keep_alive, beast::error_code ec, std::size_t bytes);
  void do_close();

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<const Router> router_;
  const ServerOptions& options_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Response> pending_;
  bool headRequest_ = false;
  static constexpr std::size_t kFirstRead = 1024;
};

}  // namespace kov::net
