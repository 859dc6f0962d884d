#pragma once
// Picture comparisons shared by the video tests.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovra::video::test {

// PSNR in dB of the colour channels of two pictures with `a_step` and
// `b_step` bytes a pixel (the first three bytes of each are R, G, B).
inline double psnr_rgb(const std::vector<std::uint8_t>& a, std::size_t a_step, const std::vector<std::uint8_t>& b,
                       std::size_t b_step, std::size_t pixels) {
  double sum = 0;
  for (std::size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(a[i * a_step + c]) - double(b[i * b_step + c]);
      sum += d * d;
    }
  const double mse = sum / double(pixels * 3);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace tovra::video::test
