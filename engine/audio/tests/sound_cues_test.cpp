#include "engine/audio/sound_cues.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovra::sfx {
namespace {

TEST(SoundCues, LengthIsTheLastNoteEnd) {
  // cue → last start + duration in ms × 48 samples
  const std::pair<SoundCue, std::size_t> cases[] = {
      {SoundCue::NewMessage, 15840}, {SoundCue::Join, 20160},         {SoundCue::Leave, 20160},
      {SoundCue::ShareStarted, 24960}, {SoundCue::ShareStopped, 23040}, {SoundCue::TuneIn, 11520},
      {SoundCue::TuneOut, 11520}};
  for (auto [cue, samples] : cases) EXPECT_EQ(render_cue(cue).size(), samples) << int(cue);
  EXPECT_TRUE(render_cue(SoundCue(kCueCount)).empty());
}

TEST(SoundCues, NotesStartSoftlyAndEndAtZero) {
  for (std::uint8_t i = 0; i < kCueCount; ++i) {
    const auto cue = SoundCue(i);
    auto s = render_cue(cue);
    float peak = 0;
    for (float x : s) peak = std::max(peak, std::abs(x));
    EXPECT_GT(peak, 0.05f) << int(cue);
    EXPECT_LT(peak, 1.0f) << int(cue);
    EXPECT_EQ(s.front(), 0.0f) << int(cue);  // attack and sine both start at 0
    EXPECT_LT(std::abs(s.back()), 1e-4f) << int(cue);
  }
  // Cue 0's first note (180 ms) is alone until 70 ms and fades out by its
  // last sample, 8,639, while the second note still sounds after it.
  auto s = render_cue(SoundCue::NewMessage);
  EXPECT_LT(std::abs(s[3359]), 0.2f);
}

TEST(SoundCues, MatchTheSynthesisFormula) {
  // The first 3,360 samples of cue 0 come from its first note alone.
  auto s = render_cue(SoundCue::NewMessage);
  for (std::size_t i : {1u, 100u, 191u, 192u, 1000u, 3000u}) {
    float t = float(i) / 48000.0f;
    float tone = std::sin(6.2831855f * 987.8f * t) + 0.25f * std::sin(12.566371f * 987.8f * t);
    float attack = std::min(float(i) / 192.0000153f, 1.0f);
    float decay = std::exp(-9.0f * t / 0.18f);
    float release = 1.0f - std::pow(float(i) / 8640.0f, 8.0f);
    EXPECT_NEAR(s[i], 0.55f * 0.22f * attack * decay * release * tone, 1e-6f) << i;
  }
}

}  // namespace
}  // namespace tovra::sfx
