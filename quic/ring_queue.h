#pragma once
// Internal: a first-in first-out queue over one growing array. Unlike
// std::deque it keeps its storage when it empties and fills again, so a
// queue that passes a steady stream of entries allocates nothing once it
// has grown to its working size.
#include <cstddef>
#include <utility>
#include <vector>

namespace tovra::quic::detail {

template <class T>
class RingQueue {
 public:
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  T& front() { return slots_[head_]; }
  const T& front() const { return slots_[head_]; }

  void push_back(T value) {
    if (size_ == slots_.size()) grow();
    slots_[(head_ + size_) & (slots_.size() - 1)] = std::move(value);
    ++size_;
  }
  void pop_front() {
    slots_[head_] = T{};  // releases what the entry held
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
  }
  void clear() {
    while (!empty()) pop_front();
    head_ = 0;
  }
  // Takes every entry equal to `value` out, the others keeping their order.
  void remove(const T& value) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
      T& e = slots_[(head_ + i) & (slots_.size() - 1)];
      if (e == value) continue;
      if (kept != i) slots_[(head_ + kept) & (slots_.size() - 1)] = std::move(e);
      ++kept;
    }
    for (std::size_t i = kept; i < size_; ++i) slots_[(head_ + i) & (slots_.size() - 1)] = T{};
    size_ = kept;
  }

 private:
  // The room is a power of two, so a place is a mask, not a division.
  void grow() {
    std::vector<T> bigger(slots_.empty() ? 8 : slots_.size() * 2);
    for (std::size_t i = 0; i < size_; ++i) bigger[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
    slots_ = std::move(bigger);
    head_ = 0;
  }

  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace tovra::quic::detail
