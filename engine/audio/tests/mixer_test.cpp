/*
 * Compares mixed blocks sample by sample with a mix the test computes itself. A Feed gives each
 * packet to the mixer and to its own jitter buffer, and after every mix the test pulls that buffer
 * at the same time stamp, then applies volumes and soft_clip. Both sides must see the same packets
 * and pull times, or their playout would drift apart and the exact comparisons would fail. Further
 * tests cover the clipping curve, silence without streams, deafening and the list of speaking
 * sessions.
 */
#include "engine/audio/mixer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "engine/audio/tests/test_support.h"

namespace tovra::audio {
namespace {

using testing::at_ms;
using testing::PacketMaker;

// Feeds the same packets to a stream of the mixer and to a twin buffer the
// test pulls itself, so the expected mix is computed from the very samples
// the mixer got.
struct Feed {
  std::uint32_t session;
  std::uint8_t kind;
  PacketMaker maker;
  JitterBuffer twin;

  // Screen sound is stereo and other kinds are mono. The packet maker and the twin must agree on
  // this, as the twin decodes what the maker encodes.
  Feed(std::uint32_t s, std::uint8_t k, float amplitude, float hz)
      : session(s), kind(k), maker(k == kScreenAudioKind ? 2 : 1, amplitude, hz),
        twin(k == kScreenAudioKind ? 2 : 1, at_ms(0)) {}

