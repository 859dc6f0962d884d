/*
 * Wraps one speexdsp preprocessor state, which create sets up with denoising on, process runs
 * frame by frame and the destructor frees.
 */
#include "engine/audio/denoiser.h"

#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>

namespace tovra::audio {

Result<std::unique_ptr<Denoiser>> Denoiser::create() {
  auto* state = speex_preprocess_state_init(int(kFrame), 48'000);
  if (!state) return make_error("the denoiser could not be set up");
  int on = 1;
  speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
  return std::unique_ptr<Denoiser>(new Denoiser(state));
}

Denoiser::~Denoiser() { speex_preprocess_state_destroy(state_); }

float Denoiser::process(std::span<const float> input, std::span<float> output) {
  // The library works in place on 16-bit integers; clamping first turns 40000 into 32767 instead
  // of overflowing.
  for (std::size_t i = 0; i < kFrame; ++i)
    pcm_[i] = short(std::lrint(std::clamp(input[i], -32768.0f, 32767.0f)));
  speex_preprocess_run(state_, pcm_.data());
  for (std::size_t i = 0; i < kFrame; ++i) output[i] = float(pcm_[i]);
  int prob = 0;
  speex_preprocess_ctl(state_, SPEEX_PREPROCESS_GET_PROB, &prob);
  // The library reports a percentage, so 85 becomes 0.85.
  return std::clamp(float(prob) / 100.0f, 0.0f, 1.0f);
}

}  // namespace tovra::audio
