#pragma once
// One page's WebSocket connection to the hub: the handshake (with the same-origin check), a read
// loop that routes every message, and an outgoing queue with one write in flight. Past
// kMaxQueuedBytes waiting behind that write the page is taken to have stopped reading and is
// closed. A page's message may be at most kMaxMessageBytes (hub.hpp); a larger one is refused,
// logged, and its sender closed. The bound holds several messages of the largest size, so a
// page that keeps reading is never closed because one large message passed through.
// The upgrade request's `skip` parameter names the message types the page does not want
// (`/ws?skip=hud_telemetry`); see Hub::join.
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <optional>

#include "core/hub.hpp"
#include "net/outgoing_queue.hpp"
#include "net/router.hpp"

namespace kov::core {

class WsSession : public Client, public std::enable_shared_from_this<WsSession> {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 4 * kMaxMessageBytes;

  WsSession(boost::beast::tcp_stream&& stream, Hub& hub, SkipMask skip = 0);
  void run(net::Request req);
  void send(Message message) override;  // any thread

 private:
  void on_accept(boost::beast::error_code ec);
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void queue(Message message);
  void do_write();
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void close();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  Hub& hub_;
  const SkipMask skip_;
  net::OutgoingQueue queue_{kMaxQueuedBytes, net::OutgoingQueue::Overflow::CloseConnection};
  bool joined_ = false;
  bool closed_ = false;
};

// The `/ws` route of the local server: refuses a foreign origin with 403, answers a plain
// request with 400, and starts a WsSession for every accepted handshake.
net::UpgradeRoute wsUpgradeRoute(Hub& hub);
net::Handler wsPlainHandler();

}  // namespace kov::core
