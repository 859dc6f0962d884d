#pragma once
// Internal: the process's shard threads. Thread i runs an event loop of its
// own; every sharded server endpoint puts its shard i there, so a process
// runs at most one shard thread per hardware thread however many server
// endpoints it opens. The threads start on first use and stop at exit (or
// at stop_shard_threads()), when whatever their loops still hold is
// destroyed with them.
#include <asio.hpp>

#include <cstddef>
#include <vector>

namespace tovra::quic::detail {

// Executors of shard threads 0 .. count-1, starting the missing ones.
// Thread: any.
std::vector<asio::any_io_executor> shard_executors(std::size_t count);

// Stops and joins every shard thread and destroys the work its loop still
// holds (quic::stop_shard_threads); threads start afresh on the next
// shard_executors(). Thread: not a shard thread.
void stop_shard_threads();

// The execution context of the shard loop this thread runs; null off the
// shard threads. Thread: any.
const void* current_shard_loop();

}  // namespace tovra::quic::detail
