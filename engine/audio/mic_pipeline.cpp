/*
 * Builds the microphone's processing chain and runs each 10 ms frame through it to a gated 20 ms
 * Opus packet. The step order in process_frame matters: levels and speech probability feed the
 * hold deadlines, those drive the near-speaker gate, and transmit_decision reads the results of
 * all of them. Each hold is an Instant that a qualifying frame pushes forward and that counts as
 * active while now is before it. Audio is buffered even while nothing is sent, so that a new burst
 * can begin with the packet before it.
 */
#include "engine/audio/mic_pipeline.h"

#include <fmt/format.h>
#include <opus.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>

#include "engine/audio/audio_log.h"

namespace tovra::audio {
namespace {

using namespace std::chrono_literals;

// Gains within 0.001 of 1.0 skip the multiplication.
constexpr float kGainEpsilon = 0.001f;
// Shared by the voice hold and the near-speaker hold; each qualifying frame restarts it, so short
// pauses between words don't close the gate.
constexpr auto kHold = 350ms;
constexpr auto kSendTail = 400ms;

Instant after(Instant now, std::chrono::milliseconds d) { return now + d; }

}  // namespace

// Accumulates in double so that small squares are not lost in a long sum. A constant 0.1 has a
// mean square of 0.01 and gives -20 dB. The 1e-10 floor is itself -100 dB, so the result has no
// jump there, and it also keeps log10 away from zero.
float frame_level_db(std::span<const float> frame) {
  double sum = 0.0;
  for (float x : frame) sum += double(x) * double(x);
  double m = frame.empty() ? 0.0 : sum / double(frame.size());
  return m > 1e-10 ? float(10.0 * std::log10(m)) : kSilenceDb;
}

void MicPipeline::ApmDeleter::operator()(webrtc::AudioProcessing* apm) const { delete apm; }
void MicPipeline::EncoderDeleter::operator()(OpusEncoder* enc) const { opus_encoder_destroy(enc); }

// All four deadlines start at now, and the tests are strictly "now < deadline", so every gate
// begins closed.
MicPipeline::MicPipeline(const Settings& settings, Instant now)
    : settings_(settings), send_until_(now), ptt_until_(now), voice_until_(now), isolation_until_(now) {}
MicPipeline::~MicPipeline() = default;

Result<std::unique_ptr<MicPipeline>> MicPipeline::create(const Settings& settings, Instant now,
                                                         dfn::ModelCell* cell) {
  // The constructor is private, so make_unique cannot reach it. An early error return below
  // destroys whatever has been built so far.
  std::unique_ptr<MicPipeline> p(new MicPipeline(settings, now));

  // 1. The audio processor, 48 kHz mono both ways.
  webrtc::Config config;
  p->apm_.reset(webrtc::AudioProcessing::Create(config));
  if (!p->apm_) return make_error("the audio processor could not be created");
  auto& apm = *p->apm_;
  webrtc::ProcessingConfig streams = {{webrtc::StreamConfig(kSampleRate, 1), webrtc::StreamConfig(kSampleRate, 1),
                                       webrtc::StreamConfig(kSampleRate, 1), webrtc::StreamConfig(kSampleRate, 1)}};
  if (int err = apm.Initialize(streams); err != 0)
    return make_error(fmt::format("the audio processor refused 48 kHz mono ({})", err));
  auto check = [](int err, const char* what) -> Status {
    if (err != 0) return make_error(fmt::format("the audio processor refused {} ({})", what, err));
    return {};
  };
  if (auto s = check(apm.echo_cancellation()->Enable(settings.echo_cancellation), "the echo canceller"); !s)
    return s.error();
  // The gain controller here has only the adaptive digital mode: the target
  // level is the headroom, the compression gain the initial gain.
  auto* agc = apm.gain_control();
  // With auto gain off these settings are skipped, but the controller is still explicitly disabled
  // by the Enable call below.
  if (settings.auto_gain) {
    if (auto s = check(agc->set_mode(webrtc::GainControl::kAdaptiveDigital), "the gain mode"); !s) return s.error();
    if (auto s = check(agc->set_target_level_dbfs(5), "the gain target"); !s) return s.error();
    if (auto s = check(agc->set_compression_gain_db(15), "the gain"); !s) return s.error();
    if (auto s = check(agc->enable_limiter(true), "the limiter"); !s) return s.error();
  }
  if (auto s = check(agc->Enable(settings.auto_gain), "the gain controller"); !s) return s.error();
  bool standard = settings.noise_suppression == NoiseSuppression::Standard;
  // Only Standard uses the processor's own suppressor. Strong and Isolation turn it off because
  // the separate denoiser handles them.
  if (standard) {
    if (auto s = check(apm.noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh), "the noise level"); !s)
      return s.error();
  }
  if (auto s = check(apm.noise_suppression()->Enable(standard), "the noise suppressor"); !s) return s.error();
  if (auto s = check(apm.high_pass_filter()->Enable(true), "the high-pass filter"); !s) return s.error();

