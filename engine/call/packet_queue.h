#pragma once
// The unbounded queue between a video encoder's thread (the stream packet
// sink) and the track's sender task. Pushing never blocks and may happen on
// any thread; the sender task awaits the next packet on the runtime.
#include <asio.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "quic/wake.h"

namespace tovra::call {

class PacketQueue {
 public:
  using Packet = std::vector<std::uint8_t>;

  explicit PacketQueue(asio::any_io_executor executor) : wake_(std::move(executor)) {}

  // Appends a packet. False (the packet is discarded) when the receiving
  // task is gone. Thread: any; never blocks.
  bool push(Packet packet);
  // No more packets will come (the sending end is gone): the receiver ends
  // once it has taken what is queued. Thread: any.
  void close();
  // The receiving task is gone: later pushes are discarded. Thread: any.
  void drop_receiver();

  // The next packet, waiting for one; none once the queue is closed and
  // empty, or when the wait is cancelled. Thread: one receiving task.
  asio::awaitable<std::optional<Packet>> pop();

  std::size_t size() const;

 private:
  void wake();
  // Holds at most one wake-up, so a push between the receiver's check and
  // its wait is never missed.
  quic::Wake wake_;
  mutable std::mutex mutex_;  // guards the three below; taken alone
  std::deque<Packet> items_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

// The sending end held by a sink (and its copies): the last one to go closes
// the queue.
class PacketQueueSender {
 public:
  explicit PacketQueueSender(std::shared_ptr<PacketQueue> q) : queue_(std::move(q)) {}
  ~PacketQueueSender() { queue_->close(); }
  PacketQueueSender(const PacketQueueSender&) = delete;
  PacketQueueSender& operator=(const PacketQueueSender&) = delete;
  bool push(PacketQueue::Packet p) const { return queue_->push(std::move(p)); }

 private:
  std::shared_ptr<PacketQueue> queue_;
};

}  // namespace tovra::call
