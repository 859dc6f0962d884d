#pragma once
// Image type and size from the first bytes of a file, without decoding it,
// and the acceptance test that client and server apply before they decode,
// send or store an image. Every read is bounds-checked: any byte string,
// however short or hostile, is a valid input. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tovra::control {

inline constexpr std::string_view kMimePng = "image/png";
inline constexpr std::string_view kMimeJpeg = "image/jpeg";
inline constexpr std::string_view kMimeGif = "image/gif";
inline constexpr std::string_view kMimeWebp = "image/webp";

// Largest side of any accepted image, in pixels.
inline constexpr std::uint32_t kMaxImageSide = 8192;

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The MIME type from the file's signature (PNG, JPEG, GIF, WebP, tested in
// that order), or nullopt for anything else. The view points at a constant.
std::optional<std::string_view> image_mime(std::span<const std::uint8_t> bytes);

// Width and height as the file's header states them, or nullopt when the type
// is unknown, the bytes are too short, or no size is where it should be (a
// JPEG without a start-of-frame marker, a WebP of an unknown form).
std::optional<ImageSize> image_size(std::span<const std::uint8_t> bytes);

// Whether the image may be accepted: a known size with both sides in
// 1..8192; for a GIF of two or more frames also every side and frame side at
// most 4096, at most 1000 frames and at most 600,000,000 pixels summed over
// the frames' own areas; and no GIF frame reaching past 8192 on either axis.
bool image_allowed(std::span<const std::uint8_t> bytes);

// The union of a GIF's frame rectangles as its image descriptors state them,
// in logical-screen pixels. A decoder composes on this box rather than on
// the logical screen, which costs nothing to declare huge. nullopt when the
// bytes are no GIF, hold no descriptor, or one reaches past 8192.
struct GifBounds {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  bool operator==(const GifBounds&) const = default;
};
std::optional<GifBounds> gif_frame_bounds(std::span<const std::uint8_t> bytes);

}  // namespace tovra::control
