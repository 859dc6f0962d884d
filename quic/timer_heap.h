#pragma once
// Internal: the expiry times of one endpoint's connections in one binary
// min-heap. Each entry knows its place (a slot index kept in the entry's
// owner), so re-arming a connection moves it up or down in O(log n) without
// allocating, and the endpoint runs one system timer for the earliest
// expiry instead of one per connection. Strand only.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tovra::quic::detail {

// T has `std::size_t timer_slot` (NOT_QUEUED while outside the heap).
template <class T>
class TimerHeap {
 public:
  static constexpr std::size_t NOT_QUEUED = std::numeric_limits<std::size_t>::max();
  static constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();

  bool empty() const { return heap_.empty(); }
  std::size_t size() const { return heap_.size(); }
  // The earliest expiry, NEVER when empty.
  std::uint64_t earliest() const { return heap_.empty() ? NEVER : heap_.front().at; }

  // Sets `t` to expire at `at` (NEVER takes it out).
  void set(T& t, std::uint64_t at) {
    if (at == NEVER) {
      remove(t);
      return;
    }
    if (t.timer_slot == NOT_QUEUED) {
      t.timer_slot = heap_.size();
      heap_.push_back(Entry{at, &t});
      up(heap_.size() - 1);
      return;
    }
    const std::size_t i = t.timer_slot;
    const std::uint64_t before = heap_[i].at;
    heap_[i].at = at;
    if (at < before) {
      up(i);
    } else {
      down(i);
    }
  }

  void remove(T& t) {
    const std::size_t i = t.timer_slot;
    if (i == NOT_QUEUED) return;
    t.timer_slot = NOT_QUEUED;
    const std::size_t last = heap_.size() - 1;
    if (i != last) {
      heap_[i] = heap_[last];
      heap_[i].owner->timer_slot = i;
      heap_.pop_back();
      up(i);
      down(i);
    } else {
      heap_.pop_back();
    }
  }

  // Takes out the earliest entry when it is due at `now`; null otherwise.
  T* pop_due(std::uint64_t now) {
    if (heap_.empty() || heap_.front().at > now) return nullptr;
    T* t = heap_.front().owner;
    remove(*t);
    return t;
  }

 private:
  struct Entry {
    std::uint64_t at;
    T* owner;
  };

  void place(std::size_t i, Entry e) {
    heap_[i] = e;
    e.owner->timer_slot = i;
  }
  void up(std::size_t i) {
    Entry e = heap_[i];
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (heap_[parent].at <= e.at) break;
      place(i, heap_[parent]);
      i = parent;
    }
    place(i, e);
  }
  void down(std::size_t i) {
    Entry e = heap_[i];
    const std::size_t n = heap_.size();
    for (;;) {
      std::size_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && heap_[child + 1].at < heap_[child].at) ++child;
      if (heap_[child].at >= e.at) break;
      place(i, heap_[child]);
      i = child;
    }
    place(i, e);
  }

  std::vector<Entry> heap_;
};

}  // namespace tovra::quic::detail
