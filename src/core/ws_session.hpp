#pragma once
// One page's WebSocket connection to the hub, on Beast's WebSocket stream: the handshake (with
// the same-origin check, within 30 s), a read loop that routes every message, and an outgoing
// queue with one write in flight, each message one frame. The stream answers pings and the
// page's close (never with a code we may not send: page_stream.hpp); it holds reading while a control reply waits behind the write in flight (so a
// page that sends pings and never reads stalls its own connection, not our memory), sends its
// close frame after that write, and drains what the page still sends before it closes.
//
// Limits:
// - A page's message may be at most kMaxMessageBytes (hub.hpp); a larger one is refused at its
//   frame head, logged, and the page is closed with 1009. A frame a page may not send is closed
//   with 1002, text that is not UTF-8 with 1007; the page receives the code.
// - Behind the write in flight at most kMaxQueuedBytes (the messages' bytes plus the queue's
//   per-message overhead, outgoing_queue.hpp) and kMaxQueuedMessages may wait; past either the
//   page is taken to have stopped reading and is closed. The byte bound holds several messages
//   of the largest size, so a page that keeps reading is never closed because one large message
//   passed through.
// - At most PageOptions::maxPages connections are open at once; a further upgrade is answered
//   503, with one log line per run of refusals. Clients that send no Origin (a browser always
//   sends one) share a small cap of their own, so they never take the pages' places.
// - A page that sends nothing for half of PageOptions::idleTimeout is pinged, and one that has
//   still sent nothing (not even the pong) at the end of it is dropped: a page that vanished
//   without closing its connection goes within that time.
//
// The upgrade request's `skip` parameter names the message types the page does not want
// (`/ws?skip=hud_telemetry`), its `page` parameter what the page is (`control`, `overlay`,
// `overlay-window`), which decides the voice; see Hub::join.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "core/hub.hpp"
#include "core/page_stream.hpp"
#include "net/outgoing_queue.hpp"
#include "net/router.hpp"

namespace kov::core {

struct PageOptions {
  // The environment variable that sets idleTimeout in milliseconds. Only tests set it, to see a
  // silent page dropped in seconds rather than waiting for the default.
  static constexpr const char* kIdleTimeoutVariable = "KOV_PAGE_IDLE_TIMEOUT_MS";

  std::chrono::milliseconds idleTimeout{std::chrono::seconds(40)};
  std::size_t maxPages = 64;
  std::size_t maxWithoutOrigin = 8;

  // The defaults, with idleTimeout taken from kIdleTimeoutVariable where it holds a positive
  // whole number.
  static PageOptions fromEnvironment();
};

// The open page connections of one kind, counted against their cap.
class PageSlots {
 public:
  // `what` names the connections in the refusal's line ("pages").
  PageSlots(std::size_t max, std::string what) : max_(max), what_(std::move(what)) {}
  // Takes a slot; false (and a log line, the first time in a run of refusals) when none is free.
  bool take();
  void give();
  std::size_t open() const { return open_.load(); }

 private:
  const std::size_t max_;
  const std::string what_;
  std::atomic<std::size_t> open_{0};
  std::atomic<bool> refusing_{false};
};

class WsSession : public Client, public std::enable_shared_from_this<WsSession> {
 public:
  static constexpr std::size_t kMaxQueuedBytes = 4 * kMaxMessageBytes;
  // About half a minute of a page's messages at the poll loop's pace.
  static constexpr std::size_t kMaxQueuedMessages = 1024;

  // The session holds one of `slots` (already taken) until it ends.
  WsSession(boost::beast::tcp_stream&& stream, Hub& hub, SkipMask skip, PageKind kind,
            std::shared_ptr<PageSlots> slots, std::chrono::milliseconds idleTimeout);
  ~WsSession() override;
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

  boost::beast::websocket::stream<PageStream> ws_;
  boost::beast::flat_buffer buffer_;
  Hub& hub_;
  const SkipMask skip_;
  const PageKind kind_;
  const std::shared_ptr<PageSlots> slots_;
  const std::chrono::milliseconds idleTimeout_;
  net::OutgoingQueue queue_{kMaxQueuedBytes, kMaxQueuedMessages, net::OutgoingQueue::Overflow::CloseConnection};
  bool joined_ = false;
  bool closed_ = false;
};

// The `/ws` route of the local server: refuses a foreign origin with 403 and an upgrade past
// its kind's connection cap with 503, answers a plain request with 400, and starts a WsSession for
// every accepted handshake.
net::UpgradeRoute wsUpgradeRoute(Hub& hub, PageOptions options = {});
net::Handler wsPlainHandler();

}  // namespace kov::core
