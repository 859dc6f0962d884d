#pragma once
// The client's event sounds, synthesized from small note tables.
#include <cstdint>
#include <span>
#include <vector>

namespace tovra::sfx {

// A sound: the new-message ping, and the figures the interface picks for
// call events.
enum class SoundCue : std::uint8_t {
  NewMessage = 0,
  Join = 1,
  Leave = 2,
  ShareStarted = 3,
  ShareStopped = 4,
  TuneIn = 5,
  TuneOut = 6,
};
inline constexpr std::uint8_t kCueCount = 7;

struct Note {
  float frequency_hz;
  float start_ms;
  float duration_ms;
  float gain;
};

// The notes of a cue; empty for a value beyond TuneOut.
std::span<const Note> cue_notes(SoundCue cue);

// Mono f32 samples at 48 kHz: each note a tone with its second harmonic at a
// quarter, a 4 ms attack, an exponential decay and a release that fades the
// note's last sample to (almost) zero. Empty for an unknown cue.
std::vector<float> render_cue(SoundCue cue);

}  // namespace tovra::sfx