  // 2. The Opus encoder, set up in this order.
  int err = 0;
  p->encoder_.reset(opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &err));
  if (err != OPUS_OK || !p->encoder_) return make_error(fmt::format("opus_encoder_create failed ({})", err));
  auto* enc = p->encoder_.get();
  // The setting is limited before conversion to bit/s: 8 becomes 16000 and 500 becomes 256000.
  int bitrate = int(std::clamp<std::uint32_t>(settings.voice_bitrate_kbps, 16, 256)) * 1000;
  struct Step {
    const char* name;
    int result;
  };
  // The braced list makes all five calls, left to right, before the loop looks at a result. The
  // error therefore names the first call that failed, although the later ones have run too.
  for (auto step : {Step{"OPUS_SET_BITRATE", opus_encoder_ctl(enc, OPUS_SET_BITRATE(bitrate))},
                    Step{"OPUS_SET_VBR", opus_encoder_ctl(enc, OPUS_SET_VBR(1))},
                    Step{"OPUS_SET_INBAND_FEC", opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1))},
                    Step{"OPUS_SET_PACKET_LOSS_PERC", opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10))},
                    Step{"OPUS_SET_COMPLEXITY", opus_encoder_ctl(enc, OPUS_SET_COMPLEXITY(10))}}) {
    if (step.result != OPUS_OK) return make_error(fmt::format("opus {} failed ({})", step.name, step.result));
  }

  // 3. The denoiser.
  auto mode = settings.noise_suppression;
  if (mode == NoiseSuppression::Strong || mode == NoiseSuppression::Isolation) {
    auto denoiser = Denoiser::create();
    if (!denoiser) return denoiser.error();
    p->denoiser_ = std::move(*denoiser);
  }
  // 4. The isolation stage.
  if (mode == NoiseSuppression::Isolation) {
    // A failure here is not fatal. The denoiser built above then cleans the frame itself, and the
    // near-speaker gate still runs because it tests the setting, not this stage.
    auto stage = cell ? dfn::IsolationStage::create(*cell) : dfn::IsolationStage::create();
    if (stage)
      p->isolation_.emplace(std::move(*stage));
    else
      log_target("tovra_engine::audio::capture")
          ->warn("voice isolation continues without the isolation model: {}", stage.message());
  }
  return p;
}

int MicPipeline::encoder_bitrate() const {
  opus_int32 rate = 0;
  opus_encoder_ctl(encoder_.get(), OPUS_GET_BITRATE(&rate));
  return rate;
}

// Averaging instead of adding keeps the mix in range: 0.8 and 0.4 give 0.6. The processor writes
// back into render_, and that output is not used.
void MicPipeline::feed_playback(std::span<const float> block) {
  if (!settings_.echo_cancellation) return;
  for (std::size_t i = 0; i < kFrameSamples; ++i) render_[i] = (block[2 * i] + block[2 * i + 1]) * 0.5f;
  webrtc::StreamConfig mono(kSampleRate, 1);
  const float* src[] = {render_.data()};
  float* dst[] = {render_.data()};
  apm_->ProcessReverseStream(src, mono, mono, dst);
}

