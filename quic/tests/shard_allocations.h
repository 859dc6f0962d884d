#pragma once
// Heap allocations made on the server's shard threads (named "quic-shard-*")
// while counting is on: this test program's malloc, calloc and realloc
// forward to glibc's and count. Not under AddressSanitizer, which owns
// malloc: there nothing is counted and shard_allocations_counted() is false.
#include <cstdint>

namespace tovra::quic::testing {

bool shard_allocations_counted();
void count_shard_allocations(bool on);
std::uint64_t shard_allocations();

}  // namespace tovra::quic::testing
