#pragma once
// The outgoing side of one WebSocket connection: messages wait here behind the one write in
// flight, and what waits is bounded twice. The queue does no I/O; its owner writes front() when
// push() answers Write, and calls pop() when that write completes.
//
// What a waiting message costs is its bytes plus kItemOverhead, the bookkeeping that goes with
// it whatever its size (its slot here, the shared buffer's control block, the handler that
// queued it); an empty message is not free. The bound is on that cost summed over the messages
// behind the write in flight, and at most `maxItems` messages may wait, so a peer that is sent
// many small messages is held to a bound as surely as one sent a few large ones.
//
// Overflow policy, chosen per connection:
// - CloseConnection: a peer with more than a bound waiting has stopped reading; push()
//   answers Close, everything waiting is dropped, and the owner closes the connection.
// - DropMessage: a message that does not fit is lost, as a failed write would lose it, and
//   the connection stays; push() answers Dropped.
// Under either policy one message that costs more than the whole bound is refused (Refused) and
// the connection stays: a peer that keeps reading is never closed because of one large message.
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

namespace kov::net {

class OutgoingQueue {
 public:
  // What a waiting message costs beyond its bytes.
  static constexpr std::size_t kItemOverhead = 256;

  struct Item {
    std::shared_ptr<const std::string> text;  // shared with every other connection it goes to
    bool binary = false;                      // a binary message rather than text
  };
  enum class Overflow { CloseConnection, DropMessage };
  enum class Push { Write, Queued, Close, Dropped, Refused };

  // `bound`: the most that the messages behind the write in flight may cost together;
  // `maxItems`: the most messages that may wait there.
  OutgoingQueue(std::size_t bound, std::size_t maxItems, Overflow policy)
      : bound_(bound), maxItems_(maxItems), policy_(policy) {}

  static std::size_t cost(const Item& item) { return item.text->size() + kItemOverhead; }

  Push push(Item item);
  // The message to write (the one in flight once a write has started).
  const Item& front() const { return items_.front(); }
  // The write of front() completed: true when another message is waiting to be written.
  bool pop();
  // Drops everything waiting; the message in flight, if any, stays alive until pop().
  void clear();

  bool writing() const { return writing_; }
  // What waits behind the write in flight: its cost and its number of messages.
  std::size_t waitingCost() const { return waitingCost_; }
  std::size_t waitingItems() const { return items_.size() - (writing_ ? 1 : 0); }
  std::size_t bound() const { return bound_; }

 private:
  const std::size_t bound_;
  const std::size_t maxItems_;
  const Overflow policy_;
  std::deque<Item> items_;  // front() is in flight while writing_
  std::size_t waitingCost_ = 0;
  bool writing_ = false;
};

}  // namespace kov::net
