// The video relay's record of packets handed to a subscriber and not yet
// settled: the oldest pending one, out-of-order settling, skipped numbers,
// and growth and wrap-around of its array.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "server/hub/voice_state.h"

namespace tovra::hub {
namespace {

MonoTime at(int ms) { return MonoTime{} + std::chrono::milliseconds(ms); }

TEST(InFlightPackets, OldestIsTheEarliestUnsettled) {
  InFlightPackets f;
  EXPECT_TRUE(f.empty());
  f.add(5, at(50));
  f.add(6, at(60));
  f.add(9, at(90));  // 7 and 8 skipped: never pending
  EXPECT_EQ(f.size(), 3u);
  EXPECT_EQ(f.oldest(), at(50));
  f.settle(6);  // out of order: 5 still the oldest
  EXPECT_EQ(f.oldest(), at(50));
  f.settle(5);
  EXPECT_EQ(f.oldest(), at(90));
  f.settle(5);    // twice: nothing happens
  f.settle(100);  // never added
  f.add(8, at(1));  // not above the last: ignored
  EXPECT_EQ(f.size(), 1u);
  EXPECT_EQ(f.oldest(), at(90));
  f.settle(9);
  EXPECT_TRUE(f.empty());
  f.add(3, at(3));  // empty: any number starts it again
  EXPECT_EQ(f.oldest(), at(3));
}

TEST(InFlightPackets, AgreesWithAMapThroughGrowthAndWrapAround) {
  // Random settling with up to 200 pending, against the plain ordered map
  // it replaces.
  InFlightPackets f;
  std::map<std::uint64_t, MonoTime> model;
  std::mt19937 rng(7);
  std::uint64_t next = 1;
  for (int step = 0; step < 20000; ++step) {
    const bool add = model.empty() || (model.size() < 200 && rng() % 2 == 0);
    if (add) {
      next += rng() % 4 == 0 ? 2 : 1;
      f.add(next, at(static_cast<int>(next)));
      model.emplace(next, at(static_cast<int>(next)));
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      f.settle(it->first);
      model.erase(it);
    }
    ASSERT_EQ(f.empty(), model.empty()) << "step " << step;
    ASSERT_EQ(f.size(), model.size()) << "step " << step;
    if (!model.empty()) ASSERT_EQ(f.oldest(), model.begin()->second) << "step " << step;
  }
}

}  // namespace
}  // namespace tovra::hub
