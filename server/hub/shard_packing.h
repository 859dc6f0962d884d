#pragma once
// Where a member's connection lives once it is logged in. An event reaches
// every member: each shard that holds one of them is woken for it, and each
// acknowledgement a member sends back wakes its shard again. Spread by
// address over every shard, a community of a hundred costs about one
// wake-up per delivered event; packed onto a few shards, the wake-ups of
// one event are a few and the acknowledgements of many members are read
// in one batch. But one shard seals its members' packets of an event one
// after another, so the more members a shard holds, the longer its last
// ones wait. Shards are filled in two rounds: first to kFirstRoundPerShard
// each, so a small community sits on a few shards that seal its events in
// parallel, then to kMembersPerShard. Past that on every shard,
// connections stay where they arrived (the kernel's spread balances the
// shards).
#include <algorithm>
#include <cstddef>
#include <span>

namespace tovra::hub {

// Connections each shard takes in the first round: a hundred members then
// sit on four shards, each sealing about 25-32 packets per event instead
// of about 50-64 on two, for two more wake-ups per event.
inline constexpr std::size_t kFirstRoundPerShard = 32;
// Connections one shard takes in all: enough that a shard's share of one
// event is a batch of sends, few enough that a large community still
// spreads over every shard.
inline constexpr std::size_t kMembersPerShard = 64;

// The shard for a connection on shard `current`, given the live
// connections of each shard (`current`'s count includes it): the first
// shard in index order with room under the first round's limit
// (min(first_round, limit)), else the first with room under `limit`;
// `current` itself when it comes first in a round or no shard has room.
// Thread: any (pure).
inline std::size_t packed_shard(std::span<const std::size_t> per_shard, std::size_t current,
                                std::size_t limit = kMembersPerShard, std::size_t first_round = kFirstRoundPerShard) {
  for (const std::size_t level : {std::min(first_round, limit), limit}) {
    for (std::size_t i = 0; i < per_shard.size(); ++i) {
      if (i == current) {
        if (per_shard[i] <= level) return current;
      } else if (per_shard[i] < level) {
        return i;
      }
    }
  }
  return current;
}

}  // namespace tovra::hub
