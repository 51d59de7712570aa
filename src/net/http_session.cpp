#include "net/http_session.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "net/guards.hpp"

namespace kov::net {

void withoutBody(Response& res) {
  // The headers a GET would carry, Content-Length included, and no body. Answers that never
  // have a body (1xx, 204, 304) get no length either.
  const unsigned code = res.result_int();
  const bool bodiless = code < 200 || code == 204 || code == 304;
  if (!bodiless && res.find(http::field::content_length) == res.end() && !res.chunked())
    res.content_length(res.body().size());
  res.body().clear();
}

HttpSession::HttpSession(boost::asio::ip::tcp::socket&& socket, std::shared_ptr<const Router> router,
                         const ServerOptions& options)
    : stream_(std::move(socket)), router_(std::move(router)), options_(options) {}

void HttpSession::run() {
  boost::asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->do_read(); });
}

void HttpSession::do_idle() {
  // Between requests: wait for the first byte of the next one, for the idle time at most.
  if (buffer_.size() > 0) return do_read();
  stream_.expires_after(options_.idleTimeout);
  stream_.async_read_some(buffer_.prepare(kFirstRead), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    if (ec) return self->do_close();
    self->buffer_.commit(n);
    self->do_read();
  });
}

void HttpSession::do_read() {
  parser_.emplace();
  parser_->header_limit(options_.headerLimit);
  parser_->body_limit(boost::none);  // the route's own limit is set once the head names the route
  // The whole request, from the connection's start or its first byte, within the time-out.
  stream_.expires_after(options_.requestTimeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&HttpSession::on_header, shared_from_this()));
}

void HttpSession::on_header(beast::error_code ec, std::size_t bytes) {
  if (ec) return on_read(ec, bytes);
  if (!limitBody(*parser_, *router_, options_)) return on_read(http::error::body_limit, 0);
  http::async_read(stream_, buffer_, *parser_,
                   beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t) {
  stream_.expires_never();  // a route may take its time; the answer's write gets its own
  if (ec == http::error::end_of_stream || ec == boost::asio::error::eof ||
      ec == boost::asio::error::connection_reset || ec == boost::asio::error::operation_aborted ||
      ec == beast::error::timeout)
    return do_close();
  if (ec) {
    // Malformed input still gets an answer; the connection then closes.
    Request bare;
    bare.version(11);
    bare.keep_alive(false);
    http::status status = http::status::bad_request;
    if (ec == http::error::header_limit) status = http::status::request_header_fields_too_large;
    if (ec == http::error::body_limit) status = http::status::payload_too_large;
    Response res = textResponse(bare, status, std::string(http::obsolete_reason(status)));
    res.keep_alive(false);
    return do_write(std::move(res));
  }
  route(parser_->release());
}

bool limitBody(http::request_parser<http::string_body>& parser, const Router& router, const ServerOptions& options) {
  const std::uint64_t limit = router.bodyLimit(targetPath(parser.get().target())).value_or(options.bodyLimit);
  if (boost::optional<std::uint64_t> length = parser.content_length(); length && *length > limit) return false;
  parser.body_limit(limit);  // a chunked body is held to it as it arrives
  return true;
}

std::optional<Response> screenRequest(const Request& req, const ServerOptions& options) {
  if (duplicatedHostOrOrigin(req)) {
    Response res = textResponse(req, http::status::bad_request, "duplicate Host or Origin header");
    res.keep_alive(false);
    return res;
  }
  if (!hostAllowed(req[http::field::host], options.port, options.allInterfaces))
    return textResponse(req, http::status::forbidden, "forbidden host");
  return std::nullopt;
}

void HttpSession::route(Request req) {
  headRequest_ = req.method() == http::verb::head;
  if (std::optional<Response> refusal = screenRequest(req, options_)) return do_write(std::move(*refusal));

  std::string path = targetPath(req.target());
  if (beast::websocket::is_upgrade(req)) {
    if (const UpgradeRoute* up = router_->findUpgrade(path)) {
      if (up->check) {
        if (std::optional<Response> refusal = up->check(req)) {
          refusal->keep_alive(false);
          return do_write(std::move(*refusal));
        }
      }
      // The connection now belongs to the WebSocket route; this session ends here.
      return up->accept(std::move(stream_), std::move(req));
    }
  }
  const Handler* handler = router_->find(path);
  if (handler == nullptr) return do_write(textResponse(req, http::status::not_found, "404 page not found"));
  auto self = shared_from_this();
  (*handler)(req, [self](Response res) {
    boost::asio::post(self->stream_.get_executor(),
                      [self, res = std::move(res)]() mutable { self->do_write(std::move(res)); });
  });
}

void HttpSession::do_write(Response res) {
  bool keep_alive = res.keep_alive();
  if (headRequest_) withoutBody(res);
  stream_.expires_after(options_.requestTimeout);
  pending_ = std::make_shared<Response>(std::move(res));
  http::async_write(stream_, *pending_,
                    beast::bind_front_handler(&HttpSession::on_write, shared_from_this(), keep_alive));
}

void HttpSession::on_write(bool keep_alive, beast::error_code ec, std::size_t) {
  pending_.reset();
  if (ec) return do_close();
  if (!keep_alive) return do_close();
  headRequest_ = false;
  do_idle();
}

void HttpSession::do_close() {
  beast::error_code ec;
  stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
}

}  // namespace kov::net
