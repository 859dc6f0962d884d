#pragma once
// A decoded picture: 8-bit RGBA, unmultiplied, rows top to bottom without
// padding. The type every decoder, the resampler and the encoders share.
#include <cstdint>
#include <vector>

namespace tovra::images {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes

  std::size_t byte_size() const { return std::size_t{width} * height * 4; }
};

// Bounds every decoder and the resampler keep, so that a hostile file can
// cost at most this much memory per buffer.
inline constexpr std::uint32_t kMaxDecodeSide = 8192;
inline constexpr std::uint64_t kMaxAllocation = 335'544'320;  // 320 MiB

// Whether a width x height buffer of `channel_bytes` per pixel fits the
// allocation bound (overflow-safe).
inline bool allocation_fits(std::uint64_t width, std::uint64_t height, std::uint64_t channel_bytes = 4) {
  if (width == 0 || height == 0) return true;
  if (width > kMaxAllocation || height > kMaxAllocation) return false;
  return width * height <= kMaxAllocation / channel_bytes;
}

}  // namespace tovra::images
