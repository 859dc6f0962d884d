#pragma once
// The engine's audio format and the level measure every meter shares.
#include <chrono>
#include <cstddef>
#include <span>

namespace tovra::audio {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// 32-bit float samples at 48 kHz throughout the engine.
inline constexpr int kSampleRate = 48'000;
// A capture frame: 10 ms of mono samples.
inline constexpr std::size_t kFrameSamples = 480;
// A playback block: 480 stereo frames, interleaved left, right.
inline constexpr std::size_t kBlockSamples = 960;
// Level of silence in dBFS.
inline constexpr float kSilenceDb = -100.0f;

// 20 × log10 of the root mean square of `samples`; -100 when the rms is at
// most 0.000001 (or there are no samples).
float level_dbfs(std::span<const float> samples);

// Milliseconds from `earlier` to `later`; 0 when the clock reads earlier.
double elapsed_ms(Instant earlier, Instant later);

}  // namespace tovra::audio
