#pragma once
// The format decoders and encoders behind decode.h and the upload
// preparation. Every decoder checks the picture's size from its header
// before allocating (sides 1..8192, at most 320 MiB of pixels) and returns
// the library's error text on failure; input is never trusted. Pure
// functions; any thread.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/images/rgba_image.h"
#include "proto/result.h"

namespace tovra::images {

using ByteSpan = std::span<const std::uint8_t>;

Result<RgbaImage> decode_png(ByteSpan bytes);
Result<RgbaImage> decode_jpeg(ByteSpan bytes);
// WebP pictures; of an animated one the first frame on its canvas.
Result<RgbaImage> decode_webp(ByteSpan bytes);

// An 8-bit RGBA PNG with the encoder's default settings.
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& img);

// The failure text of a header whose sides are outside 1..8192 or whose
// pixels pass the allocation bound; empty when the size is fine.
std::string size_refusal(std::uint64_t width, std::uint64_t height);

}  // namespace tovra::images
