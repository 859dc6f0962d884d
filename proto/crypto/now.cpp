/*
 * Converts system-clock instants to unsigned milliseconds for now_ms and other callers.
 */
#include "proto/crypto/now.h"

namespace tovra::control {

std::uint64_t ms_since_epoch(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto since = t.time_since_epoch();
  // Must precede the unsigned casts, which would turn a negative count into a huge one.
  if (since < system_clock::duration::zero()) return 0;
  auto secs = duration_cast<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs);
  // Truncates: 1.2345678 s gives 1000 + 234 = 1234.
  return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

std::uint64_t now_ms() { return ms_since_epoch(std::chrono::system_clock::now()); }

}  // namespace tovra::control
