/*
 * Checks the resampler with noise, a constant and sine tones: equal rates copy the input, the
 * filter keeps the level, and tones above the new range are damped. Most tests go through
 * run_in_blocks, which feeds one fresh Resampler piece by piece and lets process append to a
 * single output vector.
 */
#include "engine/audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace tovra::audio {
namespace {

// The fixed seed makes every run use the same samples.
std::vector<float> noise(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-0.8f, 0.8f);
  std::vector<float> v(n);
  for (float& s : v) s = d(rng);
  return v;
}

std::vector<float> run_in_blocks(std::uint32_t in, std::uint32_t out, const std::vector<float>& x,
                                 std::size_t block) {
  Resampler r(in, out);
  std::vector<float> y;
  // The last block may be shorter: 4801 samples in blocks of 480 end with a block of one.
  for (std::size_t i = 0; i < x.size(); i += block) {
    std::size_t n = std::min(block, x.size() - i);
    r.process(std::span<const float>(x.data() + i, n), y);
  }
  r.process({}, y);  // an empty call changes nothing
  return y;
}

TEST(Resampler, EqualRatesPassSamplesThroughUnchanged) {
  auto x = noise(1000);
  Resampler r(48000, 48000);
  EXPECT_TRUE(r.pass_through());
  std::vector<float> y;
  r.process(std::span<const float>(x.data(), 10), y);
  EXPECT_EQ(y.size(), 10u);  // no delay
  r.process(std::span<const float>(x.data() + 10, x.size() - 10), y);
  EXPECT_EQ(y, x);
}

TEST(Resampler, EveryPhaseHasUnitGain) {
  Resampler r(44100, 48000);
  // The upper end is included, so phase(kPhases) must be valid as well. A sum other than 1 would
  // change the level at that phase.
  for (int f = 0; f <= Resampler::kPhases; ++f) {
    double sum = 0;
    for (float c : r.phase(f)) sum += c;
    ASSERT_NEAR(sum, 1.0, 1e-6) << f;
  }
}

TEST(Resampler, From44100To48000KeepsAConstantAndTheRate) {
  std::vector<float> ones(44100, 1.0f);
  auto y = run_in_blocks(44100, 48000, ones, 441);
  // 441 inputs give 480 outputs in the long run; the last 16 inputs are
  // still waiting for their right-hand neighbours.
  EXPECT_NEAR(double(y.size()), 48000.0, 20.0);
  // Once the initial zeros have left the 32-tap window the output is 1.0.
  for (std::size_t i = 40; i < y.size(); ++i) ASSERT_NEAR(y[i], 1.0f, 2e-6f) << i;
  EXPECT_LT(y[0], 0.9f);  // the zeros of the starting history are still in view
}

TEST(Resampler, BlockSizeDoesNotChangeTheOutput) {
  auto x = noise(4801);
  for (auto [in, out] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}, std::pair{16000u, 48000u}}) {
    auto whole = run_in_blocks(in, out, x, 480);
    ASSERT_GT(whole.size(), 1000u);
    // Equality is exact, so the read position and history carried between calls may not depend on
    // where the input was cut.
    EXPECT_EQ(run_in_blocks(in, out, x, 1), whole) << in << "->" << out;
    EXPECT_EQ(run_in_blocks(in, out, x, 7), whole) << in << "->" << out;
    EXPECT_EQ(run_in_blocks(in, out, x, 4801), whole) << in << "->" << out;
  }
}

double rms_of_tone(std::uint32_t in, std::uint32_t out, double hz) {
  std::vector<float> x(in / 2);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(0.5 * std::sin(2 * M_PI * hz * double(i) / in));
  auto y = run_in_blocks(in, out, x, 480);
  double sum = 0;
  std::size_t n = 0;
  // The first 200 outputs are skipped to keep the filter's start-up out of the average.
  for (std::size_t i = 200; i < y.size(); ++i, ++n) sum += double(y[i]) * y[i];
  return std::sqrt(sum / double(n));
}

TEST(Resampler, DownsamplingRemovesWhatTheNewRateCannotHold) {
  double pass = rms_of_tone(48000, 44100, 1000.0);
  double stop = rms_of_tone(48000, 44100, 23000.0);  // above 22.05 kHz
  EXPECT_NEAR(pass, 0.5 / std::sqrt(2.0), 0.01);
  // At 44.1 kHz an undamped 23 kHz tone would fold back to 21.1 kHz; it must stay below a tenth of
  // the passed tone's level.
  EXPECT_LT(20 * std::log10(stop / pass), -20.0);
}

}  // namespace
}  // namespace tovra::audio
