// Engine audio costs:
// 1. One 10 ms playback block for 1, 5 and 25 remote voices at 50 packets/s:
//    jitter pulls with Opus decoding, audio::mix and the two playback
//    resamplers (48 → 44.1 kHz), as % of one core, beside the floor of the
//    same number of bare opus_decode_float calls on the same packets.
// 2. The resampler per 480 samples beside libspeexdsp's float resampler at
//    quality 10, both directions.
// 3. Voice isolation: mean and slowest of 300 hops.
#include <opus.h>
#include <speex/speex_resampler.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

#include "engine/audio/isolation_stage.h"
#include "engine/audio/mixer.h"
#include "engine/audio/resampler.h"

using namespace tovra::audio;

namespace {

// CPU time of the calling thread, so time spent waiting or preempted doesn't count. Only
// differences between two readings mean anything.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Results are stored here because volatile writes must happen, which keeps the measured work from
// being optimized away.
volatile float sink;

// 10 s of speech-like packets (a gliding tone with syllable bursts) per voice.
std::vector<std::vector<std::uint8_t>> make_packets(int voice, int count) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
  // The encoder adds in-band FEC only when it expects some loss, so the setting above needs this
  // one.
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
  // Seeded by the voice number: each voice has its own noise, and it is the same on every run.
  std::mt19937 rng(voice);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  std::vector<std::vector<std::uint8_t>> packets;
  // 960 samples are 20 ms at 48 kHz, so 500 packets make 10 s.
  std::vector<float> pcm(960);
  double phase = 0;
  for (int p = 0; p < count; ++p) {
    for (int i = 0; i < 960; ++i) {
      double t = double(p * 960 + i) / kSampleRate;
      double hz = 140.0 + 20.0 * voice + 40.0 * std::sin(2 * M_PI * 0.7 * t);
      // The phase is summed step by step so the tone stays continuous while its pitch glides;
      // voice 0 moves between 100 and 180 Hz.
      phase += 2 * M_PI * hz / kSampleRate;
      float envelope = float(0.5 + 0.5 * std::sin(2 * M_PI * 4.0 * t));
      pcm[std::size_t(i)] = 0.25f * envelope * float(std::sin(phase) + 0.3 * std::sin(3 * phase)) + noise(rng);
    }
    std::vector<std::uint8_t> out(1500);
    int n = opus_encode_float(enc, pcm.data(), 960, out.data(), 1500);
    // A negative return is an Opus error code; it becomes an empty packet instead of a huge size.
    out.resize(std::size_t(std::max(n, 0)));
    packets.push_back(std::move(out));
  }
  opus_encoder_destroy(enc);
  return packets;
}

// Plays the packets through the mixer in simulated time, then decodes the same ones bare for
// comparison. `packets` must hold at least `streams` voices with 500 packets each.
void bench_mix(int streams, const std::vector<std::vector<std::vector<std::uint8_t>>>& packets) {
  const int blocks = 1000;  // 10 s of audio
  Mixer mixer;
  std::mutex mixer_lock;
  Resampler left(48000, 44100), right(48000, 44100);
  std::vector<float> out(kBlockSamples), l(kFrameSamples), r(kFrameSamples), lo, ro;
  // A block gives about 441 samples at 44.1 kHz (480 × 44100 / 48000), so 1024 leaves room and the
  // timed part needn't grow the vectors.
  lo.reserve(1024);
  ro.reserve(1024);
  auto t0 = Instant(std::chrono::hours(1));
  double busy = 0, worst = 0;
  for (int b = 0; b < blocks; ++b) {
    // Time moves on by exactly 10 ms a block however fast the loop runs, so packets arrive evenly.
    auto now = t0 + std::chrono::milliseconds(10 * b);
    // A packet lasts two blocks, so blocks 0, 2 and 4 push packets 0, 1 and 2. Pushing stays
    // outside the timed part.
    if (b % 2 == 0) {
      std::lock_guard lock(mixer_lock);
      for (int s = 0; s < streams; ++s) {
        const auto& p = packets[std::size_t(s)][std::size_t(b / 2)];
        JitterBuffer::push(mixer, std::uint32_t(s + 1), kMicrophoneKind, std::uint32_t(b / 2), 0, p, now);
      }
    }
    double start = thread_cpu_seconds();
    {
      std::lock_guard lock(mixer_lock);
      mix(mixer, out, now);
    }
    // The mix is interleaved stereo, and each resampler takes one channel.
    for (std::size_t i = 0; i < kFrameSamples; ++i) {
      l[i] = out[2 * i];
      r[i] = out[2 * i + 1];
    }
    lo.clear();
    ro.clear();
    left.process(l, lo);
    right.process(r, ro);
    double spent = thread_cpu_seconds() - start;
    busy += spent;
    worst = std::max(worst, spent);
    sink = lo.empty() ? 0.0f : lo[0];
  }

  // Floor: the same packets through bare decoders, one per stream.
  std::vector<OpusDecoder*> decoders;
  // Opus decoding depends on earlier packets, so every stream needs a decoder of its own.
  for (int s = 0; s < streams; ++s) {
    int err = 0;
    decoders.push_back(opus_decoder_create(kSampleRate, 1, &err));
  }
  // 5760 samples are 120 ms at 48 kHz, the longest audio an Opus packet can hold.
  std::vector<float> pcm(5760);
  double floor_start = thread_cpu_seconds();
  for (int p = 0; p < blocks / 2; ++p) {
    for (int s = 0; s < streams; ++s) {
      const auto& packet = packets[std::size_t(s)][std::size_t(p)];
      opus_decode_float(decoders[std::size_t(s)], packet.data(), opus_int32(packet.size()), pcm.data(), 5760, 0);
    }
    sink = pcm[0];
  }
  double floor = thread_cpu_seconds() - floor_start;
  for (auto* d : decoders) opus_decoder_destroy(d);

  double per_block_us = busy / blocks * 1e6;
  // Divided by the 1000 blocks, not the 500 packets per stream, so both figures are per 10 ms.
  double floor_us = floor / blocks * 1e6;
  // A block is 10,000 us, so us / 100 is the percentage: 250 us is 2.5 %. Glue is the cost above
  // the floor: 120 us against 100 us gives +20 %.
  std::printf("  %2d streams: %7.1f us per 10 ms block = %5.2f %% of a core (slowest block %6.1f us); "
              "floor %d bare decodes: %7.1f us = %5.2f %%; glue %+.1f %%\n",
              streams, per_block_us, per_block_us / 100.0, worst * 1e6, streams, floor_us, floor_us / 100.0,
              (per_block_us / floor_us - 1.0) * 100.0);
}

