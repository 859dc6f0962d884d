/*
 * Tests stream sound from its small rules up to real packets: the bit-rate limits, the gate that
 * drops long quiet, the refusal of two sources, and the synthetic tones. The largest test starts
 * the capture thread, whose sink gathers packets under a mutex, then decodes them with Opus and
 * measures each channel's pitch. It runs in real time, so it waits on a condition variable with a
 * deadline instead of sleeping.
 */
#include "engine/audio/stream_audio.h"

#include <opus/opus.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tovra::audio::stream {
namespace {

using namespace std::chrono_literals;

TEST(StreamAudio, BitRateIsClamped) {
  // The argument counts kilobits and the result bits per second: 128 gives 128'000, while 8 and
  // 500 are pulled to the floor and the ceiling.
  EXPECT_EQ(stream_bitrate(8), 32'000);
  EXPECT_EQ(stream_bitrate(128), 128'000);
  EXPECT_EQ(stream_bitrate(500), 256'000);
}

TEST(StreamAudio, QuietRule) {
  const std::vector<float> sound(kStreamBlockSamples, 0.1f), quiet(kStreamBlockSamples, 0.00005f);
  QuietGate gate;
  std::vector<int> flags;  // -1: skipped
  auto feed = [&](const std::vector<float>& b) {
    auto f = gate.admit(b);
    flags.push_back(f ? *f : -1);
  };
  feed(sound);
  feed(sound);
  for (int i = 0; i < 21; ++i) feed(quiet);
  feed(quiet);
  feed(sound);
  feed(quiet);
  feed(sound);
  std::vector<int> want = {1, 0};
  want.insert(want.end(), 20, 0);  // 400 ms of quiet still goes out
  // The 1 marks the first block sent after a gap, just as at the start. The lone quiet block after
  // it goes out as 0, because sound starts the count of quiet blocks over.
  want.insert(want.end(), {-1, -1, 1, 0, 0});
  EXPECT_EQ(flags, want);
  // Silence from the start sends nothing.
  QuietGate fresh;
  // The 20-block allowance applies only after sound, so a new gate skips even its first quiet
  // block.
  EXPECT_FALSE(fresh.admit(quiet));
}

TEST(StreamAudio, OtherSourcesAreNotAvailableYet) {
  for (auto source : {StreamAudioSource{StreamAudioSource::Tag::SystemExceptSelf},
                      StreamAudioSource{StreamAudioSource::Tag::Process, 4242}}) {
    auto r = start_capture_thread(source, 128, [](std::uint8_t, std::uint8_t, std::span<const std::uint8_t>) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.message(), "sharing sound isn't available on this system yet");
  }
}

// The tone's frequency from its zero crossings.
double frequency(const std::vector<float>& samples) {
  int crossings = 0;
  for (std::size_t i = 1; i < samples.size(); ++i)
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  // A sine crosses zero twice per period, hence the halving. Over the 0.4 s measured below, one
  // crossing more or less shifts the result by 1.25 Hz, well within the tolerance of 10.
  return crossings / 2.0 / (samples.size() / 48000.0);
}

TEST(StreamAudio, SyntheticSourceSendsTwoTonesInTwentyMillisecondPackets) {
  // The capture thread is left to end by itself and may deliver the packet in
  // hand after the handle is gone, so what its sink touches is shared with it.
  struct Received {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> packets;
  };
  auto received = std::make_shared<Received>();
  auto capture = start_capture_thread(StreamAudioSource{}, 128,
                                      [received](std::uint8_t kind, std::uint8_t flag,
                                                 std::span<const std::uint8_t> p) {
                                        EXPECT_EQ(kind, 3);
                                        std::lock_guard l(received->m);
                                        received->packets.emplace_back(flag,
                                                                       std::vector<std::uint8_t>(p.begin(), p.end()));
                                        received->cv.notify_all();
                                      });
  ASSERT_TRUE(capture) << capture.message();
  {
    std::unique_lock l(received->m);
    // The wait gives up the mutex, so the sink can add packets meanwhile.
    ASSERT_TRUE(received->cv.wait_for(l, 30s, [&] { return received->packets.size() >= 25; }));
  }
  EXPECT_GE((*capture)->packets(), 24u);  // counted just after the sink call
  EXPECT_FALSE((*capture)->error());
  capture->reset();  // returns at once; the thread ends by itself
  // The thread may still be adding a packet, which could move the vector's storage during the loop
  // below.
  std::lock_guard l(received->m);
  const auto& packets = received->packets;
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 2, &err);
  ASSERT_EQ(err, OPUS_OK);
  // 5760 frames are 120 ms at 48 kHz, the longest an Opus packet can hold, here for two channels.
  std::vector<float> left, right, pcm(5760 * 2);
  for (std::size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(packets[i].first, i == 0 ? 1 : 0) << i;
    EXPECT_LE(packets[i].second.size(), kStreamPacketLimit);
    const int n = opus_decode_float(dec, packets[i].second.data(), static_cast<opus_int32>(packets[i].second.size()),
                                    pcm.data(), 5760, 0);
    ASSERT_EQ(n, 960);
    // These packets are decoded all the same, since the decoder carries state from one to the
    // next. The other 20 give 20 × 960 = 19,200 frames per channel.
    if (i < 5) continue;  // the codec's start-up
    for (int f = 0; f < n; ++f) {
      left.push_back(pcm[2 * f]);
      right.push_back(pcm[2 * f + 1]);
    }
  }
  opus_decoder_destroy(dec);
  EXPECT_NEAR(frequency(left), 523.25, 10);
  EXPECT_NEAR(frequency(right), 784.0, 10);
  float peak = 0;
  for (float v : left) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(peak, 0.15f, 0.03f);
}

TEST(StreamAudio, SyntheticFrames) {
  EXPECT_EQ(synthetic_frame(0), (std::pair<float, float>{0.0f, 0.0f}));
  // A quarter period of the left tone in: near its peak.
  auto [l, r] = synthetic_frame(static_cast<std::uint64_t>(48000 / 523.25 / 4));
  EXPECT_NEAR(l, 0.15f, 0.01f);
  EXPECT_LT(std::fabs(r), 0.15f);
}

}  // namespace
}  // namespace tovra::audio::stream
