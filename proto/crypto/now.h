#pragma once
// Wall-clock time as carried on the wire and in the store.
#include <chrono>
#include <cstdint>

namespace tovra::control {

// Milliseconds since 1970-01-01 00:00 UTC of the given instant: whole seconds
// times 1000 plus the milliseconds of the fraction; 0 for an instant before
// the epoch.
std::uint64_t ms_since_epoch(std::chrono::system_clock::time_point t);

// ms_since_epoch of the current wall-clock time. Any thread.
std::uint64_t now_ms();

}  // namespace tovra::control
