/*
 * Stores samples in a ring described by the oldest position and a count. Each copy is split in two
 * where it crosses the ring's end, and pushes make room before they compute the tail.
 */
#include "engine/audio/sample_queue.h"

#include <algorithm>
#include <cassert>

namespace tovra::audio {

void SampleQueue::reserve_for(std::size_t extra) {
  if (size_ + extra <= ring_.size()) return;
  // Doubling from 960 with 900 stored and 480 more gives 1920. The constructor's minimum of one
  // slot lets the doubling get started.
  std::size_t cap = ring_.size();
  while (cap < size_ + extra) cap *= 2;
  std::vector<float> grown(cap);
  // Unwraps the old contents so the oldest sample lands at index 0, which is why head_ is reset.
  std::size_t first = std::min(size_, ring_.size() - head_);
  std::copy_n(ring_.begin() + std::ptrdiff_t(head_), first, grown.begin());
  std::copy_n(ring_.begin(), size_ - first, grown.begin() + std::ptrdiff_t(first));
  ring_ = std::move(grown);
  head_ = 0;
}

void SampleQueue::push(std::span<const float> samples) {
  reserve_for(samples.size());
  // In a ring of 8 with head_ 6 and one sample stored, the tail is 7: pushing three writes one
  // there and two at the start.
  std::size_t tail = (head_ + size_) % ring_.size();
  std::size_t first = std::min(samples.size(), ring_.size() - tail);
  std::copy_n(samples.begin(), first, ring_.begin() + std::ptrdiff_t(tail));
  std::copy(samples.begin() + std::ptrdiff_t(first), samples.end(), ring_.begin());
  size_ += samples.size();
}

void SampleQueue::push_zeros(std::size_t n) {
  reserve_for(n);
  std::size_t tail = (head_ + size_) % ring_.size();
  std::size_t first = std::min(n, ring_.size() - tail);
  std::fill_n(ring_.begin() + std::ptrdiff_t(tail), first, 0.0f);
  std::fill_n(ring_.begin(), n - first, 0.0f);
  size_ += n;
}

void SampleQueue::pop(std::span<float> out) {
  // Checked only in builds with assertions; callers must compare with size() first, or size_ would
  // wrap below zero.
  assert(out.size() <= size_);
  std::size_t first = std::min(out.size(), ring_.size() - head_);
  std::copy_n(ring_.begin() + std::ptrdiff_t(head_), first, out.begin());
  std::copy_n(ring_.begin(), out.size() - first, out.begin() + std::ptrdiff_t(first));
  head_ = (head_ + out.size()) % ring_.size();
  size_ -= out.size();
}

}  // namespace tovra::audio
