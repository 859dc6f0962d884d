#pragma once
// The remote audio streams of one call and their mix into 10 ms stereo blocks.
//
// Thread: a Mixer lives behind one mutex (the audio handle's); every access
// holds it: the audio thread for each block and speaking scan, the network
// task for each packet pushed, the call code and engine for streams and
// volumes, the call status to read statistics.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "engine/audio/audio_format.h"
#include "engine/audio/jitter_buffer.h"

namespace tovra::audio {

// Track kinds that carry sound: a microphone, and a screen share's sound
// (stereo, under its own volume table, never a speaking mark).
inline constexpr std::uint8_t kMicrophoneKind = 0;
inline constexpr std::uint8_t kScreenAudioKind = 3;

struct Mixer {
  // One block pulled from one stream.
  std::array<float, kBlockSamples> scratch{};
  // (session, track kind) → that stream's buffer; added by a stream's first
  // packet (JitterBuffer::push), removed by the call code.
  std::map<std::pair<std::uint32_t, std::uint8_t>, JitterBuffer> streams;
  // The listener's factor per session for a person's microphone, and for
  // that person's screen sound; 1.0 when a session has none.
  std::map<std::uint32_t, float> voice_volumes;
  std::map<std::uint32_t, float> stream_volumes;
  // Master output volume.
  float volume = 1.0f;
  // Set before each block: pull every stream but play none.
  bool deafened = false;

  // Sessions whose microphone was above -55 dBFS in its last block and had a
  // packet decoded less than 250 ms before now; ascending, no duplicates.
  std::vector<std::uint32_t> speaking_sessions(Instant now) const;
};

// Fills out[0..960) with one block of 480 stereo frames: every stream pulled
// once, scaled by its person's volume and the master volume, summed and soft
// clipped (linear up to ±0.9, never beyond ±1.0). Allocates nothing.
// out.size() < 960 is a programming error (asserted).
void mix(Mixer& mixer, std::span<float> out, Instant now);

// The soft clip applied to each mixed sample.
float soft_clip(float x);

}  // namespace tovra::audio
