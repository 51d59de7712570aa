#pragma once
// One relay connection, from resolving the host to the end of the read loop. One deadline
// bounds the lookup, the connection and both handshakes. It is the hub's RelayLink while
// connected: pages' messages queue on its strand and go out one write at a time; a message
// that does not fit behind a relay that stopped reading is lost, as a failed write would lose
// it, and the connection stays (the read loop notices a broken one). A relay message may be at
// most kMaxMessageBytes (hub.hpp): a larger one is refused and logged, and the link dials again.
// `Stream` is the plain or the TLS byte stream under the WebSocket.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <memory>

#include "core/hub.hpp"
#include "league/relay.hpp"
#include "net/outgoing_queue.hpp"
#include "net/resolve.hpp"

namespace kov::league {

template <class Stream>
class RelaySession : public core::RelayLink, public std::enable_shared_from_this<RelaySession<Stream>> {
 public:
  // Any one page message fits when nothing else waits.
  static constexpr std::size_t kMaxQueuedBytes = 2 * core::kMaxMessageBytes;
  static constexpr std::chrono::seconds kClosingTimeout{10};

  // `onClosed` runs once, when the dial has failed or the connection has ended.
  RelaySession(boost::asio::io_context& ioc, core::Hub& hub, core::RelayClock& clock, const RelayAddress& address,
               std::chrono::milliseconds handshakeTimeout, std::function<void()> onClosed);
  void run();
  void send(core::Message message) override;  // any thread

 private:
  void on_resolve(boost::beast::error_code ec, net::Endpoints endpoints);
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
  boost::beast::flat_buffer buffer_;
  net::OutgoingQueue queue_{kMaxQueuedBytes, net::OutgoingQueue::Overflow::DropMessage};
  bool connected_ = false;
  bool dropping_ = false;  // a drop was logged since the last completed write
};

using PlainRelaySession = RelaySession<boost::beast::tcp_stream>;
using TlsRelaySession = RelaySession<boost::beast::ssl_stream<boost::beast::tcp_stream>>;

}  // namespace kov::league
