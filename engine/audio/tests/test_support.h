#pragma once
// Helpers shared by the audio tests: real Opus packets, captured log lines.
#include <opus.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/audio/audio_format.h"
#include "engine/audio/audio_log.h"

namespace tovra::audio::testing {

// An Opus encoder (48 kHz, in-band FEC on) that makes packets of a sine.
class PacketMaker {
 public:
  explicit PacketMaker(int channels = 1, float amplitude = 0.3f, float hz = 440.0f)
      : channels_(channels), amplitude_(amplitude), hz_(hz) {
    int err = 0;
    enc_ = opus_encoder_create(kSampleRate, channels, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc_, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(enc_, OPUS_SET_PACKET_LOSS_PERC(20));
    opus_encoder_ctl(enc_, OPUS_SET_BITRATE(48000));
  }
  ~PacketMaker() { opus_encoder_destroy(enc_); }
  PacketMaker(const PacketMaker&) = delete;
  PacketMaker& operator=(const PacketMaker&) = delete;

  // The next `frames` samples per channel (960 = 20 ms) of the sine, coded.
  std::vector<std::uint8_t> next(int frames = 960) {
    std::vector<float> pcm(std::size_t(frames * channels_));
    for (int i = 0; i < frames; ++i, ++t_) {
      float s = amplitude_ * std::sin(2.0f * float(M_PI) * hz_ * float(t_) / float(kSampleRate));
      for (int c = 0; c < channels_; ++c) pcm[std::size_t(i * channels_ + c)] = s;
    }
    std::vector<std::uint8_t> out(1500);
    int n = opus_encode_float(enc_, pcm.data(), frames, out.data(), opus_int32(out.size()));
    out.resize(n > 0 ? std::size_t(n) : 0);
    return out;
  }

 private:
  OpusEncoder* enc_ = nullptr;
  int channels_;
  float amplitude_;
  float hz_;
  std::int64_t t_ = 0;
};

// A fixed point in time; tests move from it in whole milliseconds.
inline Instant t0() { return Instant(std::chrono::hours(1000)); }
inline Instant at_ms(double ms) {
  return t0() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

// Captures the lines logged to one target while it lives.
class LogCapture {
 public:
  explicit LogCapture(const std::string& target)
      : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)), logger_(log_target(target)) {
    sink_->set_pattern("%l %v");
    logger_->sinks().push_back(sink_);
    logger_->set_level(spdlog::level::debug);
  }
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }

  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  std::size_t count_containing(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.find(text) != std::string::npos;
    return n;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace tovra::audio::testing
