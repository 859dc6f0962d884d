#pragma once
// The microphone pipeline: turns 10 ms microphone frames into the call's
// 20 ms Opus packets. Input gain, the audio processor (echo canceller, gain
// controller, noise suppressor, high-pass filter), voice isolation or the
// denoiser, the level meter, the transmit gate (push-to-talk or voice
// activity) with a pre-roll packet at the start of each burst. Also takes
// the sound being played as the echo canceller's reference.
//
// Thread: one pipeline per audio thread, used only there. It reads and
// writes AudioShared's plain values without a lock.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/audio/audio_format.h"
#include "engine/audio/audio_thread.h"
#include "engine/audio/denoiser.h"
#include "engine/audio/isolation_stage.h"
#include "proto/config.h"
#include "proto/result.h"

struct OpusEncoder;
namespace webrtc {
class AudioProcessing;
}

namespace tovra::audio {

class MicPipeline {
 public:
  // Builds the processor, the Opus encoder (errors name the failed Opus
  // call and its code), the denoiser (Strong, Isolation) and the isolation
  // stage (Isolation; from `cell`, the process's own when null). An
  // isolation stage that cannot be built is logged (warn,
  // "tovra_engine::audio::capture") and left out.
  static Result<std::unique_ptr<MicPipeline>> create(const Settings& settings, Instant now,
                                                     dfn::ModelCell* cell = nullptr);
  ~MicPipeline();
  MicPipeline(const MicPipeline&) = delete;
  MicPipeline& operator=(const MicPipeline&) = delete;

  // One 10 ms playback block (960 interleaved stereo samples): its mono
  // mix becomes the echo canceller's reference. Nothing without echo
  // cancellation.
  void feed_playback(std::span<const float> block);
  // Processes 480 samples in place (they then hold what the call sends and
  // the microphone test plays back), updates the meter and the transmit
  // gate, and hands each finished packet to `sink`.
  void process_frame(std::span<float> frame, AudioShared& shared, Instant now, const PacketSink& sink);

  // The bitrate the encoder reports (bit/s).
  int encoder_bitrate() const;
  bool has_isolation() const { return isolation_.has_value(); }
  bool has_denoiser() const { return denoiser_ != nullptr; }

  float level_db = kSilenceDb;
  float peak_db = kSilenceDb;
  float voice_probability = 0.0f;
  float lsnr_db = 0.0f;
  float lsnr_threshold_db = 3.0f;
  float speech_level_db = kSilenceDb;
  float isolation_gain = 1.0f;
  std::uint32_t echo_delay_ms = 60;  // the audio thread resets it on each speaker open
  bool was_sending = false;
  std::uint64_t packets_sent = 0;

 private:
  struct ApmDeleter {
    void operator()(webrtc::AudioProcessing* apm) const;
  };
  struct EncoderDeleter {
    void operator()(OpusEncoder* enc) const;
  };
  MicPipeline(const Settings& settings, Instant now);

  void encode_and_send(std::span<const float> audio, std::uint8_t flag, const PacketSink& sink);
  bool transmit_decision(AudioShared& shared, Instant now);

  Settings settings_;
  std::unique_ptr<webrtc::AudioProcessing, ApmDeleter> apm_;
  std::unique_ptr<OpusEncoder, EncoderDeleter> encoder_;
  std::unique_ptr<Denoiser> denoiser_;
  std::optional<dfn::IsolationStage> isolation_;

  std::array<float, kFrameSamples> raw_{};
  std::array<float, kFrameSamples> pre_isolation_{};
  std::array<float, kFrameSamples> denoise_in_{};
  std::array<float, kFrameSamples> denoise_out_{};
  std::array<float, kFrameSamples> render_{};
  std::array<float, 2 * kFrameSamples> previous_packet_{};
  std::array<float, 2 * kFrameSamples> pending_{};
  std::size_t pending_count_ = 0;
  std::array<std::uint8_t, 1'500> opus_out_{};

  Instant send_until_, ptt_until_, voice_until_, isolation_until_;
  std::array<float, 5> raw_powers_{};
  std::size_t raw_index_ = 0;
};

// 10 · log10 of the mean square of the frame; -100 when it is at most 1e-10.
float frame_level_db(std::span<const float> frame);

}  // namespace tovra::audio
