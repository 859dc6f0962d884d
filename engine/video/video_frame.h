#pragma once
// One captured picture and its pixel layouts.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovra::video {

enum class PixelFormat : std::uint8_t {
  Rgba = 0,  // R G B A
  Bgra = 1,  // B G R A (X11's 24-bit visuals)
  Rgb = 2,   // R G B (cameras)
};

inline constexpr std::size_t bytes_per_pixel(PixelFormat f) { return f == PixelFormat::Rgb ? 3 : 4; }

// Rows packed without padding, top row first; every source keeps
// data.size() == width × height × bytes_per_pixel(format).
struct VideoFrame {
  std::vector<std::uint8_t> data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelFormat format = PixelFormat::Rgba;

  // Whether `data` holds at least the bytes its size calls for.
  bool complete() const {
    return data.size() >= std::size_t{width} * height * bytes_per_pixel(format);
  }
};

}  // namespace tovra::video
