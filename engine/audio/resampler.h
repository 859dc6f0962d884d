#pragma once
// Rate conversion of one mono f32 stream with a windowed-sinc filter
// (257 phases × 32 taps, linear interpolation between phases).
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tovra::audio {

class Resampler {
 public:
  static constexpr int kPhases = 256;  // the table holds kPhases + 1 rows
  static constexpr int kTaps = 32;

  // Rates are positive integers in Hz. Equal rates pass samples through.
  Resampler(std::uint32_t input_rate, std::uint32_t output_rate);

  // Appends to `out` every output sample the input so far allows; any number
  // of input samples per call, none included. The output does not depend on
  // how the input is split into calls. Allocates only when the history or
  // `out` must grow.
  void process(std::span<const float> input, std::vector<float>& out);

  bool pass_through() const { return pass_through_; }
  // Phase f's 32 coefficients (f = 0 … 256), for inspection.
  std::span<const float, kTaps> phase(int f) const {
    return std::span<const float, kTaps>(table_.data() + std::size_t(f) * kTaps, kTaps);
  }

 private:
  std::vector<float> table_;    // (kPhases + 1) × kTaps
  std::vector<float> history_;  // input samples, starting with 16 zeros
  // The position in the history is index_ + frac_ / out_, kept as an exact
  // fraction: the step in_ / out_ is the rate ratio in lowest terms. A
  // floating-point position would round differently depending on where the
  // history was last trimmed, so the output would change with block size.
  std::uint64_t index_ = 15;
  std::uint64_t frac_ = 0;
  std::uint64_t in_ = 1;
  std::uint64_t out_ = 1;
  bool pass_through_;
};

}  // namespace tovra::audio
