// The array-backed FIFO against std::deque: random pushes, pops and
// removals across growth and wrap-around of its room.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>

#include "quic/ring_queue.h"

namespace tovra::quic::detail {
namespace {

std::deque<int> drain(RingQueue<int> q) {
  std::deque<int> out;
  while (!q.empty()) {
    out.push_back(q.front());
    q.pop_front();
  }
  return out;
}

TEST(RingQueue, KeepsOrderThroughWrapGrowthAndRemovals) {
  std::mt19937 rng(7);
  RingQueue<int> q;
  std::deque<int> model;
  int next = 0;
  for (int step = 0; step < 20000; ++step) {
    const int op = static_cast<int>(rng() % 10);
    if (op < 5) {
      q.push_back(next);
      model.push_back(next);
      ++next;
    } else if (op < 9) {
      if (model.empty()) continue;
      ASSERT_EQ(q.front(), model.front());
      q.pop_front();
      model.pop_front();
    } else if (!model.empty()) {
      // Removes one value present (maybe several times) or absent.
      const int v = model[rng() % model.size()] + static_cast<int>(rng() % 2);
      q.remove(v);
      model.erase(std::remove(model.begin(), model.end(), v), model.end());
    }
    ASSERT_EQ(q.size(), model.size());
    if (step % 997 == 0) ASSERT_EQ(drain(q), model);
  }
  EXPECT_EQ(drain(q), model);
}

TEST(RingQueue, RemoveTakesEveryCopyAndKeepsTheRest) {
  RingQueue<int> q;
  // Move the head past the start so the entries wrap around the room.
  for (int i = 0; i < 6; ++i) q.push_back(-1);
  for (int i = 0; i < 6; ++i) q.pop_front();
  for (int v : {1, 2, 1, 3, 1, 4}) q.push_back(v);
  q.remove(1);
  EXPECT_EQ(drain(q), (std::deque<int>{2, 3, 4}));
  q.remove(9);
  EXPECT_EQ(q.size(), 3u);
  q.remove(2);
  q.remove(3);
  q.remove(4);
  EXPECT_TRUE(q.empty());
  q.push_back(5);
  EXPECT_EQ(q.front(), 5);
}

}  // namespace
}  // namespace tovra::quic::detail
