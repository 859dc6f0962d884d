/*
 * Pulls one block from each remote stream, adds it into a stereo sum under its volumes and soft
 * clips the total. The speaking scan reads levels and decode times that those pulls update, so it
 * reflects the blocks already mixed.
 */
#include "engine/audio/mixer.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace tovra::audio {

// The curve meets the straight part at 0.9 with the same slope, so there is no audible corner. An
// input of 1.2 gives 0.9 + 0.1 × tanh(3), about 0.9995.
float soft_clip(float x) {
  float a = std::abs(x);
  if (a <= 0.9f) return x;
  return std::copysign(0.9f + 0.1f * std::tanh((a - 0.9f) / 0.1f), x);
}

void mix(Mixer& mixer, std::span<float> out, Instant now) {
  assert(out.size() >= kBlockSamples && "audio::mix needs a 960-sample block");
  std::fill_n(out.begin(), kBlockSamples, 0.0f);
  for (auto& [key, stream] : mixer.streams) {
    // scratch is reused for each stream. A mono stream fills only its first 480 samples, so the
    // channel count decides how much may be read.
    bool got = stream.pull(mixer.scratch, now);
    // Deafened: the pull above keeps the buffer draining in real time.
    if (mixer.deafened || !got) continue;
    const auto& volumes = key.second == kScreenAudioKind ? mixer.stream_volumes : mixer.voice_volumes;
    auto factor = volumes.find(key.first);
    float v = mixer.volume * (factor == volumes.end() ? 1.0f : factor->second);
    if (stream.channels() == 2) {
      for (std::size_t i = 0; i < kBlockSamples; ++i) out[i] += mixer.scratch[i] * v;
    } else {
      for (std::size_t i = 0; i < kFrameSamples; ++i) {
        float s = mixer.scratch[i] * v;
        out[2 * i] += s;
        out[2 * i + 1] += s;
      }
    }
  }
  // Clipping waits for the full sum, since streams that fit alone can exceed the range together.
  for (std::size_t i = 0; i < kBlockSamples; ++i) out[i] = soft_clip(out[i]);
}

std::vector<std::uint32_t> Mixer::speaking_sessions(Instant now) const {
  std::vector<std::uint32_t> sessions;
  for (const auto& [key, stream] : streams) {
    // The level stays at its last value when a stream stops, so the decode time below is what ends
    // the mark.
    if (key.second != kMicrophoneKind || stream.level_db() <= -55.0f) continue;
    auto decoded = stream.last_decoded_at();
    if (!decoded || elapsed_ms(*decoded, now) >= 250.0) continue;
    sessions.push_back(key.first);
  }
  // The table is ordered by session already; unique guards the contract.
  std::sort(sessions.begin(), sessions.end());
  sessions.erase(std::unique(sessions.begin(), sessions.end()), sessions.end());
  return sessions;
}

}  // namespace tovra::audio
