// The connection-id map an endpoint routes datagrams by.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "quic/cid_map.h"

namespace tovra::quic::detail {
namespace {

Cid id_of(std::uint32_t seed, std::size_t len) {
  std::vector<std::uint8_t> b(len);
  std::mt19937 r(seed);
  for (auto& x : b) x = static_cast<std::uint8_t>(r());
  return Cid(b.data(), b.size());
}

TEST(CidMap, IdsOfEveryLengthAPeerMayChooseAreDistinctKeys) {
  // The same leading bytes at every length from 0 to 20: each length is its
  // own key, found by the packet's bytes and by value alike.
  std::array<std::uint8_t, Cid::MAX> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  CidMap<int> map;
  for (std::size_t len = 0; len <= Cid::MAX; ++len) map.put(Cid(bytes.data(), len), static_cast<int>(len));
  EXPECT_EQ(map.size(), Cid::MAX + 1);
  for (std::size_t len = 0; len <= Cid::MAX; ++len) {
    const int* v = map.find(std::span<const std::uint8_t>(bytes.data(), len));
    ASSERT_NE(v, nullptr) << len;
    EXPECT_EQ(*v, static_cast<int>(len));
  }
  // Zero bytes past the end are not part of the id.
  std::array<std::uint8_t, Cid::MAX> zeros{};
  map.put(Cid(zeros.data(), 4), 100);
  EXPECT_EQ(map.find(Cid(zeros.data(), 5)), nullptr);
  EXPECT_EQ(*map.find(Cid(zeros.data(), 4)), 100);
  // Longer than QUIC allows: never found, nothing read past the limit.
  std::vector<std::uint8_t> too_long(Cid::MAX + 1, 0xA0);
  EXPECT_EQ(map.find(std::span<const std::uint8_t>(too_long)), nullptr);
}

TEST(CidMap, AgreesWithAnOrderedMapThroughGrowthAndManyRemovals) {
  // Random puts, overwrites and erases (half the keys short, so runs of
  // neighbours form and removals shift them back): every answer matches.
  CidMap<std::uint32_t> map;
  std::map<std::vector<std::uint8_t>, std::uint32_t> ref;
  std::mt19937 r(7);
  std::vector<Cid> keys;
  for (std::uint32_t i = 0; i < 3000; ++i) keys.push_back(id_of(i, i % 2 ? 18 : 1 + i % 4));
  auto bytes = [](const Cid& c) { return std::vector<std::uint8_t>(c.bytes().begin(), c.bytes().end()); };
  for (int step = 0; step < 40000; ++step) {
    const Cid& k = keys[r() % keys.size()];
    switch (r() % 3) {
      case 0:
      case 1:
        map.put(k, static_cast<std::uint32_t>(step));
        ref[bytes(k)] = static_cast<std::uint32_t>(step);
        break;
      default:
        EXPECT_EQ(map.erase(k), ref.erase(bytes(k)) == 1);
    }
  }
  EXPECT_EQ(map.size(), ref.size());
  for (const Cid& k : keys) {
    auto it = ref.find(bytes(k));
    const std::uint32_t* v = map.find(k);
    if (it == ref.end()) {
      EXPECT_EQ(v, nullptr);
    } else {
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(*v, it->second);
    }
  }
  for (const Cid& k : keys) map.erase(k);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.find(keys[0]), nullptr);
}

TEST(CidMap, TwoMapsHashTheSameIdDifferently) {
  // Each map draws its own key: a set of ids that crowd one map's slots
  // says nothing about another's.
  CidHasher a, b;
  int same = 0;
  for (std::uint32_t i = 0; i < 64; ++i) {
    const Cid id = id_of(i, 18);
    if (a(id) == b(id)) ++same;
  }
  EXPECT_LT(same, 2);
}

}  // namespace
}  // namespace tovra::quic::detail
