#include "net/outgoing_queue.hpp"

namespace kov::net {

OutgoingQueue::Push OutgoingQueue::push(Item item) {
  const std::size_t size = item.text->size();
  if (size > bound_) return Push::Refused;
  if (!writing_) {
    writing_ = true;
    items_.push_back(std::move(item));
    return Push::Write;
  }
  if (waitingBytes_ + size > bound_) {
    if (policy_ == Overflow::DropMessage) return Push::Dropped;
    clear();
    return Push::Close;
  }
  waitingBytes_ += size;
  items_.push_back(std::move(item));
  return Push::Queued;
}

bool OutgoingQueue::pop() {
  if (!writing_) return false;
  items_.pop_front();
  writing_ = !items_.empty();
  if (writing_) waitingBytes_ -= items_.front().text->size();
  return writing_;
}

void OutgoingQueue::clear() {
  if (items_.empty()) return;
  items_.erase(writing_ ? items_.begin() + 1 : items_.begin(), items_.end());
  waitingBytes_ = 0;
}

}  // namespace kov::net
