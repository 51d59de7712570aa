/*
 * Keeps the message in flight at the front of the deque and accounts only for those behind it. A
 * message sent straight to writing never enters `waitingCost_`; a queued one leaves it when pop()
 * makes it the front.
 */
#include "net/outgoing_queue.hpp"

namespace kov::net {

OutgoingQueue::Push OutgoingQueue::push(Item item) {
  const std::size_t itemCost = cost(item);
  if (itemCost > bound_) return Push::Refused;
  if (!writing_) {
    writing_ = true;
    items_.push_back(std::move(item));
    return Push::Write;
  }
  if (waitingCost_ + itemCost > bound_ || waitingItems() >= maxItems_) {
    if (policy_ == Overflow::DropMessage) return Push::Dropped;
    clear();
    return Push::Close;
  }
  waitingCost_ += itemCost;
  items_.push_back(std::move(item));
  return Push::Queued;
}

bool OutgoingQueue::pop() {
  if (!writing_) return false;
  items_.pop_front();
  writing_ = !items_.empty();
  if (writing_) waitingCost_ -= cost(items_.front());
  return writing_;
}

void OutgoingQueue::clear() {
  if (items_.empty()) return;
  // The front stays because the write in flight still reads its text.
  items_.erase(writing_ ? items_.begin() + 1 : items_.begin(), items_.end());
  waitingCost_ = 0;
}

}  // namespace kov::net
