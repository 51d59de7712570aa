#pragma once
// One relay connection, from the lookup to the end of the read loop, and what every connection
// does whatever carries it. One deadline bounds the lookup, the connection and both handshakes.
// It is the hub's RelayLink while connected: pages' messages queue and go out one write at a
// time, in order; a message that does not fit behind a relay that stopped reading is lost, as
// a failed write would lose it, with one log line per stall, and the connection stays (the read
// loop notices a broken one). A relay message may be at most kMaxMessageBytes (hub.hpp): a
// larger one is refused and logged, and the link dials again.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/hub.hpp"
#include "core/relay_clock.hpp"
#include "league/relay.hpp"
#include "net/outgoing_queue.hpp"

namespace kov::league {

// Starts one connection to `address` and returns. `onClosed` runs once, on `ioc`, when the dial
// has failed or the connection has ended. The transport is the operating system's: Beast (with
// OpenSSL for wss) on Linux, WinHTTP on Windows.
void dialRelay(boost::asio::io_context& ioc, core::Hub& hub, core::RelayClock& clock, const RelayAddress& address,
               const RelayTimings& timings, std::function<void()> onClosed);

// The transports' common part. It does no I/O and takes no lock: a transport calls it from one
// thread at a time (a strand, or under its own lock).
class RelaySession : public core::RelayLink {
 public:
  // Any one page message fits when nothing else waits.
  static constexpr std::size_t kMaxQueuedBytes = 2 * core::kMaxMessageBytes;
  // Pages send the relay a few messages a minute; a thousand waiting is a relay that stopped.
  static constexpr std::size_t kMaxQueuedMessages = 1024;
  // A closing handshake (after a refused message) may take this long before the link gives up.
  static constexpr std::chrono::seconds kClosingTimeout{10};

 protected:
  RelaySession(core::Hub& hub, core::RelayClock& clock, const RelayAddress& address, std::function<void()> onClosed);

  // The dial failed: `error` names the step and the cause ("lookup league.example: i/o timeout").
  void dialFailed(std::string_view error);
  // The handshake is done: `self` (this session) becomes the hub's link.
  void opened(std::shared_ptr<core::RelayLink> self);
  void received(std::string text);
  void refused();  // a message over kMaxMessageBytes; the transport then ends the connection
  // A page's message: true when the caller is to start writing nextToWrite().
  bool enqueue(core::Message message);
  const core::Message& nextToWrite() const { return queue_.front().text; }
  // The write in flight has completed: true when nextToWrite() is to be written next.
  bool written(bool ok);
  // The connection has ended: the hub forgets the link, what waits is dropped, one log line.
  void ended();
  // The link has heard nothing for `silence`: one log line; the transport then closes it.
  void silent(std::chrono::milliseconds silence);
  bool connected() const { return connected_; }
  const RelayAddress& address() const { return address_; }

 private:
  void closed();

  core::Hub& hub_;
  core::RelayClock& clock_;
  const RelayAddress address_;
  std::function<void()> onClosed_;
  net::OutgoingQueue queue_{kMaxQueuedBytes, kMaxQueuedMessages, net::OutgoingQueue::Overflow::DropMessage};
  bool connected_ = false;
  bool dropping_ = false;  // a drop was logged since the last completed write
};

}  // namespace kov::league
