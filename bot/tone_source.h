#pragma once
// The bot's microphone: an intermittent tone (1.6 s on, 1.1 s off, every
// 2.7 s, amplitude 0.18, slightly wobbling pitch) generated in place of a
// capture device, so other call members hear something recognisable.
#include <cstdint>
#include <span>

#include "engine/audio/audio_devices.h"

namespace tovra::bot {

class ToneSource final : public audio::MicSource {
 public:
  ToneSource(float frequency, bool muted) : frequency_(frequency), muted_(muted) {}

  void peek(std::span<float> buffer) override;
  void read(std::span<float> buffer) override;

  // Samples produced since the source was made.
  std::uint64_t counter() const { return counter_; }
  float frequency() const { return frequency_; }
  bool muted() const { return muted_; }

 private:
  friend void tone_peek(const ToneSource&, std::span<float>);
  friend void tone_fill(ToneSource&, std::span<float>);

  std::uint64_t counter_ = 0;
  float frequency_;
  bool muted_;
};

// Fills `buffer` with the next buffer.size() samples; the counter stays.
void tone_peek(const ToneSource& source, std::span<float> buffer);
// Fills `buffer` with the next samples and advances the counter by its size.
void tone_fill(ToneSource& source, std::span<float> buffer);

// The factory call: ignores the settings; a fresh tone from t = 0 as the
// microphone and no speakers. Called once per audio thread start.
audio::AudioDevices make_tone_source(const Settings& settings, float frequency, bool muted);

// The MicSourceFactory the bot installs: make_tone_source with the values of
// --tone and --quiet.
audio::MicSourceFactory tone_source_factory(float frequency, bool muted);

}  // namespace tovra::bot
