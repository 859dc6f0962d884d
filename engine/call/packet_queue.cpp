/*
 * Passes packets in order from pushing threads to one awaiting task. State changes under the mutex
 * and the wake-up follows after it is released; the receiver rechecks the state after each
 * wake-up.
 */
#include "engine/call/packet_queue.h"

namespace tovra::call {

bool PacketQueue::push(Packet packet) {
  {
    std::lock_guard l(mutex_);
    if (receiver_gone_ || closed_) return false;
    items_.push_back(std::move(packet));
  }
  wake();
  return true;
}

void PacketQueue::close() {
  {
    std::lock_guard l(mutex_);
    closed_ = true;
  }
  wake();
}

void PacketQueue::drop_receiver() {
  std::lock_guard l(mutex_);
  receiver_gone_ = true;
  // Frees what was queued; with the flag set, push adds nothing more.
  items_.clear();
}

void PacketQueue::wake() { wake_.notify(); }

std::size_t PacketQueue::size() const {
  std::lock_guard l(mutex_);
  return items_.size();
}

asio::awaitable<std::optional<PacketQueue::Packet>> PacketQueue::pop() {
  for (;;) {
    {
      std::lock_guard l(mutex_);
      if (!items_.empty()) {
        Packet p = std::move(items_.front());
        items_.pop_front();
        co_return p;
      }
      // Tested only when the queue is empty, so packets pushed before the close are still
      // delivered.
      if (closed_) co_return std::nullopt;
    }
    if (!co_await wake_.wait()) co_return std::nullopt;  // cancelled
  }
}

}  // namespace tovra::call
