/*
 * Resizes pictures and converts them between packed 3- or 4-byte pixels and planar I420. There are
 * two ways to shrink: fit_frame computes a size, scales with libyuv's bilinear filter and converts
 * to RGBA, while subsample_preview just picks pixels at a fixed step. The functions share no
 * state, leave their input unchanged and return new buffers. to_rgba does not check the length of
 * its input, so a caller must do that first.
 */
#include "engine/video/frame_convert.h"

#include <fmt/format.h>
#include <libyuv.h>
#include <libyuv/scale_rgb.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovra::video {
namespace {

// Rounds, then forces the side to an even number of at least 16 and at most cap: 337.5 becomes
// 338, 45 becomes 44 and 5 becomes 16.
std::uint32_t fit_side(double side, double scale, std::uint32_t cap) {
  double v = std::round(side * scale);  // halves away from zero
  std::uint32_t n;
  // Written as a negation so that NaN lands here as well. Converting NaN, a negative or a too
  // large double to an unsigned integer is undefined, hence the three branches.
  if (!(v > 0)) {
    n = 0;  // negative or NaN
  } else if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
    n = std::numeric_limits<std::uint32_t>::max();
  } else {
    n = static_cast<std::uint32_t>(v);
  }
  n = n < 17 ? 16 : n & ~1u;
  return std::min(n, cap);
}

}  // namespace

Size fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t box_width, std::uint32_t box_height) {
  const double wr = static_cast<double>(box_width) / width;
  const double hr = static_cast<double>(box_height) / height;
  // The smaller ratio makes both sides fit: 1920x1200 in 1280x720 has ratios 0.667 and 0.6, giving
  // 1152x720. A zero side divides to infinity or NaN instead of trapping, and NaN is tested apart
  // because std::min would depend on argument order.
  double scale = (std::isnan(wr) || std::isnan(hr)) ? wr : std::min(wr, hr);
  // Capping at 1 means a small picture isn't enlarged to fill the box; only the 16-pixel minimum
  // in fit_side can raise a side.
  scale = std::isnan(scale) ? 1.0 : std::min(scale, 1.0);
  return {fit_side(width, scale, 3840), fit_side(height, scale, 2160)};
}

Result<std::optional<VideoFrame>> scale_frame(const VideoFrame& frame, std::uint32_t width, std::uint32_t height) {
  // An empty result means the frame already has this size and the caller should go on using it.
  // This comes before the completeness check, so an incomplete frame can pass here.
  if (frame.width == width && frame.height == height) return std::optional<VideoFrame>{};
  if (!frame.complete())
    return make_error(fmt::format("bad frame buffer: {} bytes for {}x{}", frame.data.size(), frame.width,
                                  frame.height));
  const int bpp = static_cast<int>(bytes_per_pixel(frame.format));
  // The upper limit also keeps the int strides small: 16384 pixels of 4 bytes are 65536.
  if (width == 0 || height == 0 || width > 16384 || height > 16384 || frame.width > 16384 || frame.height > 16384)
    return make_error(fmt::format("resize failed: {}x{} to {}x{} is out of range", frame.width, frame.height,
                                  width, height));
  VideoFrame out{std::vector<std::uint8_t>(std::size_t{width} * height * bpp), width, height, frame.format};
  const int sw = static_cast<int>(frame.width), sh = static_cast<int>(frame.height);
  const int dw = static_cast<int>(width), dh = static_cast<int>(height);
  // The scalers only move bytes, so both 4-byte orders go through ARGBScale.
  const int rc = bpp == 3 ? libyuv::RGBScale(frame.data.data(), sw * 3, sw, sh, out.data.data(), dw * 3, dw, dh,
                                             libyuv::kFilterBilinear)
                          : libyuv::ARGBScale(frame.data.data(), sw * 4, sw, sh, out.data.data(), dw * 4, dw, dh,
                                              libyuv::kFilterBilinear);
  if (rc != 0) return make_error(fmt::format("resize failed: libyuv error {}", rc));
  return std::optional<VideoFrame>(std::move(out));
}