void MicPipeline::process_frame(std::span<float> frame, AudioShared& shared, Instant now, const PacketSink& sink) {
  // 1. Input gain.
  if (std::fabs(settings_.input_gain - 1.0f) > kGainEpsilon)
    for (float& x : frame) x *= settings_.input_gain;
  // 2. Echo delay.
  if (settings_.echo_cancellation) apm_->set_stream_delay_ms(int(std::min<std::uint32_t>(echo_delay_ms, 500)));
  // 3. Raw level.
  float raw = frame_level_db(frame);
  // 4. The processor.
  std::copy(frame.begin(), frame.begin() + kFrameSamples, raw_.begin());
  webrtc::StreamConfig mono(kSampleRate, 1);
  const float* src[] = {raw_.data()};
  float* dst[] = {frame.data()};
  // raw_ holds the frame after input gain, so a refused frame goes on unprocessed instead of half
  // written.
  if (apm_->ProcessStream(src, mono, mono, dst) != 0) std::copy(raw_.begin(), raw_.end(), frame.begin());
  // 5. Isolation and the speech probability.
  if (isolation_) {
    // Isolation rewrites the frame in place, so the denoiser gets a copy taken before it. Here
    // only its speech probability is used; its audio in denoise_out_ is dropped.
    std::copy(frame.begin(), frame.begin() + kFrameSamples, pre_isolation_.begin());
    lsnr_db = isolation_->process(frame, kFrameSamples);
    if (denoiser_) {
      for (std::size_t i = 0; i < kFrameSamples; ++i) denoise_in_[i] = pre_isolation_[i] * 32768.0f;
      voice_probability = denoiser_->process(denoise_in_, denoise_out_);
    }
  } else if (denoiser_) {
    // The denoiser works at 16-bit sample scale: 0.5 goes in as 16384, and its output is divided
    // back.
    for (std::size_t i = 0; i < kFrameSamples; ++i) denoise_in_[i] = frame[i] * 32768.0f;
    voice_probability = denoiser_->process(denoise_in_, denoise_out_);
    for (std::size_t i = 0; i < kFrameSamples; ++i) frame[i] = denoise_out_[i] / 32768.0f;
  }
  // 6. Processed level.
  float level = frame_level_db(frame);
  float p = voice_probability;
  // 7. Voice hold.
  if (denoiser_) {
    // The peak rises at once but falls by at most 0.6 dB per frame, about 60 dB per second.
    peak_db = level > peak_db ? level : std::max(peak_db - 0.6f, level);
    // Kept as linear power because the gate averages the last five frames (50 ms), and decibels
    // cannot be averaged that way.
    raw_powers_[raw_index_] = raw > kSilenceDb ? std::pow(10.0f, raw / 10.0f) : 1e-10f;
    raw_index_ = (raw_index_ + 1) % raw_powers_.size();
    bool running = now < voice_until_;
    // Starting a hold takes a probability above 0.6 and, with isolation, enough lsnr_db. A running
    // hold is renewed by anything above 0.2, so soft word endings are kept.
    if ((p > 0.6f && (!isolation_ || lsnr_db > lsnr_threshold_db)) || (p > 0.2f && running))
      voice_until_ = after(now, kHold);
  }
  // 8. The near-speaker gate.
  if (settings_.noise_suppression == NoiseSuppression::Isolation) {
    bool voice = now < voice_until_;
    float a = 0.0f;
    for (float x : raw_powers_) a += x;
    a /= float(raw_powers_.size());
    float g = a > 1e-10f ? 10.0f * std::log10(a) : kSilenceDb;
    float& s = speech_level_db;
    // Learns the near speaker's usual level from clear speech only. From -100, a first reading of
    // -30 is taken whole; a later -20 moves it to -29.5, and -34 would move it from -30 to just
    // -30.04. Readings 8 dB or more below are ignored, so a distant voice doesn't drag the
    // reference down.
    if (a > 1e-10f && g > -70.0f && p > 0.8f) {
      if (g > s)
        s += (g - s) * (s < -90.0f ? 1.0f : 0.05f);
      else if (g > s - 8.0f)
        s += (g - s) * 0.01f;
    }
    bool held = now < isolation_until_;
    // The margin widens once open: with a learned level of -30, opening needs more than -42 dB but
    // staying open needs only more than -50, which stops flutter at the edge.
    if (voice && (p > 0.5f || held) && g > s - (held ? 20.0f : 12.0f)) isolation_until_ = after(now, kHold);
    float target = now < isolation_until_ ? 1.0f : voice ? 0.05f : 0.03f;
    float g0 = isolation_gain;
    // Opening reaches 1.0 within one frame; closing multiplies by 0.7 per frame, so 1.0 falls to
    // 0.03 in ten frames. The ramp below starts from the previous frame's end gain to avoid
    // clicks.
    float g1 = g0 > target ? std::max(0.7f * g0, target) : target;
    for (std::size_t i = 0; i < kFrameSamples; ++i) frame[i] *= g0 + (g1 - g0) * float(i) / float(kFrameSamples);
    isolation_gain = g1;
  }
  // 9. The meter.
  level_db = level_db < level ? level : 0.15f * level + 0.85f * level_db;
  shared.level_db.store(level_db, std::memory_order_relaxed);
  // 10. The transmit decision.
  bool transmitting = transmit_decision(shared, now);
  shared.transmitting.store(transmitting, std::memory_order_relaxed);
  // 11. Packets of 20 ms.
  std::copy(frame.begin(), frame.begin() + kFrameSamples, pending_.begin() + std::ptrdiff_t(pending_count_));
  pending_count_ += kFrameSamples;
  // The first 10 ms frame of a pair stops here, so the decision made on the second one governs the
  // whole packet.
  if (pending_count_ < pending_.size()) return;
  pending_count_ = 0;
  if (transmitting) {
    // The previous packet was not sent, so it goes first with flag 1, keeping the onset that came
    // before the gate opened. At the very start it is silence.
    if (!was_sending) encode_and_send(previous_packet_, 1, sink);
    encode_and_send(pending_, 0, sink);
  }
  // Updated even when nothing is sent; otherwise the next burst would open with stale audio.
  was_sending = transmitting;
  previous_packet_ = pending_;
}

