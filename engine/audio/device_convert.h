#pragma once
// The sample formats the device layer moves: from a device buffer into the
// capture ring (one mean per frame) and from the playback ring into a device
// buffer (silence where the ring runs dry). f32, f64, s16, s32 and u16 only.
#include <cstdint>
#include <optional>

#include "engine/audio/device_backend.h"
#include "engine/audio/spsc_ring.h"

namespace tovra::audio::device {

// Whether a format has callbacks.
bool has_callbacks(SampleFormat format);

// Pushes the mean of each frame of `channels` samples into `ring` (dropped
// when the ring is full). The buffer is of a format with callbacks.
void capture_into(const SampleBuffer& buffer, std::uint16_t channels, SpscRing& ring);

// Fills the buffer from the ring as far as it holds samples, then with the
// format's silence.
void playback_from(const SampleBuffer& buffer, SpscRing& ring);

// One ring sample as a device sample, and back (the table of conversions).
std::int16_t to_s16(float x);
std::int32_t to_s32(float x);
std::uint16_t to_u16(float x);

}  // namespace tovra::audio::device
