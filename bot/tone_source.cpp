/*
 * Computes every sample from its absolute index, so no phase is carried between calls and blocks
 * of any size join without a seam. Peeking and filling share one loop and differ only in whether
 * the counter moves afterwards.
 */
#include "bot/tone_source.h"

#include <cmath>
#include <memory>

namespace tovra::bot {
namespace {

// All arithmetic in 32-bit float, as the tone has always been made, so a
// recording of it stays comparable sample for sample.
constexpr float kTwoPi = 6.2831855f;

float tone_sample(std::uint64_t k, float frequency) {
  float t = float(k) / 48000.0f;
  // The position within the 2.7 s cycle decides: at t = 4.5 s it is 1.8, which falls in the pause.
  if (std::fmod(t, 2.7f) >= 1.6f) return 0.0f;
  return 0.18f * std::sin(kTwoPi * frequency * t * (1.0f + 0.03f * std::sin(5.0f * t)));
}

}  // namespace

void tone_peek(const ToneSource& source, std::span<float> buffer) {
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    buffer[i] = source.muted_ ? 0.0f : tone_sample(source.counter_ + i, source.frequency_);
  }
}

void tone_fill(ToneSource& source, std::span<float> buffer) {
  tone_peek(source, buffer);
  source.counter_ += buffer.size();
}

void ToneSource::peek(std::span<float> buffer) { tone_peek(*this, buffer); }
void ToneSource::read(std::span<float> buffer) { tone_fill(*this, buffer); }

audio::AudioDevices make_tone_source(const Settings&, float frequency, bool muted) {
  return audio::AudioDevices{std::make_unique<ToneSource>(frequency, muted), audio::OffChoice{}};
}

audio::MicSourceFactory tone_source_factory(float frequency, bool muted) {
  // Captures by value, so the factory can outlive the call that made it.
  return [frequency, muted](const Settings& settings) {
    return make_tone_source(settings, frequency, muted);
  };
}

}  // namespace tovra::bot
