#pragma once
// Reshaping pictures before upload: custom emoji (left as chosen, or shrunk
// and re-encoded), avatars and icons (a square cropped and scaled to
// 256 x 256), and emoji names from file names. Failures are sentences for
// the user. Pure functions; the interface thread calls them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/images/codecs.h"

namespace tovra::images {

inline constexpr std::string_view kNotAnImageText = "That file isn't an image Tovra can read.";
inline constexpr std::string_view kEmojiTooBigText =
    "That animated emoji is too big even after shrinking it; try a shorter GIF.";
inline constexpr std::string_view kCropUnreadableText = "That file isn't an image Tovra can read (or it's too large).";

struct PreparedEmoji {
  std::vector<std::uint8_t> bytes;
  bool animated = false;  // true: a GIF; false: a PNG
};

// Stills become PNGs of at most 128 x 128; a GIF of two or more frames is
// kept as it is up to 256 KiB and 160 pixels, else re-encoded with frames of
// at most 96 pixels (delays kept) and refused above 1 MiB.
Result<PreparedEmoji> prepare_custom_emoji(ByteSpan bytes);

// A name of 2 to 32 ASCII letters, digits and underscores.
std::string emoji_name_from_file(std::string_view file_name);

// The square a crop takes from a w x h picture.
struct CropSquare {
  std::uint32_t x0 = 0, y0 = 0, side = 1;
};
CropSquare crop_square(std::uint32_t w, std::uint32_t h, float centre_x, float centre_y, float zoom);

// The square around the centre (fractions of width and height) whose side
// is zoom (0.05..1) times the shorter side, scaled to 256 x 256 with
// Lanczos-3, as PNG bytes.
Result<std::vector<std::uint8_t>> crop_avatar(ByteSpan bytes, float centre_x, float centre_y, float zoom);

}  // namespace tovra::images
