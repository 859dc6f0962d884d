#pragma once
// The client's event sounds, synthesized from small note tables.
#include <cstdint>
#include <span>
#include <vector>

namespace tovra::sfx {

// Id of a sound: 0 is the new-message ping, 1 … 6 figures the interface
// picks for call events.
using SoundCue = std::uint8_t;
inline constexpr SoundCue kCueCount = 7;

struct Note {
  float frequency_hz;
  float start_ms;
  float duration_ms;
  float gain;
};

// The notes of a cue; empty for an id beyond 6.
std::span<const Note> cue_notes(SoundCue cue);

// Mono f32 samples at 48 kHz: each note a tone with its second harmonic at a
// quarter, a 4 ms attack, an exponential decay and a release that fades the
// note's last sample to (almost) zero. Empty for an unknown cue.
std::vector<float> render_cue(SoundCue cue);

}  // namespace tovra::sfx
