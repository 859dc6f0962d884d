/*
 * Converts the rate by sliding a 32-tap filter over the input history and computing one output per
 * step of in_ / out_ samples. The constructor tabulates the filter at 257 fractional offsets, and
 * process blends the two nearest rows. History and position carry over between calls, so a stream
 * must be fed in order to one instance.
 */
#include "engine/audio/resampler.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tovra::audio {

Resampler::Resampler(std::uint32_t input_rate, std::uint32_t output_rate)
    : history_(16, 0.0f), pass_through_(input_rate == output_rate) {
  std::uint64_t g = std::gcd<std::uint64_t>(input_rate, output_rate);
  if (g == 0) g = 1;
  // For 44100 to 48000 the divisor is 300, giving a step of 147/160.
  in_ = std::max<std::uint64_t>(input_rate / g, 1);
  out_ = std::max<std::uint64_t>(output_rate / g, 1);

  // Cutoff as a fraction of the input's half band: below the output's
  // Nyquist rate when downsampling, with 5 % room for the transition.
  const double e = std::min(double(output_rate) / double(input_rate), 1.0) * 0.95;
  // The extra last row gives the final phase an upper neighbour to blend with.
  table_.resize(std::size_t(kPhases + 1) * kTaps);
  for (int f = 0; f <= kPhases; ++f) {
    double coeffs[kTaps];
    double sum = 0.0;
    for (int j = -15; j <= 16; ++j) {
      double h = double(j) - double(f) / double(kPhases);
      double w = std::abs(h) <= 16.5 ? 0.5 + 0.5 * std::cos(M_PI * h / 16.5) : 0.0;
      double x = M_PI * e * h;
      // sin(x)/x is 0/0 at the centre, where its limit is 1.
      double s = std::abs(e * h) < 1e-9 ? 1.0 : std::sin(x) / x;
      coeffs[j + 15] = s * e * w;
      sum += coeffs[j + 15];
    }
    // Unit gain per phase: a constant input stays constant at every phase.
    for (int k = 0; k < kTaps; ++k) table_[std::size_t(f) * kTaps + k] = float(coeffs[k] / sum);
  }
}

void Resampler::process(std::span<const float> input, std::vector<float>& out) {
  if (pass_through_) {
    out.insert(out.end(), input.begin(), input.end());
    return;
  }
  history_.insert(history_.end(), input.begin(), input.end());
  // An output needs 15 samples before its centre and 16 after. With the 16 initial zeros, the
  // first appears once 16 input samples have arrived.
  while (index_ + 16 < history_.size()) {
    double p = double(frac_) * double(kPhases) / double(out_);
    auto g = std::size_t(p);
    float d = float(p - double(g));
    const float* lo = table_.data() + g * kTaps;
    const float* hi = lo + kTaps;
    const float* x = history_.data() + (index_ - 15);
    float acc = 0.0f;
    for (int k = 0; k < kTaps; ++k) acc += (lo[k] + (hi[k] - lo[k]) * d) * x[k];
    out.push_back(acc);
    // With 147/160, frac_ goes 0, 147, then 294, which carries one whole sample into index_ and
    // leaves 134.
    frac_ += in_;
    index_ += frac_ / out_;
    frac_ %= out_;
  }
  if (index_ >= 16) {
    std::size_t drop = std::size_t(index_ - 15);
    history_.erase(history_.begin(), history_.begin() + std::ptrdiff_t(drop));
    index_ = 15;
  }
}

}  // namespace tovra::audio