Result<I420Picture> to_i420(const VideoFrame& frame) {
  if (!frame.complete() || frame.width == 0 || frame.height == 0 || frame.width > 16384 || frame.height > 16384)
    return make_error(fmt::format("colour conversion failed: bad {}x{} picture of {} bytes", frame.width,
                                  frame.height, frame.data.size()));
  I420Picture p;
  p.width = frame.width;
  p.height = frame.height;
  const int w = static_cast<int>(p.width), h = static_cast<int>(p.height);
  const int cw = static_cast<int>(p.chroma_width());
  p.y.resize(std::size_t(w) * h);
  p.u.resize(std::size_t(cw) * p.chroma_height());
  p.v.resize(p.u.size());
  const auto* src = frame.data.data();
  int rc;
  switch (frame.format) {
    case PixelFormat::Rgba:  // libyuv's "ABGR" is R, G, B, A in memory
      rc = libyuv::ABGRToI420(src, w * 4, p.y.data(), w, p.u.data(), cw, p.v.data(), cw, w, h);
      break;
    case PixelFormat::Bgra:  // libyuv's "ARGB" is B, G, R, A in memory
      rc = libyuv::ARGBToI420(src, w * 4, p.y.data(), w, p.u.data(), cw, p.v.data(), cw, w, h);
      break;
    // Sharing the default branch means rc is set for any format value.
    case PixelFormat::Rgb:  // libyuv's "RAW" is R, G, B in memory
    default:
      rc = libyuv::RAWToI420(src, w * 3, p.y.data(), w, p.u.data(), cw, p.v.data(), cw, w, h);
      break;
  }
  if (rc != 0) return make_error(fmt::format("colour conversion failed: libyuv error {}", rc));
  return p;
}

// The strides are separate from the width, so rows with padding at the end can be passed directly.
// The pointers and plane sizes aren't checked; the caller must supply planes that cover the whole
// picture.
Result<std::vector<std::uint8_t>> i420_to_rgba(const std::uint8_t* y, int y_stride, const std::uint8_t* u,
                                               const std::uint8_t* v, int uv_stride, std::uint32_t width,
                                               std::uint32_t height) {
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  const int rc = libyuv::I420ToABGR(y, y_stride, u, uv_stride, v, uv_stride, rgba.data(),
                                    static_cast<int>(width) * 4, static_cast<int>(width), static_cast<int>(height));
  if (rc != 0) return make_error(fmt::format("colour conversion failed: libyuv error {}", rc));
  return rgba;
}

// Reads width x height pixels without looking at the buffer's length. Alpha is carried over from
// the 4-byte formats and set to 255 for Rgb.
std::vector<std::uint8_t> to_rgba(const VideoFrame& frame) {
  const std::size_t n = std::size_t{frame.width} * frame.height;
  std::vector<std::uint8_t> out(n * 4);
  const auto* s = frame.data.data();
  auto* d = out.data();
  switch (frame.format) {
    case PixelFormat::Rgba:
      std::copy_n(s, n * 4, d);
      break;
    case PixelFormat::Bgra:
      for (std::size_t i = 0; i < n; ++i, s += 4, d += 4) {
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
      }
      break;
    case PixelFormat::Rgb:
      for (std::size_t i = 0; i < n; ++i, s += 3, d += 4) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = 255;
      }
      break;
  }
  return out;
}

std::optional<RgbaPicture> fit_frame(const VideoFrame& frame, std::uint32_t box_width, std::uint32_t box_height) {
  const auto size = fit_size(frame.width, frame.height, box_width, box_height);
  auto scaled = scale_frame(frame, size.width, size.height);
  if (!scaled) return std::nullopt;
  // Refers to either the scaled copy or the original, so an unscaled frame isn't copied. scaled
  // has to stay alive as long as use does.
  const VideoFrame& use = scaled->has_value() ? **scaled : frame;
  // Needed for the path where scale_frame returned early without checking the buffer.
  if (!use.complete()) return std::nullopt;
  return RgbaPicture{use.width, use.height, to_rgba(use)};
}

std::optional<RgbaPicture> subsample_preview(const VideoFrame& frame, std::uint32_t max_width) {
  if (!frame.complete()) return std::nullopt;
  const std::uint32_t box = std::max<std::uint32_t>(max_width, 1);
  // Rounds up so that the result is no wider than the box: 1920 into 500 gives step 4 and a width
  // of 480. The outer max keeps the step at 1 for a frame of zero width.
  const std::uint32_t step = std::max<std::uint32_t>((frame.width + box - 1) / box, 1);
  RgbaPicture out{frame.width / step, frame.height / step, {}};
  // A side shorter than the step divides to 0, such as a height of 3 at step 4. That yields an
  // empty picture, whereas an incomplete frame yields nothing.
  if (out.width == 0 || out.height == 0) return RgbaPicture{};
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  const std::size_t bpp = bytes_per_pixel(frame.format);
  auto* d = out.pixels.data();
  for (std::uint32_t y = 0; y < out.height; ++y) {
    // Jumps step source rows per output row. The output height was rounded down, so the last row
    // read still lies inside the frame.
    const auto* row = &frame.data[std::size_t{y} * step * frame.width * bpp];
    for (std::uint32_t x = 0; x < out.width; ++x, d += 4) {
      const auto* s = row + std::size_t{x} * step * bpp;
      if (frame.format == PixelFormat::Bgra) {
        d[0] = s[2], d[1] = s[1], d[2] = s[0];
      } else {
        d[0] = s[0], d[1] = s[1], d[2] = s[2];
      }
      // The preview is opaque whatever alpha the source holds, unlike the output of to_rgba.
      d[3] = 255;
    }
  }
  return out;
}

}  // namespace tovra::video
