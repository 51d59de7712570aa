#include "core/ws_session.hpp"

#include <boost/asio/dispatch.hpp>
#include <cstdlib>

#include "base/log.hpp"
#include "net/guards.hpp"
#include "net/http_types.hpp"
#include "net/network_thread.hpp"

namespace kov::core {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

PageOptions PageOptions::fromEnvironment() {
  PageOptions options;
  if (const char* value = std::getenv(kIdleTimeoutVariable)) {
    char* end = nullptr;
    const long long ms = std::strtoll(value, &end, 10);
    if (end != value && *end == '\0' && ms > 0) options.idleTimeout = std::chrono::milliseconds(ms);
  }
  return options;
}

bool PageSlots::take() {
  std::size_t open = open_.load();
  while (open < max_)
    if (open_.compare_exchange_weak(open, open + 1)) return true;
  if (!refusing_.exchange(true))
    log::line("local ws: page refused: " + std::to_string(max_) + " " + what_ + " connected already");
  return false;
}

void PageSlots::give() {
  open_.fetch_sub(1);
  refusing_ = false;  // the next refusal starts a new run, with its own line
}

WsSession::WsSession(beast::tcp_stream&& stream, Hub& hub, SkipMask skip, PageKind kind, std::shared_ptr<PageSlots> slots,
                     std::chrono::milliseconds idleTimeout)
    : ws_(stream.release_socket()), hub_(hub), skip_(skip), kind_(kind), slots_(std::move(slots)), idleTimeout_(idleTimeout) {}

WsSession::~WsSession() { slots_->give(); }

void WsSession::run(net::Request req) {
  beast::get_lowest_layer(ws_).expires_never();
  ws_.read_message_max(kMaxMessageBytes);
  // The handshake (and later the closing handshake) within 30 s; once open, a ping at half the
  // idle time-out and the page dropped at its end if it has sent nothing since.
  ws_.set_option(websocket::stream_base::timeout{std::chrono::seconds(30), idleTimeout_, true});
  boost::asio::dispatch(ws_.get_executor(), [self = shared_from_this(), req = std::move(req)]() mutable {
    self->ws_.async_accept(req, beast::bind_front_handler(&WsSession::on_accept, self));
  });
}

void WsSession::on_accept(beast::error_code ec) {
  if (ec) {
    log::line("ws upgrade: " + ec.message());
    return;
  }
  ws_.next_layer().startFrames();
  ws_.text(true);
  // A message goes out as one frame: split into 4 KiB frames, a `state` of a full grid cost a
  // system call per frame and page.
  ws_.auto_fragment(false);
  joined_ = true;
  std::size_t count = hub_.join(shared_from_this(), skip_, kind_);
  log::line("local ws: client connected (" + std::to_string(count) + " total)");
  do_read();
}

void WsSession::do_read() {
  ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
}

void WsSession::on_read(beast::error_code ec, std::size_t) {
  // A refused message or frame has already been answered by the stream with its close code
  // (1009, 1002, 1007), after the write in flight, and what the page still sent was drained.
  if (ec == websocket::error::message_too_big)
    log::line("local ws: message over " + std::to_string(kMaxMessageBytes) + " bytes refused; page closed");
  if (ec) return close();
  std::string message = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  hub_.onPageMessage(std::move(message));
  do_read();
}

void WsSession::send(Message message) {
  // On the network thread (a tick of the poll loop, the relay) the message is queued and its
  // write started right here, without another pass of the loop; a tick runs outside the
  // io_context's handlers, where dispatch would post.
  if (net::NetworkThread::current()) return queue(std::move(message));
  boost::asio::dispatch(ws_.get_executor(),
                        [self = shared_from_this(), m = std::move(message)]() mutable { self->queue(std::move(m)); });
}

void WsSession::queue(Message message) {
  if (closed_) return;
  const std::size_t size = message->size();
  switch (queue_.push({std::move(message)})) {
    case net::OutgoingQueue::Push::Write: return do_write();
    case net::OutgoingQueue::Push::Close: return close();  // the page stopped reading
    case net::OutgoingQueue::Push::Refused:
      return log::line("local ws: message of " + std::to_string(size) + " bytes not sent: over a page's queue");
    default: return;
  }
}

void WsSession::do_write() {
  ws_.async_write(boost::asio::buffer(*queue_.front().text),
                  beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
}

void WsSession::on_write(beast::error_code ec, std::size_t) {
  const bool more = queue_.pop();
  if (ec) return close();
  if (!closed_ && more) do_write();
}

void WsSession::close() {
  if (closed_) return;
  closed_ = true;
  if (joined_) {
    joined_ = false;
    hub_.leave(this);
  }
  queue_.clear();
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

net::UpgradeRoute wsUpgradeRoute(Hub& hub, PageOptions options) {
  auto pages = std::make_shared<PageSlots>(options.maxPages, "pages");
  // Anything that can reach the port can leave the Origin out: with "listen": "all", anyone on
  // the network. Such clients get places of their own, never the pages'.
  auto withoutOrigin = std::make_shared<PageSlots>(options.maxWithoutOrigin, "clients without an origin");
  auto slotsFor = [pages, withoutOrigin](const net::Request& req) {
    return req.find(net::http::field::origin) != req.end() ? pages : withoutOrigin;
  };
  net::UpgradeRoute route;
  // The check takes the session's slot last, once nothing else refuses, and the accept that
  // always follows a passed check hands it to the session.
  route.check = [slotsFor](const net::Request& req) -> std::optional<net::Response> {
    auto origin = req.find(net::http::field::origin);
    if (origin != req.end() && !net::sameOrigin(origin->value(), req[net::http::field::host])) {
      log::line("ws upgrade: websocket: request origin not allowed");
      return net::textResponse(req, net::http::status::forbidden, "Forbidden");
    }
    if (!slotsFor(req)->take()) return net::textResponse(req, net::http::status::service_unavailable, "Service Unavailable");
    return std::nullopt;
  };
  route.accept = [&hub, slotsFor, idle = options.idleTimeout](beast::tcp_stream stream, net::Request req) {
    const SkipMask skip = skipMask(net::queryParam(req.target(), "skip"));
    const PageKind kind = pageKind(net::queryParam(req.target(), "page"));
    std::make_shared<WsSession>(std::move(stream), hub, skip, kind, slotsFor(req), idle)->run(std::move(req));
  };
  return route;
}

net::Handler wsPlainHandler() {
  return [](const net::Request& req, net::Reply reply) {
    log::line("ws upgrade: websocket: the client is not using the websocket protocol");
    reply(net::textResponse(req, net::http::status::bad_request, "Bad Request"));
  };
}

}  // namespace kov::core
