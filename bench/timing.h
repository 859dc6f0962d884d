#pragma once
// Timing of the benchmarks' inner loops: microseconds per call of f, which
// gets the call's index when it takes one.
#include <chrono>
#include <type_traits>

namespace tovra::bench {

template <typename F>
double micros_per_call(int n, F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    if constexpr (std::is_invocable_v<F&, int>)
      f(i);
    else
      f();
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
}

}  // namespace tovra::bench
