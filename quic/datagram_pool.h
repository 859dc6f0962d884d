#pragma once
// Internal: reusable buffers for received datagrams that are handed on
// (the call relay's fan-out). A buffer goes out as a shared pointer; once
// every holder (the queues of its targets, on any thread) has let go, only
// the pool holds it and the next datagram reuses it. So a relay that keeps
// up allocates nothing per datagram once its pool has grown to the number
// of datagrams in flight at once. Strand only (the owning endpoint's).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tovra::quic::detail {

class DatagramPool {
 public:
  // Room a buffer starts with: an audio datagram. Buffers grow to the
  // largest datagram they carried and keep that room, so a queue of small
  // datagrams stays small.
  static constexpr std::size_t BUFFER_BYTES = 256;
  // Buffers kept at most; beyond them a busy moment gets one-off buffers.
  static constexpr std::size_t MAX_BUFFERS = 4096;

  // A buffer holding a copy of `bytes`, the caller's to change until it
  // hands the buffer on.
  std::shared_ptr<std::vector<std::uint8_t>> take(std::span<const std::uint8_t> bytes) {
    // Buffers are freed roughly in the order they were taken: look at the
    // next few after the last one taken.
    for (std::size_t tries = 0; tries < LOOK_AHEAD && !buffers_.empty(); ++tries) {
      next_ = (next_ + 1) % buffers_.size();
      auto& b = buffers_[next_];
      if (b.use_count() != 1) continue;
      // The last holder's release (on another thread) happens before this.
      std::atomic_thread_fence(std::memory_order_acquire);
      b->assign(bytes.begin(), bytes.end());
      return b;
    }
    auto fresh = std::make_shared<std::vector<std::uint8_t>>();
    fresh->reserve(std::max(BUFFER_BYTES, bytes.size()));
    fresh->assign(bytes.begin(), bytes.end());
    if (buffers_.size() < MAX_BUFFERS) {
      buffers_.push_back(fresh);
      next_ = buffers_.size() - 1;
    }
    return fresh;
  }

  std::size_t size() const { return buffers_.size(); }

 private:
  static constexpr std::size_t LOOK_AHEAD = 4;
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> buffers_;
  std::size_t next_ = 0;
};

}  // namespace tovra::quic::detail
