#pragma once
// Arithmetic on message ids. Ids come from the server, so one step up or
// down saturates instead of overflowing.
#include <cstdint>
#include <limits>

namespace tovra::state {

// id + 1, or the largest id for the largest.
constexpr std::int64_t next_id(std::int64_t id) {
  return id == std::numeric_limits<std::int64_t>::max() ? id : id + 1;
}

// id - 1, or the smallest id for the smallest.
constexpr std::int64_t previous_id(std::int64_t id) {
  return id == std::numeric_limits<std::int64_t>::min() ? id : id - 1;
}

}  // namespace tovra::state
