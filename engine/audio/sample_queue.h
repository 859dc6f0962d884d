#pragma once
// A FIFO of f32 samples on one growable ring: steady-state pushes and pops
// allocate nothing once the ring has reached its working size.
#include <cstddef>
#include <span>
#include <vector>

namespace tovra::audio {

class SampleQueue {
 public:
  explicit SampleQueue(std::size_t capacity) : ring_(capacity == 0 ? 1 : capacity) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void push(std::span<const float> samples);
  void push_zeros(std::size_t n);
  // Moves the oldest out.size() samples into `out`; out.size() <= size().
  void pop(std::span<float> out);

 private:
  void reserve_for(std::size_t extra);

  std::vector<float> ring_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tovra::audio
