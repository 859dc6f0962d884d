// The per-endpoint expiry heap against a plain model: random arms, re-arms
// (earlier and later), removals and pops.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "quic/timer_heap.h"

namespace tovra::quic::detail {
namespace {

struct Item {
  std::size_t timer_slot = TimerHeap<Item>::NOT_QUEUED;
  int id = 0;
};

TEST(TimerHeap, PopsInExpiryOrderThroughRearmsAndRemovals) {
  std::mt19937 rng(7);
  std::vector<Item> items(200);
  for (int i = 0; i < 200; ++i) items[static_cast<std::size_t>(i)].id = i;
  std::map<int, std::uint64_t> model;  // armed items and their expiry
  TimerHeap<Item> heap;
  std::uint64_t now = 0;
  for (int step = 0; step < 20000; ++step) {
    Item& it = items[rng() % items.size()];
    switch (rng() % 4) {
      case 0:
      case 1: {  // arm or re-arm, earlier or later
        const std::uint64_t at = now + rng() % 1000;
        heap.set(it, at);
        model[it.id] = at;
        break;
      }
      case 2:
        heap.remove(it);
        model.erase(it.id);
        break;
      case 3: {
        now += rng() % 50;
        while (Item* due = heap.pop_due(now)) {
          ASSERT_TRUE(model.count(due->id));
          const std::uint64_t at = model[due->id];
          EXPECT_LE(at, now);
          // Nothing still queued is due earlier than what was popped.
          for (const auto& [id, other] : model) {
            if (id != due->id) { EXPECT_GE(other, at); }
          }
          EXPECT_EQ(due->timer_slot, TimerHeap<Item>::NOT_QUEUED);
          model.erase(due->id);
        }
        break;
      }
    }
    ASSERT_EQ(heap.size(), model.size());
    std::uint64_t earliest = TimerHeap<Item>::NEVER;
    for (const auto& [id, at] : model) earliest = std::min(earliest, at);
    ASSERT_EQ(heap.earliest(), earliest);
  }
}

TEST(TimerHeap, NeverTakesAnItemOut) {
  TimerHeap<Item> heap;
  Item a, b;
  heap.set(a, 10);
  heap.set(b, 20);
  heap.set(a, TimerHeap<Item>::NEVER);
  EXPECT_EQ(a.timer_slot, TimerHeap<Item>::NOT_QUEUED);
  EXPECT_EQ(heap.earliest(), 20u);
  EXPECT_EQ(heap.pop_due(15), nullptr);
  EXPECT_EQ(heap.pop_due(20), &b);
  EXPECT_TRUE(heap.empty());
}

}  // namespace
}  // namespace tovra::quic::detail
