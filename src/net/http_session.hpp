#pragma once
// One HTTP connection: read a request, check its Host, route it, write the reply, repeat while
// the client keeps the connection alive. A WebSocket handshake on an upgrade route hands the
// connection over to that route.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>

#include "net/http_server.hpp"

namespace kov::net {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<const Router> router,
              const ServerOptions& options);
  void run();

 private:
  void do_read();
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
};

}  // namespace kov::net
