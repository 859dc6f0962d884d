/*
 * Converts between device sample formats and the float samples of the rings. A switch on the
 * buffer's format picks a template instance: capture averages each frame into one pushed sample,
 * and playback converts queued samples one by one and pads with silence. Integer formats are
 * scaled so that full scale is about ±1.0.
 */
#include "engine/audio/device_convert.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovra::audio::device {
namespace {

float from(float s) { return s; }
float from(double s) { return float(s); }
// 16384 becomes 0.5 and -32768 becomes -1.0.
float from(std::int16_t s) { return float(s) * (1.0f / 32768.0f); }
// The largest input rounds to exactly 1.0 as a float.
float from(std::int32_t s) { return float(double(s) * (1.0 / 2147483648.0)); }
// Unsigned samples are centred on 32768, so 0 becomes -1.0 and 49152 becomes 0.5.
float from(std::uint16_t s) { return float(int(s) - 32768) * (1.0f / 32768.0f); }

template <class T>
void capture_as(const SampleBuffer& buffer, std::uint16_t channels, SpscRing& ring) {
  const auto* in = static_cast<const T*>(buffer.data);
  // At least 1, or the loop would not advance.
  std::size_t ch = std::max<std::uint16_t>(channels, 1);
  // Stops before an incomplete frame: 7 samples at 2 channels give three means and the seventh is
  // ignored.
  for (std::size_t i = 0; i + ch <= buffer.samples; i += ch) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < ch; ++c) sum += from(in[i + c]);
    ring.push(sum / float(ch));
  }
}

template <class T, class Convert>
void playback_as(const SampleBuffer& buffer, SpscRing& ring, T silence, Convert convert) {
  auto* out = static_cast<T*>(buffer.data);
  std::size_t filled = 0;
  // Takes at most the buffer's length, and `filled` runs on across pieces, so writes stay in
  // bounds.
  ring.consume(buffer.samples, [&](std::span<const float> piece) {
    for (float x : piece) out[filled++] = convert(x);
  });
  std::fill(out + filled, out + buffer.samples, silence);
}

}  // namespace

// Must list the same formats as the two switches below, because device_and_config relies on it to
// refuse the rest.
bool has_callbacks(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
    case SampleFormat::F64:
    case SampleFormat::S16:
    case SampleFormat::S32:
    case SampleFormat::U16:
      return true;
    default:
      return false;
  }
}

// 0.5 becomes 16384; 1.0 would be 32768 and is held at 32767.
std::int16_t to_s16(float x) { return std::int16_t(std::clamp(x * 32768.0f, -32768.0f, 32767.0f)); }

std::int32_t to_s32(float x) {
  // Needs double, as a float cannot hold 2147483647. Both limits are tested before the cast, which
  // is undefined out of range; the negated comparison catches NaN because comparing with it is
  // false.
  double v = double(x) * 2147483648.0;
  if (!(v > -2147483648.0)) return std::numeric_limits<std::int32_t>::min();  // NaN too
  if (v >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return std::int32_t(v);
}

std::uint16_t to_u16(float x) { return std::uint16_t(int(to_s16(x)) + 32768); }

void capture_into(const SampleBuffer& buffer, std::uint16_t channels, SpscRing& ring) {
  switch (buffer.format) {
    case SampleFormat::F32: return capture_as<float>(buffer, channels, ring);
    case SampleFormat::F64: return capture_as<double>(buffer, channels, ring);
    case SampleFormat::S16: return capture_as<std::int16_t>(buffer, channels, ring);
    case SampleFormat::S32: return capture_as<std::int32_t>(buffer, channels, ring);
    case SampleFormat::U16: return capture_as<std::uint16_t>(buffer, channels, ring);
    default: return;
  }
}

void playback_from(const SampleBuffer& buffer, SpscRing& ring) {
  switch (buffer.format) {
    case SampleFormat::F32: return playback_as<float>(buffer, ring, 0.0f, [](float x) { return x; });
    case SampleFormat::F64: return playback_as<double>(buffer, ring, 0.0, [](float x) { return double(x); });
    case SampleFormat::S16: return playback_as<std::int16_t>(buffer, ring, std::int16_t(0), to_s16);
    case SampleFormat::S32: return playback_as<std::int32_t>(buffer, ring, 0, to_s32);
    // Unsigned silence is the midpoint; 0 would be full negative swing.
    case SampleFormat::U16: return playback_as<std::uint16_t>(buffer, ring, std::uint16_t(32768), to_u16);
    default: return;
  }
}

}  // namespace tovra::audio::device
