/*
 * Resizes pictures in two passes, one per axis, each driven by a table of weights. make_taps
 * builds the table for an axis; resample applies the horizontal one to the source rows, keeps the
 * result as floats, then applies the vertical one and rounds to bytes once at the end. fit_size
 * works out a target size from a limit, and fit joins it to resample.
 */
#include "app/images/resample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace tovra::images {
namespace {

double triangle(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

double sinc(double x) {
  // Zero divided by zero would give NaN, which would spread through the sum to all weights of that
  // output pixel.
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// Negative between distances 1 and 2, so sums can leave 0..255; to_byte clamps them at the end.
double lanczos3(double x) { return std::fabs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0; }

// The source pixels and weights behind each output position of one axis.
struct Taps {
  std::vector<std::uint32_t> first;   // per output position
  std::vector<std::uint32_t> count;   // per output position
  std::vector<double> weights;        // count[i] weights from offset[i]
  std::vector<std::size_t> offset;
};

Taps make_taps(std::uint32_t src, std::uint32_t dst, Filter filter) {
  const double ratio = double(src) / double(dst);
  // When enlarging, the scale stays 1: a narrower kernel could fall between two source pixels and
  // catch neither.
  const double scale = std::max(ratio, 1.0);
  const double support = (filter == Filter::Triangle ? 1.0 : 3.0) * scale;
  Taps t;
  t.first.resize(dst);
  t.count.resize(dst);
  t.offset.resize(dst);
  for (std::uint32_t o = 0; o < dst; ++o) {
    // Works with pixel centres, hence the halves. Shrinking 4 to 2 with the triangle, output 0 has
    // centre 1 and support 2, so pixels 0 to 2 are used with weights 0.75, 0.75 and 0.25,
    // normalised to 3/7, 3/7 and 1/7.
    const double centre = (double(o) + 0.5) * ratio;
    const auto lo = std::int64_t(std::max(0.0, std::floor(centre - support)));
    const auto hi = std::int64_t(std::min(double(src), std::ceil(centre + support)));
    t.offset[o] = t.weights.size();
    double sum = 0;
    for (std::int64_t i = lo; i < hi; ++i) {
      const double x = (double(i) + 0.5 - centre) / scale;
      const double w = filter == Filter::Triangle ? triangle(x) : lanczos3(x);
      t.weights.push_back(w);
      sum += w;
    }
    // Dividing by the sum keeps flat areas at their brightness, also at the edges where part of
    // the kernel is cut off.
    if (sum != 0) {
      for (std::size_t k = t.offset[o]; k < t.weights.size(); ++k) t.weights[k] /= sum;
    }
    t.first[o] = std::uint32_t(lo);
    t.count[o] = std::uint32_t(hi - lo);
  }
  return t;
}

std::uint8_t to_byte(double v) {
  const double r = std::round(v);  // halves away from zero
  return std::uint8_t(std::clamp(r, 0.0, 255.0));
}

}  // namespace

Result<RgbaImage> resample(const RgbaImage& src, std::uint32_t width, std::uint32_t height, Filter filter) {
  // A zero side would make make_taps divide by zero.
  width = std::max<std::uint32_t>(width, 1);
  height = std::max<std::uint32_t>(height, 1);
  // The passes index by width and height alone, so a shorter pixel buffer would be read past its
  // end.
  if (src.width == 0 || src.height == 0 || src.pixels.size() < src.byte_size())
    return make_error("empty picture");
  // The horizontal pass keeps floats (16 bytes a pixel) until the vertical one.
  if (!allocation_fits(width, height) || !allocation_fits(width, src.height, 16))
    return make_error("the picture is too large to resize");
  const Taps h = make_taps(src.width, width, filter);
  const Taps v = make_taps(src.height, height, filter);

  std::vector<float> mid(std::size_t{width} * src.height * 4);
  for (std::uint32_t y = 0; y < src.height; ++y) {
    const std::uint8_t* row = src.pixels.data() + std::size_t{y} * src.width * 4;
    float* out = mid.data() + std::size_t{y} * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      double acc[4] = {0, 0, 0, 0};
      const double* w = h.weights.data() + h.offset[x];
      for (std::uint32_t k = 0; k < h.count[x]; ++k) {
        const std::uint8_t* p = row + std::size_t{h.first[x] + k} * 4;
        for (int c = 0; c < 4; ++c) acc[c] += w[k] * p[c];
      }
      // Neither rounded nor clamped yet, so overshoot from this pass still counts in the next.
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = float(acc[c]);
    }
  }

  RgbaImage dst;
  dst.width = width;
  dst.height = height;
  dst.pixels.resize(dst.byte_size());
  const std::size_t stride = std::size_t{width} * 4;
  std::vector<double> acc(stride);
  // Adds up whole rows at a time, so the buffer is read in memory order.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0);
    const double* w = v.weights.data() + v.offset[y];
    for (std::uint32_t k = 0; k < v.count[y]; ++k) {
      const float* in = mid.data() + std::size_t{v.first[y] + k} * stride;
      for (std::size_t i = 0; i < stride; ++i) acc[i] += w[k] * in[i];
    }
    std::uint8_t* out = dst.pixels.data() + std::size_t{y} * stride;
    for (std::size_t i = 0; i < stride; ++i) out[i] = to_byte(acc[i]);
  }
  return dst;
}

// 4000 x 3000 with limit 1000 has factor 0.25 and gives 1000 x 750. 3000 x 1 with limit 300 gives
// 300 x 1, as 0.1 rounds to 0 and is raised to 1.
std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t limit) {
  const std::uint32_t longer = std::max(w, h);
  if (longer <= limit) return {w, h};
  const float factor = float(limit) / float(longer);
  auto side = [&](std::uint32_t s) {
    const float r = std::round(float(s) * factor);
    // Converting a float beyond the integer's range is undefined. Near the top, single precision
    // can round a side up to 2^32, which this catches.
    if (!(r < 4294967295.0f)) return std::numeric_limits<std::uint32_t>::max();
    return std::max<std::uint32_t>(std::uint32_t(r), 1);
  };
  return {side(w), side(h)};
}

Result<RgbaImage> fit(RgbaImage img, std::uint32_t limit) {
  const auto [w, h] = fit_size(img.width, img.height, limit);
  if (w == img.width && h == img.height) return img;
  return resample(img, w, h, Filter::Triangle);
}

}  // namespace tovra::images
