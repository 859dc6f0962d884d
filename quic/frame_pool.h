#pragma once
// Internal: reusable buffers for the frames that a frame-stream sink takes
// whole from a peer's streams (the video relay's received packets). As with
// DatagramPool, a buffer goes out as a shared pointer and is reused once
// every holder (the subscribers' streams, on any thread) let go. Buffers
// keep the room of the largest frame they carried, so a steady flow of
// frames allocates nothing; the pool keeps at most MAX_BUFFERS of them and
// MAX_KEPT_BYTES of room in all, and never keeps a buffer larger than
// MAX_KEPT_FRAME (a rare huge frame gets a one-off buffer). Strand only
// (the owning endpoint's).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tovra::quic::detail {

class FramePool {
 public:
  static constexpr std::size_t MAX_BUFFERS = 256;
  static constexpr std::size_t MAX_KEPT_FRAME = 1 << 20;
  static constexpr std::size_t MAX_KEPT_BYTES = 64 << 20;

  // A buffer of `n` bytes (their values unspecified), the caller's to fill
  // and change until it hands the buffer on.
  std::shared_ptr<std::vector<std::uint8_t>> take(std::size_t n) {
    // Buffers come free in no set order (a stalled subscriber holds its
    // frames until their deadline while the others' go at once): every one
    // is looked at, from the one after the last taken. Frames are few
    // enough that the walk costs nothing beside their bytes.
    for (std::size_t tries = 0; tries < buffers_.size(); ++tries) {
      next_ = (next_ + 1) % buffers_.size();
      auto& b = buffers_[next_];
      if (b.use_count() != 1) continue;
      // The last holder's release (on another thread) happens before this.
      std::atomic_thread_fence(std::memory_order_acquire);
      const std::size_t before = b->capacity();
      if (n > MAX_KEPT_FRAME || kept_bytes_ - before + std::max(before, n) > MAX_KEPT_BYTES) {
        // Too large to keep: this frame gets a buffer of its own.
        break;
      }
      b->resize(n);
      kept_bytes_ += b->capacity() - before;
      return b;
    }
    auto fresh = std::make_shared<std::vector<std::uint8_t>>(n);
    if (n <= MAX_KEPT_FRAME && buffers_.size() < MAX_BUFFERS && kept_bytes_ + fresh->capacity() <= MAX_KEPT_BYTES) {
      buffers_.push_back(fresh);
      kept_bytes_ += fresh->capacity();
      next_ = buffers_.size() - 1;
    }
    return fresh;
  }

  std::size_t size() const { return buffers_.size(); }
  std::size_t kept_bytes() const { return kept_bytes_; }

 private:
  std::vector<std::shared_ptr<std::vector<std::uint8_t>>> buffers_;
  std::size_t next_ = 0;
  std::size_t kept_bytes_ = 0;
};

}  // namespace tovra::quic::detail
