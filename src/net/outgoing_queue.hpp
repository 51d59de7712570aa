#pragma once
// The outgoing side of one WebSocket connection: messages wait here behind the one write in
// flight, and the bytes waiting are bounded. The queue does no I/O; its owner writes front()
// when push() answers Write, and calls pop() when that write completes.
//
// Overflow policy, chosen per connection:
// - CloseConnection: a peer with more than the bound waiting has stopped reading; push()
//   answers Close, everything waiting is dropped, and the owner closes the connection.
// - DropMessage: a message that does not fit is lost, as a failed write would lose it, and
//   the connection stays; push() answers Dropped.
// Under either policy one message larger than the whole bound is refused (Refused) and the
// connection stays: a peer that keeps reading is never closed because of one large message.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "net/ws_frames.hpp"

namespace kov::net {

class OutgoingQueue {
 public:
  struct Item {
    std::shared_ptr<const std::string> text;  // shared with every other connection it goes to
    ws::Opcode opcode = ws::Opcode::Text;      // what frame carries it
  };
  enum class Overflow { CloseConnection, DropMessage };
  enum class Push { Write, Queued, Close, Dropped, Refused };

  // `bound`: the most bytes that may wait behind the write in flight.
  OutgoingQueue(std::size_t bound, Overflow policy) : bound_(bound), policy_(policy) {}

  Push push(Item item);
  // The message to write (the one in flight once a write has started).
  const Item& front() const { return items_.front(); }
  // Every message here, front() first: a writer may take several at once, popping each as it
  // completes.
  std::size_t size() const { return items_.size(); }
  const Item& operator[](std::size_t i) const { return items_[i]; }
  // The write of front() completed: true when another message is waiting to be written.
  bool pop();
  // Drops everything waiting; the message in flight, if any, stays alive until pop().
  void clear();

  bool writing() const { return writing_; }
  std::size_t waitingBytes() const { return waitingBytes_; }
  std::size_t bound() const { return bound_; }

 private:
  const std::size_t bound_;
  const Overflow policy_;
  std::deque<Item> items_;  // front() is in flight while writing_
  std::size_t waitingBytes_ = 0;
  bool writing_ = false;
};

}  // namespace kov::net
