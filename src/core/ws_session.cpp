#include "core/ws_session.hpp"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>

#include "base/log.hpp"
#include "net/guards.hpp"
#include "net/http_types.hpp"
#include "net/network_thread.hpp"

namespace kov::core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ws = net::ws;

namespace {
// The most messages one write takes: two buffers each (head and payload), within the 64 buffers
// a socket operation passes to the system.
constexpr std::size_t kGather = 32;
constexpr std::size_t kReadChunk = 16 * 1024;
}  // namespace

WsSession::WsSession(beast::tcp_stream&& stream, Hub& hub, SkipMask skip)
    : handshake_(std::in_place, std::move(stream)), socket_(handshake_->get_executor()), hub_(hub), skip_(skip) {}

void WsSession::run(net::Request req) {
  beast::get_lowest_layer(*handshake_).expires_never();
  handshake_->set_option(
      websocket::stream_base::timeout{std::chrono::seconds(30), websocket::stream_base::none(), false});
  asio::dispatch(socket_.get_executor(), [self = shared_from_this(), req = std::move(req)]() mutable {
    self->handshake_->async_accept(req, beast::bind_front_handler(&WsSession::on_accept, self));
  });
}

void WsSession::on_accept(beast::error_code ec) {
  if (ec) {
    log::line("ws upgrade: " + ec.message());
    return;
  }
  // From here on the frames are ours: the handshake's stream hands over its socket.
  socket_ = handshake_->next_layer().release_socket();
  handshake_.reset();
  socket_.non_blocking(true, ec);
  if (ec) return close();
  readBuffer_.resize(kReadChunk);
  joined_ = true;
  std::size_t count = hub_.join(shared_from_this(), skip_);
  log::line("local ws: client connected (" + std::to_string(count) + " total)");
  do_read();
}

void WsSession::do_read() {
  socket_.async_read_some(asio::buffer(readBuffer_), beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
}

void WsSession::on_read(beast::error_code ec, std::size_t bytes) {
  if (ec) return close();
  if (closing_) return;
  frames_.clear();
  const ws::FrameReader::Fault fault = reader_.feed({readBuffer_.data(), bytes}, frames_);
  for (ws::FrameReader::Frame& frame : frames_) {
    switch (frame.op) {
      case ws::Opcode::Text:
      case ws::Opcode::Binary: hub_.onPageMessage(std::move(frame.payload)); break;
      case ws::Opcode::Ping: queue(makeMessage(std::move(frame.payload)), ws::Opcode::Pong); break;
      case ws::Opcode::Close:  // the page's code echoed; a close without one is answered as normal
        return closeWith(frame.payload.empty() ? ws::closePayload(ws::kCloseNormal) : frame.payload.substr(0, 2));
      default: break;
    }
    if (closing_ || closed_) return;
  }
  if (fault != ws::FrameReader::Fault::None) {
    if (fault == ws::FrameReader::Fault::TooBig)
      log::line("local ws: message over " + std::to_string(kMaxMessageBytes) + " bytes refused; page closed");
    return closeWith(ws::closePayload(ws::FrameReader::closeCode(fault)));
  }
  do_read();
}

void WsSession::send(Message message) {
  // On the network thread (a tick of the poll loop, the relay) the message is queued right here,
  // without another pass of the loop; a tick runs outside the io_context's handlers, where
  // dispatch would post.
  if (net::NetworkThread::current()) return queue(std::move(message));
  asio::dispatch(socket_.get_executor(),
                 [self = shared_from_this(), m = std::move(message)]() mutable { self->queue(std::move(m)); });
}

void WsSession::queue(Message message, ws::Opcode op) {
  if (closed_ || closing_) return;
  const std::size_t size = message->size();
  switch (queue_.push({std::move(message), op})) {
    case net::OutgoingQueue::Push::Write: return flush();
    case net::OutgoingQueue::Push::Close: return close();  // the page stopped reading
    case net::OutgoingQueue::Push::Refused:
      return log::line("local ws: message of " + std::to_string(size) + " bytes not sent: over a page's queue");
    default: return;
  }
}

// Writes what waits, as much as the socket takes at once; the rest goes in an asynchronous write.
void WsSession::flush() {
  while (!writing_ && !closed_ && queue_.size() > 0) {
    const std::size_t items = std::min(queue_.size(), kGather);
    heads_.clear();
    buffers_.clear();
    std::size_t total = 0;
    for (std::size_t i = 0; i < items; ++i) {
      const net::OutgoingQueue::Item& item = queue_[i];
      heads_.push_back(ws::frameHead(item.opcode, item.text->size()));
      total += heads_.back().size + item.text->size();
    }
    // The buffers point into heads_, so they are taken once heads_ has stopped growing.
    for (std::size_t i = 0; i < items; ++i) {
      buffers_.push_back(asio::buffer(heads_[i].bytes.data(), heads_[i].size));
      buffers_.push_back(asio::buffer(*queue_[i].text));
    }
    beast::error_code ec;
    const std::size_t sent = socket_.send(buffers_, 0, ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) return close();
    if (sent < total) {
      // A closing page gets its close frame only if it takes it at once.
      if (closing_) return close();
      writing_ = true;
      for (std::size_t i = 0; i < items; ++i) inFlight_.push_back(queue_[i].text);
      beast::buffers_suffix<std::vector<asio::const_buffer>> rest(buffers_);
      rest.consume(sent);
      asio::async_write(socket_, rest, beast::bind_front_handler(&WsSession::on_write, shared_from_this(), items));
      return;
    }
    for (std::size_t i = 0; i < items; ++i) queue_.pop();
  }
  if (closing_ && !writing_) close();
}

void WsSession::on_write(std::size_t items, beast::error_code ec, std::size_t) {
  writing_ = false;
  inFlight_.clear();
  if (ec) return close();
  for (std::size_t i = 0; i < items; ++i) queue_.pop();
  flush();
}

void WsSession::closeWith(std::string payload) {
  if (closing_ || closed_) return;
  closing_ = true;
  if (joined_) {
    joined_ = false;
    hub_.leave(this);
  }
  // Behind a write still in flight the page is not reading: it is closed without the frame.
  if (writing_) return close();
  queue_.clear();
  queue_.push({makeMessage(std::move(payload)), ws::Opcode::Close});
  flush();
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
  if (handshake_) return;  // the handshake never completed; its stream goes with the session
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

net::UpgradeRoute wsUpgradeRoute(Hub& hub) {
  net::UpgradeRoute route;
  route.check = [](const net::Request& req) -> std::optional<net::Response> {
    auto origin = req.find(net::http::field::origin);
    if (origin == req.end() || net::sameOrigin(origin->value(), req[net::http::field::host])) return std::nullopt;
    log::line("ws upgrade: websocket: request origin not allowed");
    return net::textResponse(req, net::http::status::forbidden, "Forbidden");
  };
  route.accept = [&hub](beast::tcp_stream stream, net::Request req) {
    const SkipMask skip = skipMask(net::queryParam(req.target(), "skip"));
    std::make_shared<WsSession>(std::move(stream), hub, skip)->run(std::move(req));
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
