// Microphone pipeline cost per 10 ms frame, as % of the frame (10 ms of one
// core), for each noise-suppression mode with echo cancellation on and off,
// beside the floor: the same frames through a bare audio processor of the
// same configuration (ProcessReverseStream + ProcessStream) and opus_encode
// once per 20 ms, called directly. A second floor adds the direct calls of
// the mode's denoiser and isolation stage, so that what remains is the
// pipeline's own glue (gain, levels, gate, copies, packet assembly).
#include <opus.h>
#include <time.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "engine/audio/denoiser.h"
#include "engine/audio/isolation_stage.h"
#include "engine/audio/mic_pipeline.h"

using namespace tovra;
using namespace tovra::audio;

namespace {

constexpr int kFrames = 1'000;  // 10 s
constexpr int kRounds = 7;      // the best of these

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Signal {
  std::vector<std::vector<float>> near;   // 480 each
  std::vector<std::vector<float>> block;  // 960 each (far end, stereo)
};

// Speech-like far and near ends: gliding tones in syllables over noise; the
// near end also carries the far end 60 ms late at half level.
Signal make_signal() {
  Signal s;
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.003f);
  std::vector<float> far(std::size_t(kFrames) * 480);
  double pf = 0, pn = 0;
  for (std::size_t i = 0; i < far.size(); ++i) {
    double t = double(i) / kSampleRate;
    pf += 2 * M_PI * (180.0 + 50.0 * std::sin(2 * M_PI * 0.5 * t)) / kSampleRate;
    far[i] = 0.2f * float(0.5 + 0.5 * std::sin(2 * M_PI * 3.0 * t)) * float(std::sin(pf) + 0.3 * std::sin(3 * pf));
  }
  for (int f = 0; f < kFrames; ++f) {
    std::vector<float> near(480), block(960);
    for (int i = 0; i < 480; ++i) {
      std::size_t k = std::size_t(f) * 480 + std::size_t(i);
      double t = double(k) / kSampleRate;
      pn += 2 * M_PI * (120.0 + 30.0 * std::sin(2 * M_PI * 0.3 * t)) / kSampleRate;
      float voice = (f / 40) % 2 ? 0.25f * float(std::sin(pn)) : 0.0f;
      float echo = k >= 2'880 ? 0.5f * far[k - 2'880] : 0.0f;
      near[std::size_t(i)] = voice + echo + noise(rng);
      block[std::size_t(2 * i)] = block[std::size_t(2 * i + 1)] = far[k];
    }
    s.near.push_back(std::move(near));
    s.block.push_back(std::move(block));
  }
  return s;
}

Settings settings_for(NoiseSuppression mode, bool echo) {
  Settings s;
  s.noise_suppression = mode;
  s.echo_cancellation = echo;
  s.auto_gain = true;
  // The gate held open, so every packet is encoded as in the floor.
  s.input_mode = InputMode::PushToTalk;
  return s;
}

// Seconds of CPU for the whole signal through the pipeline.
double run_pipeline(const Signal& sig, const Settings& settings) {
  auto made = MicPipeline::create(settings, Instant(std::chrono::hours(1)));
  if (!made) {
    std::printf("pipeline failed: %s\n", made.message().c_str());
    return 0;
  }
  auto& p = **made;
  AudioShared shared;
  shared.ptt = std::make_shared<std::atomic<bool>>(true);
  PacketSink sink = [](std::uint8_t, std::uint8_t, std::span<const std::uint8_t>) {};
  std::vector<float> frame(480);
  double start = thread_cpu_seconds();
  for (int f = 0; f < kFrames; ++f) {
    p.feed_playback(sig.block[std::size_t(f)]);
    std::copy(sig.near[std::size_t(f)].begin(), sig.near[std::size_t(f)].end(), frame.begin());
    p.process_frame(frame, shared, Instant(std::chrono::hours(1)) + std::chrono::milliseconds(10 * f), sink);
  }
  return thread_cpu_seconds() - start;
}

