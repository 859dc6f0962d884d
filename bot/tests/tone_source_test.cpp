/*
 * Pins the tone generator to its formula by comparing exact float samples, first through the free
 * functions, then through the microphone interface and the factory. The sample counter is checked
 * along the way, since a sample depends on nothing but its index, the frequency and the mute flag.
 */
#include "bot/tone_source.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tovra::bot {
namespace {

// The buffer starts at 9, far outside the tone's range of ±0.18, so a sample left unwritten shows
// up.
std::vector<float> fill(ToneSource& tone, std::size_t n) {
  std::vector<float> v(n, 9.0f);
  tone_fill(tone, v);
  return v;
}

TEST(ToneSource, FollowsTheFormulaInSinglePrecision) {
  ToneSource tone(440.0f, false);
  auto v = fill(tone, 4800);
  EXPECT_EQ(v[0], 0.0f);  // sin 0
  for (std::size_t k : {1u, 7u, 480u, 4799u}) {
    float t = float(k) / 48000.0f;
    // Compared for exact equality, so the operations must keep the order used in tone_sample;
    // regrouping them could change the rounding.
    float want = 0.18f * std::sin(6.2831855f * 440.0f * t * (1.0f + 0.03f * std::sin(5.0f * t)));
    EXPECT_EQ(v[k], want) << k;
  }
  float peak = 0;
  for (float s : v) peak = std::max(peak, std::abs(s));
  EXPECT_NEAR(peak, 0.18f, 0.001f);
}

TEST(ToneSource, PausesFrom1600msTo2700ms) {
  ToneSource tone(440.0f, false);
  auto v = fill(tone, 140'000);
  // At 48,000 samples a second, 1.6 s is sample 76,800 and 2.7 s is sample 129,600.
  for (std::size_t k = 76'800; k < 129'600; ++k) ASSERT_EQ(v[k], 0.0f) << k;
  EXPECT_NE(v[76'799], 0.0f);
  EXPECT_NE(v[129'601], 0.0f);  // the next tone begins at 129,600 (sin 0 there is not exact)
  EXPECT_EQ(tone.counter(), 140'000u);
}

TEST(ToneSource, MutedGivesZerosAndStillAdvances) {
  ToneSource tone(440.0f, true);
  auto v = fill(tone, 960);
  for (float s : v) ASSERT_EQ(s, 0.0f);
  EXPECT_EQ(tone.counter(), 960u);
}

TEST(ToneSource, PeekThenFillAgreeAndEmptyBuffersChangeNothing) {
  ToneSource tone(523.0f, false);
  fill(tone, 1234);
  std::vector<float> peeked(480), filled(480);
  tone_peek(tone, peeked);
  EXPECT_EQ(tone.counter(), 1234u);
  tone_fill(tone, filled);
  EXPECT_EQ(peeked, filled);
  EXPECT_EQ(tone.counter(), 1714u);
  tone_fill(tone, std::span<float>());
  EXPECT_EQ(tone.counter(), 1714u);

  // Through the microphone interface: the same samples.
  ToneSource a(523.0f, false), b(523.0f, false);
  audio::MicSource& mic = a;
  std::vector<float> x(480), y(480);
  mic.peek(x);
  // Overwrites the peeked samples; had peek moved the counter, these would start at 480 and differ
  // from y.
  mic.read(x);
  tone_fill(b, y);
  EXPECT_EQ(x, y);
}

TEST(ToneSource, FactoryGivesAFreshToneAndNoSpeakersEachTime) {
  auto factory = tone_source_factory(300.0f, true);
  for (int i = 0; i < 2; ++i) {
    audio::AudioDevices devices = factory(Settings::defaults());
    auto* source = std::get_if<std::unique_ptr<audio::MicSource>>(&devices.mic);
    ASSERT_NE(source, nullptr);
    auto* tone = dynamic_cast<ToneSource*>(source->get());
    ASSERT_NE(tone, nullptr);
    EXPECT_EQ(tone->counter(), 0u);
    EXPECT_EQ(tone->frequency(), 300.0f);
    EXPECT_TRUE(tone->muted());
    EXPECT_TRUE(std::holds_alternative<audio::OffChoice>(devices.speakers));
    // Moves this tone on to 480, so a second call that handed out shared state would fail the zero
    // check above.
    std::vector<float> x(480);
    (*source)->read(x);
  }
}

}  // namespace
}  // namespace tovra::bot
