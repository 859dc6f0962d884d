/*
 * Turns samples into one level figure and two clock readings into a gap in milliseconds.
 */
#include "engine/audio/audio_format.h"

#include <cmath>

namespace tovra::audio {

float level_dbfs(std::span<const float> samples) {
  if (samples.empty()) return kSilenceDb;
  double sum = 0.0;
  for (float s : samples) sum += double(s) * double(s);
  float rms = float(std::sqrt(sum / double(samples.size())));
  // log10 of zero is minus infinity, hence the floor; an rms of 0.5 gives about -6 dB.
  if (rms <= 0.000001f) return kSilenceDb;
  return 20.0f * std::log10(rms);
}

double elapsed_ms(Instant earlier, Instant later) {
  if (later <= earlier) return 0.0;
  return std::chrono::duration<double, std::milli>(later - earlier).count();
}

}  // namespace tovra::audio
