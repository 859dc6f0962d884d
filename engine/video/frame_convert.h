#pragma once
// Sizing, scaling and colour conversion of pictures between capture and the
// encoder, and between a capture and a preview. Colour conversion uses
// ITU-R BT.601 coefficients in limited range (Y 16–235, chroma 16–240), the
// inverse of what the decoder applies.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "proto/result.h"
#include "engine/video/video_frame.h"

namespace tovra::video {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The size a width × height picture is encoded at inside a box: scaled by
// min(box width / width, box height / height), never enlarged; each side
// rounded, below 17 raised to 16, otherwise made even, and capped at 3840
// (width) and 2160 (height), OpenH264's limits.
Size fit_size(std::uint32_t width, std::uint32_t height, std::uint32_t box_width, std::uint32_t box_height);

// `frame` resized to width × height with a bilinear filter over the whole
// source, the channel order kept; nothing when it already has that size.
// Errors: "bad frame buffer: {}" (short data), "resize failed: {}".
Result<std::optional<VideoFrame>> scale_frame(const VideoFrame& frame, std::uint32_t width, std::uint32_t height);

// The three I420 planes of a picture: Y width × height, U and V
// (width − width/2) × (height − height/2).
struct I420Picture {
  std::vector<std::uint8_t> y, u, v;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t chroma_width() const { return width - width / 2; }
  std::uint32_t chroma_height() const { return height - height / 2; }
};

// Error: "colour conversion failed: {}".
Result<I420Picture> to_i420(const VideoFrame& frame);

// I420 planes (with their strides) to RGBA, 4 × width bytes a row.
// Error: "colour conversion failed: {}".
Result<std::vector<std::uint8_t>> i420_to_rgba(const std::uint8_t* y, int y_stride, const std::uint8_t* u,
                                               const std::uint8_t* v, int uv_stride, std::uint32_t width,
                                               std::uint32_t height);

// Any picture as RGBA: Rgba copied, Bgra with red and blue swapped, Rgb with
// alpha 255. `frame` must be complete.
std::vector<std::uint8_t> to_rgba(const VideoFrame& frame);

// A preview: `frame` fitted into the box (fit_size), scaled, as RGBA; nothing
// when scaling fails.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};
std::optional<RgbaPicture> fit_frame(const VideoFrame& frame, std::uint32_t box_width, std::uint32_t box_height);

// The share picker's cheap preview: every s-th pixel of every s-th row, with
// s = ⌈width / max(max_width, 1)⌉, as RGBA (alpha 255). Nothing when the
// frame's data is short; an empty picture when the frame is smaller than s.
std::optional<RgbaPicture> subsample_preview(const VideoFrame& frame, std::uint32_t max_width);

}  // namespace tovra::video
