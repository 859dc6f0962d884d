#pragma once
// A looping GIF from RGBA frames: each frame covers the canvas from the
// top-left corner, gets its own palette by median cut (with index 0 kept
// for transparency when the frame has transparent pixels), keeps its delay
// (rounded down to hundredths of a second; 0 stays 0) and is cleared before
// the next one, so transparent areas never show an older frame.
// Pure function; any thread.
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "app/images/rgba_image.h"
#include "proto/result.h"

namespace tovra::images {

struct GifEncodeFrame {
  RgbaImage image;
  std::chrono::milliseconds delay{0};
};

// At most 256 colours per frame; pixels with alpha below 128 are transparent.
Result<std::vector<std::uint8_t>> encode_gif(std::span<const GifEncodeFrame> frames);

}  // namespace tovra::images
