#pragma once
// Picture decoding for the cache and the upload preparation: the kind from
// the leading bytes, the size check of control::image_allowed before any
// decoder runs, whole animations for GIFs and one frame for everything else.
// Pure functions; they run on the "tovra-images" worker and, for uploads, on
// the interface thread.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "app/images/codecs.h"
#include "app/images/gif_reader.h"

namespace tovra::images {

enum class ImageKind { Png, Jpeg, Gif, Webp };

// The kind from the file's signature, nullopt when none matches.
std::optional<ImageKind> image_kind(ByteSpan bytes);

inline constexpr std::string_view kUnsupportedText = "The image format could not be determined";
inline constexpr std::string_view kStillRefusedText = "That image is too large, or isn't one Tovra can read.";

// GIF animations: frames fitted to at most this side, at most this many
// frames, and at most this many bytes of frames per picture (the animation
// loops over the frames read).
inline constexpr std::uint32_t kGifMaxSide = 640;
inline constexpr std::size_t kGifMaxFrames = 600;
inline constexpr std::uint64_t kGifMaxFrameBytes = 128ull << 20;
// Composing work per animation: frames are read while frames x canvas
// pixels stays within this (at least one frame), so frames spread far apart
// on a large screen cannot make every frame cost a huge canvas.
inline constexpr std::uint64_t kGifMaxComposedPixels = 128ull << 20;

struct DecodedFrame {
  RgbaImage image;
  std::chrono::milliseconds delay{0};
};

// The first frame of any accepted kind, unfitted. Fails with
// kStillRefusedText when control::image_allowed refuses the bytes, or with
// the decoder's text.
Result<RgbaImage> decode_still(ByteSpan bytes);

// All frames to draw, fitted to max_side (GIF frames also to 640): a still
// is one frame with delay 0; a GIF's delays under 20 ms become 100 ms; a GIF
// of one frame is a still (fitted to max_side, delay 0), decoded once; a GIF
// without frames gives an empty list.
Result<std::vector<DecodedFrame>> decode_frames(ByteSpan bytes, std::uint32_t max_side);

// The display delay of a GIF frame: the ratio in whole milliseconds when it
// is at least 20, else 100 ms.
std::chrono::milliseconds display_delay(std::uint32_t numer, std::uint32_t denom);

}  // namespace tovra::images
