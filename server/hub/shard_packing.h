#pragma once
// Where a member's connection lives once it is logged in. An event reaches
// every member: each shard that holds one of them is woken for it, and each
// acknowledgement a member sends back wakes its shard again. Spread by
// address over every shard, a community of a hundred costs about one
// wake-up per delivered event; packed onto a few shards, the wake-ups of
// one event are a few and the acknowledgements of many members are read
// in one batch. Past kMembersPerShard on every shard, connections stay
// where they arrived (the kernel's spread balances the shards).
#include <cstddef>
#include <span>

namespace tovra::hub {

// Connections one shard takes before the next one is filled: enough that
// a shard's share of one event is one batch of sends, few enough that a
// large community still spreads over every shard.
inline constexpr std::size_t kMembersPerShard = 64;

// The shard for a connection on shard `current`, given the live
// connections of each shard (`current`'s count includes it): the first
// shard in index order with room for it, `current` itself when it comes
// first or no shard has room. Thread: any (pure).
inline std::size_t packed_shard(std::span<const std::size_t> per_shard, std::size_t current,
                                std::size_t limit = kMembersPerShard) {
  for (std::size_t i = 0; i < per_shard.size(); ++i) {
    if (i == current) {
      if (per_shard[i] <= limit) return current;
    } else if (per_shard[i] < limit) {
      return i;
    }
  }
  return current;
}

}  // namespace tovra::hub
