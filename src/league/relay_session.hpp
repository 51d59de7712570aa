#pragma once
// One relay connection, from resolving the host to the end of the read loop. It is the hub's
// RelayLink while connected: pages' messages queue on its strand and go out one write at a
// time. `Stream` is the plain or the TLS byte stream under the WebSocket.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <functional>
#include <memory>

#include "core/hub.hpp"
#include "league/relay.hpp"

namespace kov::league {

template <class Stream>
class RelaySession : public core::RelayLink, public std::enable_shared_from_this<RelaySession<Stream>> {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 8u << 20;
  static constexpr std::size_t kMaxMessageBytes = 64u << 20;

  // `onClosed` runs once, when the dial has failed or the connection has ended.
  RelaySession(boost::asio::io_context& ioc, core::Hub& hub, core::RelayClock& clock, const RelayAddress& address,
               std::chrono::milliseconds handshakeTimeout, std::function<void()> onClosed);
  void run();
  void send(core::Message message) override;  // any thread

 private:
  void on_resolve(boost::beast::error_code ec, boost::asio::ip::tcp::resolver::results_type results);
  void on_connect(boost::beast::error_code ec, boost::asio::ip::tcp::endpoint endpoint);
  void on_tls_handshake(boost::beast::error_code ec);
  void on_handshake(boost::beast::error_code ec);
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void queue(core::Message message);
  void do_write();
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void fail(boost::beast::error_code ec, std::string_view step);
  void disconnect();
  static Stream makeStream(boost::asio::io_context& ioc);

  core::Hub& hub_;
  core::RelayClock& clock_;
  const RelayAddress address_;
  std::chrono::steady_clock::time_point deadline_;
  std::function<void()> onClosed_;
  boost::beast::websocket::stream<Stream> ws_;
  boost::asio::ip::tcp::resolver resolver_;  // on the stream's strand
  boost::beast::flat_buffer buffer_;
  std::deque<core::Message> queue_;
  core::Message inFlight_;
  std::size_t queuedBytes_ = 0;
  bool connected_ = false;
};

using PlainRelaySession = RelaySession<boost::beast::tcp_stream>;
using TlsRelaySession = RelaySession<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

// The TLS context every wss connection shares: the system's trust store, peer verification.
boost::asio::ssl::context& relayTlsContext();

}  // namespace kov::league
