#pragma once
// One page's WebSocket connection to the hub: the handshake (with the same-origin check), then
// the frames both ways on the bare socket: a read loop that routes every message and answers
// pings and the page's close, and an outgoing queue. A write goes straight to the socket, with
// everything waiting behind it; only what the socket cannot take at once waits for an
// asynchronous write. Past kMaxQueuedBytes waiting behind the write in flight the page is taken
// to have stopped reading and is closed. A page's message may be at most kMaxMessageBytes
// (hub.hpp); a larger one is refused, logged, and its sender closed. The bound holds several
// messages of the largest size, so a page that keeps reading is never closed because one large
// message passed through.
//
// The upgrade request's `skip` parameter names the message types the page does not want
// (`/ws?skip=hud_telemetry`); see Hub::join.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "core/hub.hpp"
#include "net/outgoing_queue.hpp"
#include "net/router.hpp"
#include "net/ws_frames.hpp"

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
  void queue(Message message, net::ws::Opcode op = net::ws::Opcode::Text);
  void flush();
  void on_write(std::size_t items, boost::beast::error_code ec, std::size_t bytes);
  // Leaves the hub and sends a close frame with `payload` (a code, or nothing), then ends the
  // connection.
  void closeWith(std::string payload);
  void close();

  std::optional<boost::beast::websocket::stream<boost::beast::tcp_stream>> handshake_;
  boost::asio::ip::tcp::socket socket_;
  std::vector<char> readBuffer_;
  net::ws::FrameReader reader_{kMaxMessageBytes};
  std::vector<net::ws::FrameReader::Frame> frames_;
  Hub& hub_;
  const SkipMask skip_;
  net::OutgoingQueue queue_{kMaxQueuedBytes, net::OutgoingQueue::Overflow::CloseConnection};
  // The frames of the write in flight: their heads, the buffers of heads and payloads, and while
  // an asynchronous write runs, the messages it reads from (kept even if the queue is cleared).
  std::vector<net::ws::FrameHead> heads_;
  std::vector<boost::asio::const_buffer> buffers_;
  std::vector<Message> inFlight_;
  bool writing_ = false;  // an asynchronous write is in flight
  bool joined_ = false;
  bool closing_ = false;  // a close frame is queued: nothing more is sent or read
  bool closed_ = false;
};

// The `/ws` route of the local server: refuses a foreign origin with 403, answers a plain
// request with 400, and starts a WsSession for every accepted handshake.
net::UpgradeRoute wsUpgradeRoute(Hub& hub);
net::Handler wsPlainHandler();

}  // namespace kov::core
