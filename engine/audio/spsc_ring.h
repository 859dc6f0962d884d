#pragma once
// A wait-free ring of f32 samples for one producer thread and one consumer
// thread: the device callbacks on one side, the stream's owner on the other.
// Positions only grow; each side reads the other's with acquire and
// publishes its own with release.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tovra::audio {

class SpscRing {
 public:
  explicit SpscRing(std::size_t capacity) : buffer_(std::max<std::size_t>(capacity, 1)) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const { return buffer_.size(); }
  // Samples written and not yet read (either side may ask).
  std::size_t size() const {
    return std::size_t(write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire));
  }

  // Producer: room left.
  std::size_t free_space() const { return capacity() - size(); }
  // Producer: one sample; false (dropped) when full.
  bool push(float sample) {
    auto w = write_.load(std::memory_order_relaxed);
    if (w - read_.load(std::memory_order_acquire) >= capacity()) return false;
    buffer_[std::size_t(w % capacity())] = sample;
    write_.store(w + 1, std::memory_order_release);
    return true;
  }
  // Producer: writes n samples made by make(i), i = 0 … n-1; the caller has
  // checked free_space() >= n.
  template <class Make>
  void write(std::size_t n, Make&& make) {
    auto w = write_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) buffer_[std::size_t((w + i) % capacity())] = make(i);
    write_.store(w + n, std::memory_order_release);
  }

  // Consumer: at most `max` samples in order into sink(span), in up to two
  // contiguous pieces, then frees them. Returns how many were taken.
  template <class Sink>
  std::size_t consume(std::size_t max, Sink&& sink) {
    auto r = read_.load(std::memory_order_relaxed);
    std::size_t n = std::min<std::size_t>(max, std::size_t(write_.load(std::memory_order_acquire) - r));
    std::size_t start = std::size_t(r % capacity());
    std::size_t first = std::min(n, capacity() - start);
    if (first) sink(std::span<const float>(buffer_.data() + start, first));
    if (n > first) sink(std::span<const float>(buffer_.data(), n - first));
    read_.store(r + n, std::memory_order_release);
    return n;
  }
  // Consumer: one sample into `out`; false when empty.
  bool pop(float& out) {
    auto r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return false;
    out = buffer_[std::size_t(r % capacity())];
    read_.store(r + 1, std::memory_order_release);
    return true;
  }

 private:
  std::vector<float> buffer_;
  alignas(64) std::atomic<std::uint64_t> write_{0};
  alignas(64) std::atomic<std::uint64_t> read_{0};
};

}  // namespace tovra::audio
