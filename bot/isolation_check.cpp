/*
 * Times a synthetic tone through one IsolationStage, hop by hop, on the monotonic clock and hands
 * a one-line summary to print; a stage that fails to load ends the check with its error before
 * anything is printed.
 */
#include "bot/isolation_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "engine/audio/isolation_stage.h"

namespace tovra::bot {

Status check_isolation(const Print& print) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto stage = audio::dfn::IsolationStage::create();
  if (!stage) return stage.error();
  const auto load_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();

  constexpr int kHops = 300;
  std::vector<float> hop(audio::dfn::IsolationStage::kHop);
  std::uint64_t n = 0;
  double slowest = 0.0;
  const auto run_start = Clock::now();
  for (int h = 0; h < kHops; ++h) {
    // n runs on across hops, so the sine has no jump where one hop meets the next.
    for (auto& x : hop) x = 0.1f * std::sin(0.047f * static_cast<float>(n++));
    const auto t = Clock::now();
    stage->process(hop, hop.size());
    // Times process alone, whereas total also takes in making the tone.
    slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
  }
  const double total = std::chrono::duration<double, std::milli>(Clock::now() - run_start).count();
  print(fmt::format("voice isolation model: loaded in {} ms; {:.2f} ms per 10 ms of audio (slowest {:.2f} ms)",
                    load_ms, total / kHops, slowest));
  return {};
}

}  // namespace tovra::bot
