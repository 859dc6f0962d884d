#pragma once
// Rate limits: token buckets with fractional tokens, refilled from the
// monotonic clock when used, starting full. Not synchronised: each bucket
// belongs to one connection's control task (or sits under a hub lock).
#include <algorithm>
#include <chrono>
#include <functional>

namespace tovra::hub {

using MonoTime = std::chrono::steady_clock::time_point;
// The monotonic clock; tests inject their own. Must be callable from any
// thread.
using MonoClock = std::function<MonoTime()>;
inline MonoTime steady_now() { return std::chrono::steady_clock::now(); }

struct TokenBucket {
  double tokens = 0;
  double rate = 0;  // tokens per second
  double capacity = 0;
  MonoTime last{};

  TokenBucket(double capacity_, double rate_, MonoTime now)
      : tokens(capacity_), rate(rate_), capacity(capacity_), last(now) {}

  // Adds the tokens earned since `last` (none when the clock has not
  // advanced) up to the capacity, and moves `last` to `now`.
  void refill(MonoTime now) {
    if (now > last) {
      const double elapsed = std::chrono::duration<double>(now - last).count();
      tokens = std::min(tokens + elapsed * rate, capacity);
    }
    last = now;
  }

  // Refills, then takes `cost` when at least that many tokens are there
  // (the count may reach exactly 0). false leaves the refilled count.
  bool take(double cost, MonoTime now) {
    refill(now);
    if (cost > tokens) return false;
    tokens -= cost;
    return true;
  }
};

}  // namespace tovra::hub
