#include "engine/call/packet_queue.h"

#include <asio/experimental/as_tuple.hpp>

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
  items_.clear();
}

void PacketQueue::wake() { (void)wake_.try_send(asio::error_code{}, 0); }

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
      if (closed_) co_return std::nullopt;
    }
    auto [ec, unused] = co_await wake_.async_receive(asio::experimental::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;  // cancelled
  }
}

}  // namespace tovra::call