// Muted or deafened returns before any deadline is extended. Push-to-talk ignores the voice tests
// and stays open for the release time after the last frame that saw the key down.
bool MicPipeline::transmit_decision(AudioShared& shared, Instant now) {
  if (shared.muted.load(std::memory_order_relaxed) || shared.deafened.load(std::memory_order_relaxed)) return false;
  if (settings_.input_mode == InputMode::PushToTalk) {
    if (shared.ptt && shared.ptt->load(std::memory_order_relaxed))
      ptt_until_ = after(now, std::chrono::milliseconds(settings_.ptt_release_ms));
    return now < ptt_until_;
  }
  bool open;
  if (!settings_.vad_auto)
    open = level_db > settings_.vad_threshold_db;
  else if (settings_.noise_suppression == NoiseSuppression::Isolation)
    open = now < isolation_until_;
  else if (denoiser_)
    open = now < voice_until_ && peak_db > -60.0f;
  else
    open = level_db > -48.0f;
  // This tail adds to the holds above, so with the voice or near-speaker hold, sending can last
  // about 750 ms after the last qualifying frame.
  if (open) send_until_ = after(now, kSendTail);
  return now < send_until_;
}

// The stream is mono, so audio.size() is also Opus's per-channel frame size. The sink gets a view
// of opus_out_, which the next encode overwrites, so it must use or copy the bytes before
// returning.
void MicPipeline::encode_and_send(std::span<const float> audio, std::uint8_t flag, const PacketSink& sink) {
  int n = opus_encode_float(encoder_.get(), audio.data(), int(audio.size()), opus_out_.data(),
                            opus_int32(opus_out_.size()));
  if (n <= 0) return;  // a failed encode drops the packet
  if (sink) sink(0, flag, std::span<const std::uint8_t>(opus_out_.data(), std::size_t(n)));
  ++packets_sent;
}

}  // namespace tovra::audio
