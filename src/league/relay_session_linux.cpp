// The relay connection on Linux: a Beast WebSocket over a TCP stream, or over OpenSSL for wss,
// every step on the connection's strand.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <utility>

#include "base/text.hpp"
#include "league/relay_session.hpp"
#include "net/resolve.hpp"
#include "net/tls.hpp"

namespace kov::league {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// `Stream` is the plain or the TLS byte stream under the WebSocket.
template <class Stream>
class BeastRelaySession : public RelaySession, public std::enable_shared_from_this<BeastRelaySession<Stream>> {
 public:
  BeastRelaySession(asio::io_context& ioc, core::Hub& hub, core::RelayClock& clock, const RelayAddress& address,
                    const RelayTimings& timings, std::function<void()> onClosed)
      : RelaySession(hub, clock, address, std::move(onClosed)),
        deadline_(std::chrono::steady_clock::now() + timings.handshake),
        ping_(timings.ping),
        silence_(timings.silence),
        ws_(makeStream(ioc)),
        pingTimer_(ws_.get_executor()) {}

  void run() {
    net::asyncResolve(ws_.get_executor(), address().host, address().port, deadline_,
                      beast::bind_front_handler(&BeastRelaySession::on_resolve, this->shared_from_this()));
  }

  void send(core::Message message) override {  // any thread
    asio::post(ws_.get_executor(), [self = this->shared_from_this(), m = std::move(message)]() mutable {
      if (self->enqueue(std::move(m))) self->do_write();
    });
  }

 private:
  static Stream makeStream(asio::io_context& ioc) {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>)
      return Stream(asio::make_strand(ioc));
    else
      return Stream(asio::make_strand(ioc), net::clientTlsContext());
  }

  void on_resolve(beast::error_code ec, net::Endpoints endpoints) {
    if (ec) return fail(ec, "lookup " + address().host);
    beast::get_lowest_layer(ws_).expires_at(deadline_);
    beast::get_lowest_layer(ws_).async_connect(
        endpoints, beast::bind_front_handler(&BeastRelaySession::on_connect, this->shared_from_this()));
  }

  void on_connect(beast::error_code ec, tcp::endpoint) {
    if (ec) return fail(ec, "dial tcp " + net::joinHostPort(address().host, address().port));
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      on_tls_handshake({});
    } else {
      auto& tls = ws_.next_layer();
      // A server name is sent for names only; an address literal is checked against the certificate.
      beast::error_code literal;
      asio::ip::make_address(address().host, literal);
      if (literal && !SSL_set_tlsext_host_name(tls.native_handle(), address().host.c_str()))
        return fail(beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()), "tls");
      tls.set_verify_callback(asio::ssl::host_name_verification(address().host));
      tls.async_handshake(asio::ssl::stream_base::client,
                          beast::bind_front_handler(&BeastRelaySession::on_tls_handshake, this->shared_from_this()));
    }
  }

  void on_tls_handshake(beast::error_code ec) {
    if (ec) return fail(ec, "tls handshake");
    ws_.async_handshake(address().hostHeader, address().target,
                        beast::bind_front_handler(&BeastRelaySession::on_handshake, this->shared_from_this()));
  }

  void on_handshake(beast::error_code ec) {
    if (ec) return fail(ec, "websocket handshake");
    // From here on: no read time-out; pings are answered by the stream itself. Only a closing
    // handshake (after a refused message) is bounded, so a relay that never answers our close
    // cannot hold the link.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout{kClosingTimeout, websocket::stream_base::none(), false});
    ws_.read_message_max(core::kMaxMessageBytes);
    ws_.text(true);
    // Any frame the relay sends, a pong included, shows the link alive.
    ws_.control_callback([this](websocket::frame_type, beast::string_view) { heardAt_ = std::chrono::steady_clock::now(); });
    heardAt_ = std::chrono::steady_clock::now();
    opened(this->shared_from_this());
    do_read();
    do_ping_wait();
  }

  // Every `ping_`: a link silent for `silence_` is closed (the read then fails and the link is
  // dialled again); otherwise a ping goes out unless the last one is still being written.
  void do_ping_wait() {
    pingTimer_.expires_after(ping_);
    pingTimer_.async_wait(beast::bind_front_handler(&BeastRelaySession::on_ping_wait, this->shared_from_this()));
  }

  void on_ping_wait(beast::error_code ec) {
    if (ec || !connected()) return;
    if (std::chrono::steady_clock::now() - heardAt_ >= silence_) {
      silent(silence_);
      beast::error_code ignored;
      beast::get_lowest_layer(ws_).socket().close(ignored);
      return;
    }
    if (!pinging_) {
      pinging_ = true;
      ws_.async_ping({}, beast::bind_front_handler(&BeastRelaySession::on_ping, this->shared_from_this()));
    }
    do_ping_wait();
  }

  void on_ping(beast::error_code) { pinging_ = false; }

  void do_read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&BeastRelaySession::on_read, this->shared_from_this()));
  }

  void on_read(beast::error_code ec, std::size_t) {
    if (ec == websocket::error::message_too_big) refused();
    if (ec) return disconnect();
    heardAt_ = std::chrono::steady_clock::now();
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    received(std::move(text));
    do_read();
  }

  void do_write() {
    ws_.async_write(asio::buffer(*nextToWrite()),
                    beast::bind_front_handler(&BeastRelaySession::on_write, this->shared_from_this()));
  }

  void on_write(beast::error_code ec, std::size_t) {
    if (written(!ec)) do_write();
  }

  void fail(beast::error_code ec, std::string_view step) {
    dialFailed(std::string(step) + ": " + (ec == beast::error::timeout ? "i/o timeout" : text::lowerFirst(ec.message())));
  }

  void disconnect() {
    pingTimer_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
    ended();
  }

  std::chrono::steady_clock::time_point deadline_;
  const std::chrono::milliseconds ping_, silence_;
  websocket::stream<Stream> ws_;
  asio::steady_timer pingTimer_;
  std::chrono::steady_clock::time_point heardAt_;
  bool pinging_ = false;
  beast::flat_buffer buffer_;
};

}  // namespace

void dialRelay(asio::io_context& ioc, core::Hub& hub, core::RelayClock& clock, const RelayAddress& address,
               const RelayTimings& timings, std::function<void()> onClosed) {
  if (address.tls)
    std::make_shared<BeastRelaySession<beast::ssl_stream<beast::tcp_stream>>>(ioc, hub, clock, address, timings,
                                                                              std::move(onClosed))
        ->run();
  else
    std::make_shared<BeastRelaySession<beast::tcp_stream>>(ioc, hub, clock, address, timings, std::move(onClosed))
        ->run();
}

}  // namespace kov::league
