// The microphone pipeline with the real audio processor, denoiser and Opus.
#include "engine/audio/mic_pipeline.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <cmath>
#include <random>

#include "test_support.h"

namespace tovra::audio {
namespace {

using testing::at_ms;

// Echo cancellation, gain control and noise suppression are off and a fixed -45 dB level decides
// when to send, so results follow directly from the samples fed in. Tests switch single features
// back on from this base.
Settings plain() {
  Settings s;
  s.echo_cancellation = false;
  s.auto_gain = false;
  s.noise_suppression = NoiseSuppression::Off;
  s.input_mode = InputMode::VoiceActivity;
  s.vad_auto = false;
  s.vad_threshold_db = -45.0f;
  return s;
}

// A failed create is recorded with its message and yields nullptr, so a test that asserts on p
// stops before using it.
std::unique_ptr<MicPipeline> make(const Settings& s, dfn::ModelCell* cell = nullptr) {
  auto p = MicPipeline::create(s, at_ms(0), cell);
  EXPECT_TRUE(p) << p.message();
  return p ? std::move(*p) : nullptr;
}

// `offset` keeps the phase running across frames: frame 3 is made with offset 1440 and carries on
// from sample 1439. Without it a 440 Hz tone, 4.4 cycles per frame, would jump at every frame
// border.
std::vector<float> tone(float amplitude, float hz, std::size_t n, std::size_t offset = 0) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = amplitude * std::sin(2.0f * float(M_PI) * hz * float(i + offset) / float(kSampleRate));
  return out;
}

struct Packet {
  std::uint8_t flag;
  std::vector<std::uint8_t> bytes;
};

struct Bench {
  AudioShared shared;
  std::vector<Packet> packets;
  // The lambda holds `this`, so a Bench has to stay where it was built; a copy's sink would still
  // fill the first one's packets. The bytes are copied so that tests can decode them after
  // process_frame returns.
  PacketSink sink = [this](std::uint8_t kind, std::uint8_t flag, std::span<const std::uint8_t> p) {
    EXPECT_EQ(kind, 0);
    packets.push_back({flag, {p.begin(), p.end()}});
  };
  Bench() { shared.ptt = std::make_shared<std::atomic<bool>>(false); }
};

TEST(MicPipeline, BitrateIsClampedAndReadBackFromTheEncoder) {
  // One value below the range, one above and one inside: 8 rises to 16,000 bit/s, 300 falls to
  // 256,000 and 64 comes back unchanged.
  for (auto [kbps, bits] : {std::pair{8u, 16'000}, {300u, 256'000}, {64u, 64'000}}) {
    auto s = plain();
    s.voice_bitrate_kbps = kbps;
    auto p = make(s);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->encoder_bitrate(), bits) << kbps;
  }
}

TEST(MicPipeline, InputGainBelowTheThresholdLeavesSamplesAlone) {
  // Each gain gets a fresh pipeline and the same tone, so the runs differ in gain alone.
  // process_frame works in place, which is why the processed audio is read back from `frame`.
  auto out_with = [](float gain) {
    auto s = plain();
    s.input_gain = gain;
    auto p = make(s);
    Bench run;
    std::vector<float> all;
    for (int f = 0; f < 20; ++f) {
      auto frame = tone(0.2f, 440.0f, 480, std::size_t(f) * 480);
      p->process_frame(frame, run.shared, at_ms(10.0 * f), run.sink);
      all.insert(all.end(), frame.begin(), frame.end());
    }
    return all;
  };
  auto unity = out_with(1.0f);
  // The match is exact: a gain this close to 1 must not touch a single sample, while 1.002 must.
  EXPECT_EQ(out_with(1.0005f), unity);
  auto raised = out_with(1.002f);
  ASSERT_NE(raised, unity);
  // Everything after the gain is linear here (high-pass filter only).
  EXPECT_NEAR(raised[9'000] / unity[9'000], 1.002f, 1e-4);
}

TEST(MicPipeline, LevelThresholdOpensTheGateWithA400MsTail) {
  auto p = make(plain());
  Bench run;
  std::vector<bool> sent;
  std::vector<float> meter;
  for (int f = 0; f < 80; ++f) {
    auto frame = f < 10 ? tone(0.14f, 1'000.0f, 480, std::size_t(f) * 480) : std::vector<float>(480, 0.0f);
    p->process_frame(frame, run.shared, at_ms(10.0 * f), run.sink);
    sent.push_back(run.shared.transmitting);
    meter.push_back(run.shared.level_db);
  }
  EXPECT_TRUE(sent[0]);  // the meter jumps to a louder frame's level at once
  EXPECT_GT(meter[0], -45.0f);
  // The last frame whose meter is above -45 (the meter falls by 0.15/0.85).
  int last = 0;
  for (int f = 0; f < 80; ++f)
    if (meter[std::size_t(f)] > -45.0f) last = f;
  // The smoothed meter outlasts the tone. From about -20 dB, a silent frame at -100 gives 0.15 ×
  // -100 + 0.85 × -20 = -32, still above -45, so the 400 ms count from a silent frame and not from
  // the end of the tone.
  EXPECT_GT(last, 9);
  EXPECT_TRUE(sent[std::size_t(last + 39)]);   // 390 ms later
  EXPECT_FALSE(sent[std::size_t(last + 40)]);  // 400 ms later
  EXPECT_FLOAT_EQ(meter[79], 0.15f * -100.0f + 0.85f * meter[78]);
}

TEST(MicPipeline, EachBurstStartsWithOnePrerollPacketOfTheSoundBeforeIt) {
  auto p = make(plain());
  Bench run;
  // Quiet tone (below the threshold), loud burst, 1 s of silence, loud burst.
  int frame_no = 0;
  // `frame_no` runs on across calls, so both the clock and the tone's phase continue from one feed
  // to the next.
  auto feed = [&](int frames, float amplitude) {
    for (int i = 0; i < frames; ++i, ++frame_no) {
      auto frame = tone(amplitude, 500.0f, 480, std::size_t(frame_no) * 480);
      p->process_frame(frame, run.shared, at_ms(10.0 * frame_no), run.sink);
    }
  };
  feed(20, 0.001f);  // -63 dBFS
  feed(10, 0.3f);
  // One second outlasts the meter's fall plus the 400 ms tail, so the gate closes and the next
  // loud frames count as a new burst with a pre-roll of its own.
  feed(100, 0.0f);
  feed(10, 0.3f);
  ASSERT_FALSE(run.packets.empty());
  std::vector<std::size_t> prerolls;
  for (std::size_t i = 0; i < run.packets.size(); ++i)
    if (run.packets[i].flag == 1) prerolls.push_back(i);
  ASSERT_EQ(prerolls.size(), 2u);
  EXPECT_EQ(prerolls[0], 0u);
  // The counter includes the pre-roll packets, since the sink receives them like the others.
  EXPECT_EQ(p->packets_sent, run.packets.size());

  // The first pre-roll holds the quiet tone heard just before the gate opened.
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(kSampleRate, 1, &err);
  std::vector<float> pcm(960);
  int n = opus_decode_float(dec, run.packets[0].bytes.data(), opus_int32(run.packets[0].bytes.size()), pcm.data(),
                            960, 0);
  opus_decoder_destroy(dec);
  ASSERT_EQ(n, 960);
  // Opus output starts with a few milliseconds of codec delay, so only the second 10 ms are
  // measured. The bounds enclose the quiet tone's -63 dB; the loud burst, near -13 dB, would fall
  // outside.
  float level = frame_level_db(std::span<const float>(pcm).subspan(480));
  EXPECT_GT(level, -75.0f);
  EXPECT_LT(level, -55.0f);
}

TEST(MicPipeline, PushToTalkKeepsSending200MsAfterRelease) {
  auto s = plain();
  s.input_mode = InputMode::PushToTalk;
  s.ptt_release_ms = 200;
  auto p = make(s);
  Bench run;
  std::vector<bool> sent;
  for (int f = 0; f < 50; ++f) {
    run.shared.ptt->store(f >= 5 && f < 10);  // held 50 … 90 ms
    // Silent frames could not pass the level threshold, so whatever is sent here is due to the key
    // alone.
    std::vector<float> frame(480, 0.0f);
    p->process_frame(frame, run.shared, at_ms(10.0 * f), run.sink);
    sent.push_back(run.shared.transmitting);
  }
  EXPECT_FALSE(sent[4]);
  EXPECT_TRUE(sent[5]);
  EXPECT_TRUE(sent[28]);   // 280 ms: 190 ms after the last held frame
  EXPECT_FALSE(sent[29]);  // 290 ms
}

TEST(MicPipeline, MutedOrDeafenedSendsNothingButTheMeterMoves) {
  for (bool deaf : {false, true}) {
    auto p = make(plain());
    Bench run;
    (deaf ? run.shared.deafened : run.shared.muted) = true;
    for (int f = 0; f < 20; ++f) {
      auto frame = tone(0.3f, 500.0f, 480, std::size_t(f) * 480);
      p->process_frame(frame, run.shared, at_ms(10.0 * f), run.sink);
    }
    EXPECT_TRUE(run.packets.empty());
    EXPECT_FALSE(run.shared.transmitting);
    EXPECT_FALSE(p->was_sending);
    // A 0.3 sine measures about -13 dB, so the meter is still fed by the microphone while nothing
    // is sent.
    EXPECT_GT(run.shared.level_db, -20.0f);
  }
}

TEST(MicPipeline, WithoutEchoCancellationPlaybackIsIgnored) {
  auto a = make(plain());
  auto b = make(plain());
  Bench ra, rb;
  std::vector<float> block(960, 0.5f);
  for (int f = 0; f < 30; ++f) {
    // Only `a` hears playback: 960 interleaved samples, or 10 ms of stereo. Both pipelines get
    // equal input at equal times, so any difference in the output would come from this call.
    a->feed_playback(block);
    auto fa = tone(0.1f, 300.0f, 480, std::size_t(f) * 480);
    auto fb = fa;
    a->process_frame(fa, ra.shared, at_ms(10.0 * f), ra.sink);
    b->process_frame(fb, rb.shared, at_ms(10.0 * f), rb.sink);
    ASSERT_EQ(fa, fb) << f;
  }
}

TEST(MicPipeline, IsolationWithAFailedModelStillGates) {
  // The loader always fails. The pipeline must still be created, keep its denoiser and warn once,
  // with has_isolation() false.
  dfn::ModelCell broken([]() -> Result<dfn::Model> { return make_error("no model here"); });
  testing::LogCapture log("tovra_engine::audio::capture");
  auto s = plain();
  s.noise_suppression = NoiseSuppression::Isolation;
  s.vad_auto = true;
  auto p = make(s, &broken);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->has_isolation());
  EXPECT_TRUE(p->has_denoiser());
  EXPECT_EQ(log.count_containing("voice isolation continues without the isolation model"), 1u);
  // Steady low noise: no voice, so the gate closes to 3 %.
  Bench run;
  std::mt19937 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.0003f);
  // One second gives the gain time to settle at its floor; the 1e-6 tolerance leaves no room for a
  // fade still under way.
  for (int f = 0; f < 100; ++f) {
    std::vector<float> frame(480);
    for (auto& x : frame) x = noise(rng);
    p->process_frame(frame, run.shared, at_ms(10.0 * f), run.sink);
  }
  EXPECT_NEAR(p->isolation_gain, 0.03f, 1e-6);
  EXPECT_FALSE(run.shared.transmitting);
  EXPECT_TRUE(run.packets.empty());
}

TEST(MicPipeline, EchoOfThePlaybackIsCancelled) {
  auto s = plain();
  s.echo_cancellation = true;
  auto p = make(s);
  Bench run;
  std::mt19937 rng(11);
  std::normal_distribution<float> far_noise(0.0f, 0.1f), near_noise(0.0f, 0.0005f);
  constexpr int kFrames = 800;  // 8 s
  constexpr int kDelayFrames = 6;  // 60 ms
  // The far end is generated up front because the microphone signal reads it six frames back. Its
  // level alternates between 0.3 and 1.0 every 20 frames (200 ms).
  std::vector<std::vector<float>> far(kFrames, std::vector<float>(480));
  // Far end: noise shaped into syllables, so it is speech-like in time.
  for (int f = 0; f < kFrames; ++f)
    for (int i = 0; i < 480; ++i)
      far[std::size_t(f)][std::size_t(i)] = far_noise(rng) * (0.3f + 0.7f * float((f / 20) % 2));
  double in_energy = 0.0, out_energy = 0.0;
  for (int f = 0; f < kFrames; ++f) {
    std::vector<float> block(960);
    for (int i = 0; i < 480; ++i) block[2 * i] = block[2 * i + 1] = far[std::size_t(f)][std::size_t(i)];
    // Playback goes in before the microphone frame of the same step, so the canceller has the
    // reference well before its echo arrives 60 ms later.
    p->feed_playback(block);
    std::vector<float> near(480);
    for (int i = 0; i < 480; ++i)
      near[std::size_t(i)] =
          (f >= kDelayFrames ? 0.5f * far[std::size_t(f - kDelayFrames)][std::size_t(i)] : 0.0f) + near_noise(rng);
    // Input energy has to be summed before process_frame overwrites `near`. Only the last 2 s
    // count, which leaves 6 s for the canceller to adapt.
    if (f >= kFrames - 200)
      for (float x : near) in_energy += double(x) * x;
    p->process_frame(near, run.shared, at_ms(10.0 * f), run.sink);
    if (f >= kFrames - 200)
      for (float x : near) out_energy += double(x) * x;
  }
  // The floor avoids a division by zero if the output is fully silent. 20 dB means a hundredth of
  // the energy; the added near-end noise lies about 37 dB below the echo, so it does not stand in
  // the way.
  double reduction_db = 10.0 * std::log10(in_energy / std::max(out_energy, 1e-20));
  EXPECT_GE(reduction_db, 20.0);
}

}  // namespace
}  // namespace tovra::audio