// The floor: the same work called directly. `with_stages` adds the mode's
// denoiser and isolation stage.
double run_floor(const Signal& sig, const Settings& settings, bool with_stages) {
  webrtc::Config config;
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  webrtc::ProcessingConfig streams = {{webrtc::StreamConfig(kSampleRate, 1), webrtc::StreamConfig(kSampleRate, 1),
                                       webrtc::StreamConfig(kSampleRate, 1), webrtc::StreamConfig(kSampleRate, 1)}};
  apm->Initialize(streams);
  apm->echo_cancellation()->Enable(settings.echo_cancellation);
  apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
  apm->gain_control()->set_target_level_dbfs(5);
  apm->gain_control()->set_compression_gain_db(15);
  apm->gain_control()->enable_limiter(true);
  apm->gain_control()->Enable(settings.auto_gain);
  bool standard = settings.noise_suppression == NoiseSuppression::Standard;
  apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
  apm->noise_suppression()->Enable(standard);
  apm->high_pass_filter()->Enable(true);
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &err);
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(64'000));
  opus_encoder_ctl(enc, OPUS_SET_VBR(1));
  opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
  opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10));
  std::unique_ptr<Denoiser> denoiser;
  std::optional<dfn::IsolationStage> isolation;
  auto mode = settings.noise_suppression;
  if (with_stages && (mode == NoiseSuppression::Strong || mode == NoiseSuppression::Isolation))
    denoiser = std::move(Denoiser::create().value());
  if (with_stages && mode == NoiseSuppression::Isolation) {
    auto stage = dfn::IsolationStage::create();
    if (stage) isolation.emplace(std::move(*stage));
  }
  webrtc::StreamConfig mono(kSampleRate, 1);
  std::vector<float> render(480), frame(480), packet(960), scaled(480), out(480);
  std::vector<std::uint8_t> bytes(1'500);
  double start = thread_cpu_seconds();
  for (int f = 0; f < kFrames; ++f) {
    const auto& block = sig.block[std::size_t(f)];
    if (settings.echo_cancellation) {
      for (int i = 0; i < 480; ++i) render[std::size_t(i)] = (block[std::size_t(2 * i)] + block[std::size_t(2 * i + 1)]) * 0.5f;
      const float* src[] = {render.data()};
      float* dst[] = {render.data()};
      apm->ProcessReverseStream(src, mono, mono, dst);
      apm->set_stream_delay_ms(60);
    }
    const float* src[] = {sig.near[std::size_t(f)].data()};
    float* dst[] = {frame.data()};
    apm->ProcessStream(src, mono, mono, dst);
    if (isolation) isolation->process(frame, 480);
    if (denoiser) {
      for (int i = 0; i < 480; ++i) scaled[std::size_t(i)] = frame[std::size_t(i)] * 32768.0f;
      denoiser->process(scaled, out);
    }
    std::copy(frame.begin(), frame.end(), packet.begin() + (f % 2) * 480);
    if (f % 2 == 1) opus_encode_float(enc, packet.data(), 960, bytes.data(), 1'500);
  }
  double spent = thread_cpu_seconds() - start;
  opus_encoder_destroy(enc);
  return spent;
}

const char* name_of(NoiseSuppression m) {
  switch (m) {
    case NoiseSuppression::Off: return "Off";
    case NoiseSuppression::Standard: return "Standard";
    case NoiseSuppression::Strong: return "Strong";
    case NoiseSuppression::Isolation: return "Isolation";
  }
  return "?";
}

}  // namespace

int main() {
  auto sig = make_signal();
  (void)dfn::shared_model();  // the model loads once, outside the timings
  std::printf("microphone pipeline per 10 ms frame (%% of the frame; best of %d runs of %d frames)\n", kRounds,
              kFrames);
  std::printf("%-10s %-5s %9s %9s %9s %12s %12s\n", "mode", "echo", "pipeline", "floor", "floor+", "vs floor",
              "glue vs fl+");
  for (auto mode : {NoiseSuppression::Off, NoiseSuppression::Standard, NoiseSuppression::Strong,
                    NoiseSuppression::Isolation}) {
    for (bool echo : {true, false}) {
      auto s = settings_for(mode, echo);
      // Interleaved rounds, so that all three see the same machine load.
      double pipe = 1e9, floor = 1e9, floor_plus = 1e9;
      for (int r = 0; r < kRounds; ++r) {
        pipe = std::min(pipe, run_pipeline(sig, s));
        floor = std::min(floor, run_floor(sig, s, false));
        floor_plus = std::min(floor_plus, run_floor(sig, s, true));
      }
      auto pct = [](double seconds) { return seconds / kFrames / 0.010 * 100.0; };
      std::printf("%-10s %-5s %8.2f%% %8.2f%% %8.2f%% %+11.1f%% %+11.1f%%\n", name_of(mode), echo ? "on" : "off",
                  pct(pipe), pct(floor), pct(floor_plus), (pipe / floor - 1.0) * 100.0,
                  (pipe / floor_plus - 1.0) * 100.0);
    }
  }
  return 0;
}
