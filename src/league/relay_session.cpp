#include "league/relay_session.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <utility>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "net/tls.hpp"

namespace kov::league {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

template <class Stream>
Stream RelaySession<Stream>::makeStream(asio::io_context& ioc) {
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>)
    return Stream(asio::make_strand(ioc));
  else
    return Stream(asio::make_strand(ioc), net::clientTlsContext());
}

template <class Stream>
RelaySession<Stream>::RelaySession(asio::io_context& ioc, core::Hub& hub, core::RelayClock& clock,
                                   const RelayAddress& address, std::chrono::milliseconds handshakeTimeout,
                                   std::function<void()> onClosed)
    : hub_(hub),
      clock_(clock),
      address_(address),
      deadline_(std::chrono::steady_clock::now() + handshakeTimeout),
      onClosed_(std::move(onClosed)),
      ws_(makeStream(ioc)) {}

template <class Stream>
void RelaySession<Stream>::run() {
  net::asyncResolve(ws_.get_executor(), address_.host, address_.port, deadline_,
                    beast::bind_front_handler(&RelaySession::on_resolve, this->shared_from_this()));
}

template <class Stream>
void RelaySession<Stream>::on_resolve(beast::error_code ec, net::Endpoints endpoints) {
  if (ec) return fail(ec, "lookup " + address_.host);
  beast::get_lowest_layer(ws_).expires_at(deadline_);
  beast::get_lowest_layer(ws_).async_connect(endpoints,
                                             beast::bind_front_handler(&RelaySession::on_connect, this->shared_from_this()));
}

template <class Stream>
void RelaySession<Stream>::on_connect(beast::error_code ec, tcp::endpoint) {
  if (ec) return fail(ec, "dial tcp " + net::joinHostPort(address_.host, address_.port));
  if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
    on_tls_handshake({});
  } else {
    auto& tls = ws_.next_layer();
    // A server name is sent for names only; an address literal is checked against the certificate.
    beast::error_code literal;
    asio::ip::make_address(address_.host, literal);
    if (literal && !SSL_set_tlsext_host_name(tls.native_handle(), address_.host.c_str()))
      return fail(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()), "tls");
    tls.set_verify_callback(asio::ssl::host_name_verification(address_.host));
    tls.async_handshake(asio::ssl::stream_base::client,
                        beast::bind_front_handler(&RelaySession::on_tls_handshake, this->shared_from_this()));
  }
}

template <class Stream>
void RelaySession<Stream>::on_tls_handshake(beast::error_code ec) {
  if (ec) return fail(ec, "tls handshake");
  ws_.async_handshake(address_.hostHeader, address_.target,
                      beast::bind_front_handler(&RelaySession::on_handshake, this->shared_from_this()));
}

template <class Stream>
void RelaySession<Stream>::on_handshake(beast::error_code ec) {
  if (ec) return fail(ec, "websocket handshake");
  // From here on: no read time-out; pings are answered by the stream itself. Only a closing
  // handshake (after a refused message) is bounded, so a relay that never answers our close
  // cannot hold the link.
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout{kClosingTimeout, websocket::stream_base::none(), false});
  ws_.read_message_max(core::kMaxMessageBytes);
  ws_.text(true);
  connected_ = true;
  log::line("relay: connected to " + address_.url());
  hub_.setRelay(this->shared_from_this());
  do_read();
}

template <class Stream>
void RelaySession<Stream>::do_read() {
  ws_.async_read(buffer_, beast::bind_front_handler(&RelaySession::on_read, this->shared_from_this()));
}

template <class Stream>
void RelaySession<Stream>::on_read(beast::error_code ec, std::size_t) {
  if (ec == websocket::error::message_too_big)
    log::line("relay: message over " + std::to_string(core::kMaxMessageBytes) + " bytes refused");
  if (ec) return disconnect();
  core::Message message = core::makeMessage(beast::buffers_to_string(buffer_.data()));
  buffer_.consume(buffer_.size());
  applyRelayMessage(hub_, clock_, std::move(message), clock::unixNanos());
  do_read();
}

template <class Stream>
void RelaySession<Stream>::send(core::Message message) {
  asio::post(ws_.get_executor(),
             [self = this->shared_from_this(), m = std::move(message)]() mutable { self->queue(std::move(m)); });
}

template <class Stream>
void RelaySession<Stream>::queue(core::Message message) {
  if (!connected_) return;
  const std::size_t size = message->size();
  switch (queue_.push({std::move(message)})) {
    case net::OutgoingQueue::Push::Write: return do_write();
    case net::OutgoingQueue::Push::Queued: return;
    default:
      if (std::exchange(dropping_, true)) return;  // one line for each stall
      log::line("relay: message of " + std::to_string(size) + " bytes dropped: the relay is not reading");
  }
}

template <class Stream>
void RelaySession<Stream>::do_write() {
  ws_.async_write(asio::buffer(*queue_.front().text),
                  beast::bind_front_handler(&RelaySession::on_write, this->shared_from_this()));
}

template <class Stream>
void RelaySession<Stream>::on_write(beast::error_code ec, std::size_t) {
  const bool more = queue_.pop();
  // After a failed write the read loop notices the broken connection on its own; what is
  // queued is lost.
  if (ec) return queue_.clear();
  dropping_ = false;
  if (connected_ && more) do_write();
}

template <class Stream>
void RelaySession<Stream>::fail(beast::error_code ec, std::string_view step) {
  std::string cause = ec == beast::error::timeout ? "i/o timeout" : text::lowerFirst(ec.message());
  log::line("relay: connect failed: " + std::string(step) + ": " + cause + " (retry in 5s)");
  if (auto done = std::exchange(onClosed_, nullptr)) done();
}

template <class Stream>
void RelaySession<Stream>::disconnect() {
  connected_ = false;
  hub_.clearRelay(this);
  queue_.clear();
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).close();
  log::line("relay: disconnected");
  if (auto done = std::exchange(onClosed_, nullptr)) done();
}

template class RelaySession<beast::tcp_stream>;
template class RelaySession<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace kov::league