void bench_resampler(std::uint32_t in_rate, std::uint32_t out_rate) {
  const int rounds = 20000;
  std::vector<float> in(480);
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  // Both resamplers get this same block in every round.
  for (float& s : in) s = d(rng);

  Resampler ours(in_rate, out_rate);
  std::vector<float> out;
  out.reserve(1024);
  double start = thread_cpu_seconds();
  for (int i = 0; i < rounds; ++i) {
    out.clear();
    ours.process(in, out);
  }
  double ours_us = (thread_cpu_seconds() - start) / rounds * 1e6;
  sink = out.empty() ? 0.0f : out[0];

  int err = 0;
  SpeexResamplerState* speex = speex_resampler_init(1, in_rate, out_rate, 10, &err);
  // Skips the leading zeros that the filter's delay would put at the start of the output.
  speex_resampler_skip_zeros(speex);
  std::vector<float> sout(1024);
  start = thread_cpu_seconds();
  for (int i = 0; i < rounds; ++i) {
    // Speex overwrites both lengths with the samples it consumed and produced, so they are set
    // again each round.
    spx_uint32_t in_len = 480, out_len = 1024;
    speex_resampler_process_float(speex, 0, in.data(), &in_len, sout.data(), &out_len);
  }
  // A printed ratio below 1 means Resampler took less time than speexdsp.
  double speex_us = (thread_cpu_seconds() - start) / rounds * 1e6;
  sink = sout[0];
  speex_resampler_destroy(speex);
  std::printf("  %u -> %u Hz: Resampler %.2f us per 480 samples; speexdsp quality 10 %.2f us (ratio %.2f)\n",
              in_rate, out_rate, ours_us, speex_us, ours_us / speex_us);
}

void bench_isolation() {
  auto stage = dfn::IsolationStage::create();
  // Without a stage the reason is printed and this part is skipped; the program still exits with
  // 0.
  if (!stage) {
    std::printf("  isolation unavailable: %s\n", stage.message().c_str());
    return;
  }
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> frame(480);
  double total = 0, slowest = 0;
  for (int hop = 0; hop < 300; ++hop) {
    // Fresh noise for each hop, made before the clock starts.
    for (float& s : frame) s = noise(rng);
    // Wall time here, unlike the CPU time above, so the slowest hop includes any preemption.
    auto start = std::chrono::steady_clock::now();
    float lsnr = stage->process(frame, 480);
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    sink = lsnr;
    total += us;
    slowest = std::max(slowest, us);
  }
  std::printf("  300 hops: mean %.1f us, slowest %.1f us per 10 ms hop (%.2f %% of the hop on average)\n",
              total / 300, slowest, total / 300 / 100.0);
}

}  // namespace

int main() {
  std::vector<std::vector<std::vector<std::uint8_t>>> packets;
  // All 25 voices are encoded once, ahead of the timing; the runs with 1 and 5 streams use the
  // first ones.
  for (int s = 0; s < 25; ++s) packets.push_back(make_packets(s, 500));
  std::printf("playback block (pull + decode + mix + 2 resamplers 48 -> 44.1 kHz), goal < 5 %% at 25:\n");
  for (int streams : {1, 5, 25}) bench_mix(streams, packets);
  std::printf("resampler, beside libspeexdsp's float resampler:\n");
  bench_resampler(48000, 44100);
  bench_resampler(44100, 48000);
  std::printf("voice isolation (goal: well under 10 ms a hop):\n");
  bench_isolation();
  return 0;
}
