/*
 * Keeps the state of one relay connection for the transport that drives it: whether it is open,
 * what waits to be written and whether its end has been reported. A transport calls either
 * dialFailed, or opened and later ended; both ways finish in closed. While the link is open,
 * enqueue and written between them keep one write in flight.
 */
#include "league/relay_session.hpp"

#include <utility>

#include "base/clock.hpp"
#include "base/log.hpp"

namespace kov::league {

RelaySession::RelaySession(core::Hub& hub, core::RelayClock& clock, const RelayAddress& address,
                           std::function<void()> onClosed)
    : hub_(hub), clock_(clock), address_(address), onClosed_(std::move(onClosed)) {}

// The hub is not touched, because this session never became its link.
void RelaySession::dialFailed(std::string_view error) {
  log::line("relay: connect failed: " + std::string(error) + " (retry in 5s)");
  closed();
}

void RelaySession::opened(std::shared_ptr<core::RelayLink> self) {
  connected_ = true;
  log::line("relay: connected to " + address_.url());
  hub_.setRelay(std::move(self));
}

void RelaySession::received(std::string text) {
  applyRelayMessage(hub_, clock_, core::makeMessage(std::move(text)), clock::unixNanos());
}

void RelaySession::refused() {
  log::line("relay: message over " + std::to_string(core::kMaxMessageBytes) + " bytes refused");
}

bool RelaySession::enqueue(core::Message message) {
  // A page's message that comes before opened or after ended is dropped without a log line.
  if (!connected_) return false;
  // Read before the push, which moves the message away.
  const std::size_t size = message->size();
  switch (queue_.push({std::move(message)})) {
    case net::OutgoingQueue::Push::Write: return true;
    case net::OutgoingQueue::Push::Queued: return false;
    default:
      if (std::exchange(dropping_, true)) return false;  // one line for each stall
      log::line("relay: message of " + std::to_string(size) + " bytes dropped: the relay is not reading");
      return false;
  }
}

bool RelaySession::written(bool ok) {
  const bool more = queue_.pop();
  // After a failed write the read loop notices the broken connection on its own; what is
  // queued is lost.
  if (!ok) {
    queue_.clear();
    return false;
  }
  // A completed write ends the stall, so the next drop is logged again.
  dropping_ = false;
  return connected_ && more;
}

void RelaySession::ended() {
  connected_ = false;
  // The hub lets go of this link before closed tells the owner, who then arranges the next dial.
  hub_.clearRelay(this);
  queue_.clear();
  log::line("relay: disconnected");
  closed();
}

void RelaySession::silent(std::chrono::milliseconds silence) {
  // Whole seconds, cut off: 2500 ms is logged as 2 s.
  log::line("relay: no answer for " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(silence).count()) +
            " s: reconnecting");
}

void RelaySession::closed() {
  // Emptying the callback first makes it run at most once and releases what it captured.
  if (auto done = std::exchange(onClosed_, nullptr)) done();
}

}  // namespace kov::league