  // next() is called once and its packet shared, so both sides decode identical bytes with the
  // same sequence number and arrival time.
  void send(Mixer& mixer, std::uint32_t seq, double now) {
    auto packet = maker.next();
    JitterBuffer::push(mixer, session, kind, seq, 0, packet, at_ms(now));
    twin.insert(seq, 0, packet, at_ms(now));
  }
  // Call this once per mixed block, since each pull uses up audio. A failed pull becomes zeros,
  // adding nothing to the expected sum. A mono feed fills only the first 480 values.
  std::array<float, kBlockSamples> expect(double now) {
    std::array<float, kBlockSamples> s{};
    if (!twin.pull(s, at_ms(now))) s.fill(0.0f);
    return s;
  }
};

// Sends a packet on every feed each 20 ms and mixes a block each 10 ms until
// `until_ms`; `check` sees each block with the time it was mixed at.
template <class Check>
void play(Mixer& mixer, std::initializer_list<Feed*> feeds, double until_ms, Check check) {
  std::vector<float> out(kBlockSamples);
  std::uint32_t seq = 0;
  for (double now = 0; now < until_ms; now += 10) {
    if (int(now) % 20 == 0) {
      for (Feed* f : feeds) f->send(mixer, seq, now);
      ++seq;
    }
    mix(mixer, out, at_ms(now));
    check(now, out);
  }
}

TEST(Mixer, NoStreamsGiveSilence) {
  Mixer mixer;
  // The 3.0 fill shows that mix overwrites the block instead of adding to it.
  std::vector<float> out(kBlockSamples, 3.0f);
  mix(mixer, out, at_ms(0));
  for (float s : out) ASSERT_EQ(s, 0.0f);
  EXPECT_TRUE(mixer.speaking_sessions(at_ms(0)).empty());
}

TEST(Mixer, SoftClipIsLinearTo09AndNeverPassesOne) {
  // Above 0.9 the excess is squeezed into the last 0.1: for 1.2, (1.2 - 0.9) / 0.1 = 3, so the
  // result is 0.9 + 0.1 × tanh(3), about 0.9995.
  struct Case {
    float in, out;
  } cases[] = {{0.0f, 0.0f}, {0.5f, 0.5f}, {0.9f, 0.9f}, {-0.9f, -0.9f},
               {1.2f, 0.9f + 0.1f * std::tanh(3.0f)}, {-1.2f, -(0.9f + 0.1f * std::tanh(3.0f))}};
  for (auto c : cases) EXPECT_FLOAT_EQ(soft_clip(c.in), c.out) << c.in;
  EXPECT_NEAR(soft_clip(1.2f), 0.9995f, 0.0001f);
  EXPECT_LE(soft_clip(100.0f), 1.0f);
}

// Two loud voices in phase sum past full scale: the mix is the soft-clipped
// sum on both channels.
TEST(Mixer, TwoMonoStreamsAreSummedAndSoftClipped) {
  Mixer mixer;
  Feed a(1, kMicrophoneKind, 0.6f, 300.0f), b(2, kMicrophoneKind, 0.6f, 300.0f);
  float peak = 0.0f;
  play(mixer, {&a, &b}, 400, [&](double now, const std::vector<float>& out) {
    auto ea = a.expect(now), eb = b.expect(now);
    for (std::size_t i = 0; i < kFrameSamples; ++i) {
      float want = soft_clip(0.0f + ea[i] + eb[i]);
      ASSERT_EQ(out[2 * i], want) << now << " " << i;
      ASSERT_EQ(out[2 * i + 1], want);
      peak = std::max(peak, std::abs(out[2 * i]));
    }
  });
  EXPECT_GT(peak, 0.9f);  // clipping was exercised
  EXPECT_LE(peak, 1.0f);
}

TEST(Mixer, ScreenSoundPlaysUnderItsOwnVolumeBesideTheVoice) {
  Mixer mixer;
  mixer.volume = 0.8f;
  mixer.stream_volumes[7] = 0.5f;
  Feed voice(7, kMicrophoneKind, 0.3f, 200.0f), screen(7, kScreenAudioKind, 0.3f, 500.0f);
  play(mixer, {&voice, &screen}, 200, [&](double now, const std::vector<float>& out) {
    auto ev = voice.expect(now), es = screen.expect(now);
    for (std::size_t i = 0; i < kBlockSamples; ++i) {
      // The voice is mono, so i / 2 gives one sample to both channels, while screen sound is
      // already interleaved. The session's stream volume applies to the screen only: 0.8 × 0.5 =
      // 0.4.
      ASSERT_EQ(out[i], soft_clip(0.0f + ev[i / 2] * 0.8f + es[i] * 0.4f)) << now << " " << i;
    }
  });
  EXPECT_EQ(mixer.streams.at({7, kScreenAudioKind}).channels(), 2);
  EXPECT_EQ(mixer.streams.at({7, kMicrophoneKind}).channels(), 1);
}

TEST(Mixer, DeafenedDrainsSoUndeafeningPlaysCurrentAudio) {
  Mixer mixer;
  Feed voice(3, kMicrophoneKind, 0.3f, 250.0f);
  std::vector<float> out(kBlockSamples);
  std::uint32_t seq = 0;
  for (double now = 0; now < 1000; now += 10) {
    bool deaf = now < 600;
    if (int(now) % 20 == 0) voice.send(mixer, seq++, now);
    mixer.deafened = deaf;
    mix(mixer, out, at_ms(now));
    // The twin is pulled while deafened too, so it stays at the current position. Had the mixer
    // stopped pulling for those 600 ms, 30 packets would have queued up and the later blocks would
    // lag behind.
    auto e = voice.expect(now);
    for (std::size_t i = 0; i < kFrameSamples; ++i) {
      ASSERT_EQ(out[2 * i], deaf ? 0.0f : soft_clip(0.0f + e[i])) << now;
    }
    ASSERT_LE(mixer.streams.at({3, kMicrophoneKind}).queued_packets(), 2u) << now;
  }
}

TEST(Mixer, SpeakingNeedsLevelAndARecentDecodeAndNeverScreenSound) {
  Mixer mixer;
  Feed loud5(5, kMicrophoneKind, 0.3f, 300.0f), loud2(2, kMicrophoneKind, 0.3f, 300.0f);
  // One feed fails each condition: `quiet` decodes recently but has no level, and `screen` is loud
  // but of the wrong kind.
  Feed quiet(9, kMicrophoneKind, 0.0f, 300.0f), screen(4, kScreenAudioKind, 0.5f, 300.0f);
  std::vector<float> out(kBlockSamples);
  for (std::uint32_t seq = 0; seq < 10; ++seq) {
    double now = 20.0 * seq;
    for (Feed* f : {&loud5, &loud2, &quiet, &screen}) f->send(mixer, seq, now);
    mix(mixer, out, at_ms(now));
    mix(mixer, out, at_ms(now + 10));
  }
  auto decoded = mixer.streams.at({5, kMicrophoneKind}).last_decoded_at();
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded, mixer.streams.at({2, kMicrophoneKind}).last_decoded_at());
  using std::chrono::milliseconds;
  // The sessions come back in ascending order, although 5 was fed before 2.
  EXPECT_EQ(mixer.speaking_sessions(*decoded), (std::vector<std::uint32_t>{2, 5}));
  EXPECT_EQ(mixer.speaking_sessions(*decoded + milliseconds(249)), (std::vector<std::uint32_t>{2, 5}));
  // The limit is exclusive: 249 ms after the decode still counts as speaking, 250 ms does not.
  EXPECT_TRUE(mixer.speaking_sessions(*decoded + milliseconds(250)).empty());
  EXPECT_TRUE(mixer.speaking_sessions(*decoded + milliseconds(300)).empty());
  // A clock reading before the decode counts as no time passed.
  EXPECT_EQ(mixer.speaking_sessions(at_ms(0)), (std::vector<std::uint32_t>{2, 5}));
}

}  // namespace
}  // namespace tovra::audio
