// The file cache's limit and order: which entries a new Ready entry pushes
// out, and what replacing, failing and removing do to the count.
#include <gtest/gtest.h>

#include "engine/state/file_cache.h"

namespace tovra::state {
namespace {

constexpr std::uint64_t kMiB = 1'048'576;

// Really allocates n bytes, so the large cases need that much memory. The fill value tells two
// contents of different entries apart.
std::shared_ptr<const Bytes> bytes_of(std::uint64_t n, std::uint8_t fill = 1) {
  return std::make_shared<const Bytes>(static_cast<std::size_t>(n), fill);
}

using Kind = FileState::Kind;

TEST(FileCache, EvictionTable) {
  struct Step {
    std::string id;
    std::uint64_t size;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> kept;  // Ready afterwards; every other id is Missing
    std::uint64_t total;
  };
  // The limit these cases fix is 300 MiB, inclusive: 200 + 100 stays and one byte more evicts.
  // With a, b and c at 300, adding d gives 360, and dropping the oldest, a, leaves 260. In the
  // last case a grows to 120 but stays first in line, so adding c gives 310 and a goes, leaving
  // 190.
  const std::vector<Case> cases = {
      {"200 then 150 MiB evicts the first", {{"a", 200 * kMiB}, {"b", 150 * kMiB}}, {"b"}, 150 * kMiB},
      {"exactly the limit stays", {{"a", 200 * kMiB}, {"b", 100 * kMiB}}, {"a", "b"}, 300 * kMiB},
      {"one byte over evicts", {{"a", 200 * kMiB}, {"b", 100 * kMiB + 1}}, {"b"}, 100 * kMiB + 1},
      {"400 MiB evicts itself", {{"a", 10 * kMiB}, {"big", 400 * kMiB}}, {}, 0},
      {"oldest first, not largest",
       {{"a", 100 * kMiB}, {"b", 150 * kMiB}, {"c", 50 * kMiB}, {"d", 60 * kMiB}},
       {"b", "c", "d"},
       260 * kMiB},
      {"a replaced entry keeps its place",
       {{"a", 100 * kMiB}, {"b", 100 * kMiB}, {"a", 120 * kMiB}, {"c", 90 * kMiB}},
       {"b", "c"},
       190 * kMiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileCache cache;
    // A set, because a step may insert the same id again and each id is checked once, after all
    // steps.
    std::set<std::string> ids;
    for (const auto& s : c.steps) {
      cache.insert_ready("srv", s.id, bytes_of(s.size));
      ids.insert(s.id);
    }
    for (const auto& id : ids) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), id) != c.kept.end();
      EXPECT_EQ(cache.get("srv", id).kind, kept ? Kind::Ready : Kind::Missing) << id;
    }
    EXPECT_EQ(cache.total(), c.total);
  }
}

TEST(FileCache, ReplacingAdjustsTheTotalByTheDifference) {
  FileCache cache;
  cache.insert_ready("srv", "a", bytes_of(10, 1));
  cache.insert_ready("srv", "a", bytes_of(4, 2));
  // 10 bytes are taken off and 4 added; counting both inserts would give 14.
  EXPECT_EQ(cache.total(), 4u);
  auto got = cache.get("srv", "a");
  ASSERT_EQ(got.kind, Kind::Ready);
  EXPECT_EQ(*got.bytes, Bytes(4, 2));
}

TEST(FileCache, KeyedByServerAndId) {
  FileCache cache;
  cache.insert_ready("one", "x", bytes_of(3, 1));
  cache.insert_ready("two", "x", bytes_of(5, 2));
  EXPECT_EQ(cache.get("one", "x").bytes->size(), 3u);
  EXPECT_EQ(cache.get("two", "x").bytes->size(), 5u);
  // Removing x under one server must leave the other server's x and its 5 bytes alone.
  cache.remove("one", "x");
  EXPECT_EQ(cache.get("one", "x").kind, Kind::Missing);
  EXPECT_EQ(cache.get("two", "x").kind, Kind::Ready);
  EXPECT_EQ(cache.total(), 5u);
}

TEST(FileCache, LoadingAndFailedAreNotCountedNorEvicted) {
  FileCache cache;
  cache.mark_loading("srv", "l");
  cache.insert("srv", "f", FileState::failed("file too large"));
  cache.insert_ready("srv", "r", bytes_of(10));
  // A Ready entry that turns Loading leaves the count and the order.
  cache.mark_loading("srv", "r");
  EXPECT_EQ(cache.total(), 0u);
  // Larger than the whole limit, so it is evicted itself. Only Ready entries can be pushed out,
  // which is why the Loading and Failed ones are still there afterwards.
  cache.insert_ready("srv", "big", bytes_of(400 * kMiB));
  EXPECT_EQ(cache.get("srv", "l").kind, Kind::Loading);
  EXPECT_EQ(cache.get("srv", "r").kind, Kind::Loading);
  auto failed = cache.get("srv", "f");
  EXPECT_EQ(failed.kind, Kind::Failed);
  EXPECT_EQ(failed.error, "file too large");
  EXPECT_EQ(cache.get("srv", "big").kind, Kind::Missing);
  EXPECT_EQ(cache.total(), 0u);
  // Loading then Ready is placed last like a new id.
  cache.insert_ready("srv", "r", bytes_of(200 * kMiB));
  cache.insert_ready("srv", "l", bytes_of(100 * kMiB));
  // r and l fill the limit exactly with 200 + 100 MiB, so this single byte forces one eviction. r
  // goes because it became Ready before l, although l was marked Loading first.
  cache.insert_ready("srv", "n", bytes_of(1));
  EXPECT_EQ(cache.get("srv", "r").kind, Kind::Missing);
  EXPECT_EQ(cache.get("srv", "l").kind, Kind::Ready);
  EXPECT_EQ(cache.total(), 100 * kMiB + 1);
}

TEST(FileCache, RemoveOfAReadyEntryFreesItsPlace) {
  FileCache cache;
  cache.insert_ready("srv", "a", bytes_of(200 * kMiB));
  cache.insert_ready("srv", "b", bytes_of(50 * kMiB));
  cache.remove("srv", "a");
  // Removing an unknown id changes neither the total nor the other entries.
  cache.remove("srv", "nothing");
  EXPECT_EQ(cache.total(), 50 * kMiB);
  // 50 + 250 MiB is exactly the limit, so both stay. Had the 200 MiB of the removed entry still
  // been counted, the total would be 500 and b would be evicted.
  cache.insert_ready("srv", "c", bytes_of(250 * kMiB));
  EXPECT_EQ(cache.get("srv", "b").kind, Kind::Ready);
  EXPECT_EQ(cache.get("srv", "c").kind, Kind::Ready);
}

}  // namespace
}  // namespace tovra::state
