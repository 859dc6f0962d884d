#pragma once
// The statistical denoiser of the Strong and Isolation modes (speexdsp's
// preprocessor): 480 samples at 48 kHz on the 16-bit scale in, the denoised
// samples and the probability that the frame holds speech out.
#include <array>
#include <memory>
#include <span>

#include "proto/result.h"

struct SpeexPreprocessState_;

namespace tovra::audio {

class Denoiser {
 public:
  static constexpr std::size_t kFrame = 480;
  static Result<std::unique_ptr<Denoiser>> create();
  ~Denoiser();
  Denoiser(const Denoiser&) = delete;
  Denoiser& operator=(const Denoiser&) = delete;

  // Denoises `input` (kFrame samples, ±32768 full scale) into `output` and
  // returns the speech probability (0 … 1).
  float process(std::span<const float> input, std::span<float> output);

 private:
  explicit Denoiser(SpeexPreprocessState_* state) : state_(state) {}
  SpeexPreprocessState_* state_;
  std::array<short, kFrame> pcm_{};
};

}  // namespace tovra::audio
