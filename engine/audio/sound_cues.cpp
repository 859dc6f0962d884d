/*
 * Builds a cue by adding its notes, one after another, into a single buffer long enough for the
 * note that ends last. cue_notes maps the cue to a constant table, so the span it returns stays
 * valid for the whole run. render_cue walks that table and computes the samples afresh on each
 * call.
 */
#include "engine/audio/sound_cues.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tovra::sfx {
namespace {

constexpr std::array<Note, 2> kCue0{{{987.8f, 0, 180, 0.55f}, {1318.5f, 70, 260, 0.45f}}};
constexpr std::array<Note, 3> kCue1{{{523.3f, 0, 140, 0.5f}, {659.3f, 80, 140, 0.5f}, {784.0f, 160, 260, 0.5f}}};
// kCue1's pitches in reverse order, with the same timing.
constexpr std::array<Note, 3> kCue2{{{784.0f, 0, 140, 0.5f}, {659.3f, 80, 140, 0.5f}, {523.3f, 160, 260, 0.5f}}};
constexpr std::array<Note, 3> kCue3{{{587.3f, 0, 120, 0.45f}, {880.0f, 90, 120, 0.45f}, {1174.7f, 180, 340, 0.45f}}};
constexpr std::array<Note, 3> kCue4{{{1174.7f, 0, 120, 0.45f}, {880.0f, 90, 120, 0.45f}, {587.3f, 180, 300, 0.45f}}};
constexpr std::array<Note, 2> kCue5{{{1046.5f, 0, 90, 0.4f}, {1568.0f, 60, 180, 0.4f}}};
constexpr std::array<Note, 2> kCue6{{{1568.0f, 0, 90, 0.4f}, {1046.5f, 60, 180, 0.4f}}};

// Single-precision constants of the synthesis (the attack divisor is
// 0.004 × 48,000 as a float: 192.0000153).
constexpr float kRate = 48000.0f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kFourPi = 12.566371f;

}  // namespace

std::span<const Note> cue_notes(SoundCue cue) {
  switch (cue) {
    case SoundCue::NewMessage: return kCue0;
    case SoundCue::Join: return kCue1;
    case SoundCue::Leave: return kCue2;
    case SoundCue::ShareStarted: return kCue3;
    case SoundCue::ShareStopped: return kCue4;
    case SoundCue::TuneIn: return kCue5;
    case SoundCue::TuneOut: return kCue6;
    default: return {};
  }
}

std::vector<float> render_cue(SoundCue cue) {
  auto notes = cue_notes(cue);
  float end_ms = 0.0f;
  for (const Note& n : notes) end_ms = std::max(end_ms, n.start_ms + n.duration_ms);
  // 48 samples per millisecond: kCue0 ends at 70 + 260 = 330 ms, which gives 15,840 samples.
  std::vector<float> out(std::size_t(end_ms * 48.0f), 0.0f);
  const float attack_len = 0.004f * kRate;
  for (const Note& note : notes) {
    auto n = std::size_t(note.duration_ms / 1000.0f * kRate);
    auto first = std::size_t(note.start_ms / 1000.0f * kRate);
    float decay_time = std::max(note.duration_ms / 1000.0f, 0.05f);
    // The second bound keeps a note inside the buffer should its own float conversions round
    // differently from the length above.
    for (std::size_t i = 0; i < n && first + i < out.size(); ++i) {
      float t = float(i) / kRate;
      float tone = std::sin(kTwoPi * note.frequency_hz * t) + 0.25f * std::sin(kFourPi * note.frequency_hz * t);
      float attack = std::min(float(i) / attack_len, 1.0f);
      float decay = std::exp(-9.0f * t / decay_time);
      // Stays near 1 until late: halfway it is 1 - 1/256, at the last sample about 8/n.
      float release = 1.0f - std::pow(float(i) / float(n), 8.0f);
      // Added, not assigned, because notes overlap: in kCue0 the second starts at 70 ms while the
      // first lasts until 180.
      out[first + i] += note.gain * 0.22f * attack * decay * release * tone;
    }
  }
  return out;
}

}  // namespace tovra::sfx
