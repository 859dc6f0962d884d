#pragma once
// Internal: reusable byte buffers for what a connection hands on to holders
// on other threads (a relayed datagram to its targets' queues, a video frame
// to its subscribers' streams). A buffer goes out as a shared pointer; once
// every holder has let go, only the pool holds it and a later take() reuses
// it. Buffers keep the room of the largest payload they carried, so a steady
// flow allocates nothing once the pool has grown to what is in flight at
// once. Beyond the limits a payload gets a one-off buffer. Strand only (the
// owning endpoint's).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace tovra::quic::detail {

class BufferPool {
 public:
  struct Limits {
    std::size_t max_buffers;
    // Free buffers looked for after the last one taken; 0: every buffer.
    std::size_t look_ahead = 0;
    // Room a new buffer starts with.
    std::size_t start_bytes = 0;
    // Larger payloads are never kept, and the kept room stays within this.
    std::size_t max_kept_buffer = std::numeric_limits<std::size_t>::max();
    std::size_t max_kept_bytes = std::numeric_limits<std::size_t>::max();
  };

  explicit BufferPool(Limits limits) : limits_(limits) {}

  // A buffer of `n` bytes (their values unspecified), the caller's to fill
  // and change until it hands the buffer on.
  std::shared_ptr<std::vector<std::uint8_t>> take(std::size_t n) {
    const std::size_t looks = limits_.look_ahead == 0 ? buffers_.size() : std::min(limits_.look_ahead, buffers_.size());
    for (std::size_t tries = 0; tries < looks; ++tries) {
      next_ = (next_ + 1) % buffers_.size();
      auto& b = buffers_[next_];
      if (b.use_count() != 1) continue;
      // The last holder's release (on another thread) happens before this.
      std::atomic_thread_fence(std::memory_order_acquire);
      const std::size_t before = b->capacity();
      if (n > limits_.max_kept_buffer || kept_bytes_ - before + std::max(before, n) > limits_.max_kept_bytes) break;
      b->resize(n);
      kept_bytes_ += b->capacity() - before;
      return b;
    }
    auto fresh = std::make_shared<std::vector<std::uint8_t>>();
    fresh->reserve(std::max(limits_.start_bytes, n));
    fresh->resize(n);
    if (n <= limits_.max_kept_buffer && buffers_.size() < limits_.max_buffers &&
        kept_bytes_ + fresh->capacity() <= limits_.max_kept_bytes) {
      buffers_.push_back(fresh);
      kept_bytes_ += fresh->capacity();
      next_ = buffers_.size() - 1;
    }
    return fresh;
  }

  std::size_t size() const { return buffers_.size(); }
  std::size_t kept_bytes() const { return kept_bytes_; }

 private:
  Limits limits_;
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> buffers_;
  std::size_t next_ = 0;
  std::size_t kept_bytes_ = 0;
};

// Received datagrams: freed roughly in the order they were taken, so only the
// next few are looked at; they start with an audio datagram's room.
inline constexpr BufferPool::Limits DATAGRAM_POOL{.max_buffers = 4096, .look_ahead = 4, .start_bytes = 256};
// Whole frames from a peer's streams: freed in no set order (a stalled
// subscriber holds its frames until their deadline), so every buffer is
// looked at; a rare huge frame gets a one-off buffer.
inline constexpr BufferPool::Limits FRAME_POOL{
    .max_buffers = 256, .look_ahead = 0, .start_bytes = 0, .max_kept_buffer = 1 << 20, .max_kept_bytes = 64 << 20};

}  // namespace tovra::quic::detail
