#pragma once
// Internal: datagrams that reached a shard other than their connection's,
// on their way to the owner. Any number of shards push; the owner alone
// takes everything at once. Lock-free: a push is one compare-and-swap on the
// head of a list; the taker swaps the whole list out.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "quic/udp_socket.h"

namespace tovra::quic::detail {

struct StrayDatagram {
  std::vector<std::uint8_t> bytes;
  udp::RecvMeta meta;
  StrayDatagram* next = nullptr;
};

class StrayQueue {
 public:
  StrayQueue() = default;
  StrayQueue(const StrayQueue&) = delete;
  StrayQueue& operator=(const StrayQueue&) = delete;
  ~StrayQueue() { (void)take_all(); }

  // Adds one datagram. True when the queue was empty before: the caller then
  // wakes the owner (once per batch, not once per datagram). Thread: any.
  bool push(std::unique_ptr<StrayDatagram> d) {
    StrayDatagram* node = d.release();
    StrayDatagram* head = head_.load(std::memory_order_relaxed);
    do {
      node->next = head;
    } while (!head_.compare_exchange_weak(head, node, std::memory_order_release, std::memory_order_relaxed));
    return head == nullptr;
  }

  // Everything queued, oldest first. Thread: the owner.
  std::vector<std::unique_ptr<StrayDatagram>> take_all() {
    StrayDatagram* list = head_.exchange(nullptr, std::memory_order_acquire);
    std::vector<std::unique_ptr<StrayDatagram>> out;
    for (; list; list = list->next) out.emplace_back(list);
    std::vector<std::unique_ptr<StrayDatagram>> ordered(std::make_move_iterator(out.rbegin()),
                                                        std::make_move_iterator(out.rend()));
    return ordered;
  }

 private:
  std::atomic<StrayDatagram*> head_{nullptr};
};

}  // namespace tovra::quic::detail
