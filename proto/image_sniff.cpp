/*
 * Recognises four image formats by signature, takes their size from the header and applies the
 * acceptance limits, all without decoding pixels. image_size picks the format's reader through
 * sniff, and image_allowed builds on its answer. For a GIF the header is not enough, so walk_gif
 * steps through the blocks and gathers frame figures for both gif_allowed and gif_frame_bounds.
 * The small integer readers check no bounds themselves: each caller must prove the length first.
 */
#include "proto/image_sniff.h"

#include <algorithm>
#include <cstring>

namespace tovra::control {

namespace {

using Bytes = std::span<const std::uint8_t>;

enum class Kind { Png, Jpeg, Gif, Webp };

// Input too short for the text at that offset simply doesn't match.
bool starts_with(Bytes b, std::size_t at, std::string_view s) {
  return b.size() >= at + s.size() && std::memcmp(b.data() + at, s.data(), s.size()) == 0;
}

std::uint32_t be16(Bytes b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t le16(Bytes b, std::size_t at) { return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t le24(Bytes b, std::size_t at) { return le16(b, at) | (std::uint32_t{b[at + 2]} << 16); }
std::uint32_t be32(Bytes b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
std::uint32_t le32(Bytes b, std::size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

std::optional<Kind> sniff(Bytes b) {
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return Kind::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Kind::Jpeg;
  if (starts_with(b, 0, "GIF87a") || starts_with(b, 0, "GIF89a")) return Kind::Gif;
  // Bytes 4 to 7 hold the RIFF size, which plays no part in the match.
  if (starts_with(b, 0, "RIFF") && starts_with(b, 8, "WEBP")) return Kind::Webp;
  return std::nullopt;
}

std::optional<ImageSize> jpeg_size(Bytes b) {
  if (b.size() < 12) return std::nullopt;
  std::size_t i = 2;
  // The furthest read below is byte i + 8, so ten bytes from i are enough. Each pass moves i
  // forward by at least one, which ends the loop on any input.
  while (i + 10 <= b.size()) {
    if (b[i] != 0xFF) {
      ++i;
      continue;
    }
    std::uint8_t m = b[i + 1];
    // C0 to CF are start-of-frame markers except C4, C8 and CC, which serve other purposes. The
    // frame header states height before width, hence the swapped offsets.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC)
      return ImageSize{be16(b, i + 7), be16(b, i + 5)};
    // These markers stand alone, with no length field to skip by.
    if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7))
      i += 2;
    else
      i += 2 + be16(b, i + 2);
  }
  return std::nullopt;
}

std::optional<ImageSize> webp_size(Bytes b) {
  // The first chunk's name starts at byte 12, and its fourth character tells the three WebP forms
  // apart.
  if (b.size() < 16 || !starts_with(b, 12, "VP8")) return std::nullopt;
  switch (b[15]) {
    case ' ':
      if (b.size() < 30) return std::nullopt;
      // The low 14 bits are the size; the upper two are a scaling hint and are masked off.
      return ImageSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    case 'L': {
      if (b.size() < 25) return std::nullopt;
      // Two 14-bit fields, each storing its side minus one: 0x95C31F holds 799 and 599, so 800 by
      // 600.
      std::uint32_t v = le32(b, 21);
      return ImageSize{(v & 0x3FFF) + 1, ((v >> 14) & 0x3FFF) + 1};
    }
    case 'X':
      if (b.size() < 30) return std::nullopt;
      return ImageSize{le24(b, 24) + 1, le24(b, 27) + 1};
    default:
      return std::nullopt;
  }
}

// The low three bits n mean 2^(n+1) colours of three bytes each: n = 0 gives 6 bytes, n = 7 gives
// 768.
std::size_t colour_table_bytes(std::uint8_t flags) { return 3u << ((flags & 7) + 1); }

// What a walk over a GIF's blocks found. The walk ends quietly at the
// trailer, at an unknown block or at the end of the data.
struct GifWalk {
  bool edge_passed = false;  // a frame reaches past kMaxImageSide
  std::uint64_t frames = 0;
  std::uint64_t total_pixels = 0;  // the frames' own areas
  std::uint64_t largest_side = 0;
  // right and bottom are exclusive; all four mean something only when frames is above 0.
  std::uint64_t left = 0, top = 0, right = 0, bottom = 0;  // the frames' union
};

// Stops counting once `frame_limit` is passed: nothing after that changes a
// refusal.
GifWalk walk_gif(Bytes b, std::uint64_t frame_limit) {
  GifWalk w;
  if (b.size() < 11) return w;
  // Six signature bytes and seven of screen descriptor. pos may land past the end here or after
  // later skips, so it is compared with the size before each read.
  std::size_t pos = 13;
  if (b[10] & 0x80) pos += colour_table_bytes(b[10]);

  // Skips sub-blocks from pos; false when the data ends first.
  auto skip_sub_blocks = [&]() {
    while (pos < b.size()) {
      std::uint8_t len = b[pos++];
      if (len == 0) return true;
      pos += len;
    }
    return false;
  };

  while (pos < b.size()) {
    std::uint8_t block = b[pos];
    if (block == 0x21) {
      // Past the introducer and the label, every extension is a chain of sub-blocks, so none needs
      // its own case.
      pos += 2;
      if (!skip_sub_blocks()) break;
    } else if (block == 0x2C) {
      if (pos + 10 > b.size()) break;
      std::uint64_t left = le16(b, pos + 1), top = le16(b, pos + 3);
      std::uint64_t width = le16(b, pos + 5), height = le16(b, pos + 7);
      if (left + width > kMaxImageSide || top + height > kMaxImageSide) {
        w.edge_passed = true;
        return w;
      }
      // The first frame sets the box; taking the minimum with the initial zeros would pin left and
      // top to 0.
      if (w.frames == 0) {
        w.left = left, w.top = top, w.right = left + width, w.bottom = top + height;
      } else {
        w.left = std::min(w.left, left), w.top = std::min(w.top, top);
        w.right = std::max(w.right, left + width), w.bottom = std::max(w.bottom, top + height);
      }
      ++w.frames;
      w.total_pixels += width * height;
      w.largest_side = std::max({w.largest_side, width, height});
      std::uint8_t flags = b[pos + 9];
      pos += 10;
      if (flags & 0x80) pos += colour_table_bytes(flags);
      pos += 1;  // LZW minimum code size
      // With a limit of 1000 the walk stops at frame 1001, leaving a count that gif_allowed
      // refuses.
      if (w.frames > frame_limit) return w;
      if (!skip_sub_blocks()) break;
    } else {
      break;
    }
  }
  return w;
}

// The animation limits. The pixel budget counts each frame's own area: what
// a decoder that composes on the frames' bounding box has to draw.
bool gif_allowed(Bytes b, ImageSize screen) {
  constexpr std::uint64_t kMaxAnimatedSide = 4096;
  constexpr std::uint64_t kMaxFrames = 1000;
  // At 4096 by 4096 a frame has 16,777,216 pixels, so 35 such frames fit and 36 don't.
  constexpr std::uint64_t kMaxTotalPixels = 600'000'000;

  const GifWalk w = walk_gif(b, kMaxFrames);
  if (w.edge_passed) return false;
  // A still image, or a file whose walk found no frame, is exempt from the animation limits.
  if (w.frames <= 1) return true;
  return screen.width <= kMaxAnimatedSide && screen.height <= kMaxAnimatedSide && w.largest_side <= kMaxAnimatedSide &&
         w.frames <= kMaxFrames && w.total_pixels <= kMaxTotalPixels;
}

}  // namespace

std::optional<std::string_view> image_mime(std::span<const std::uint8_t> bytes) {
  auto kind = sniff(bytes);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case Kind::Png: return kMimePng;
    case Kind::Jpeg: return kMimeJpeg;
    case Kind::Gif: return kMimeGif;
    case Kind::Webp: return kMimeWebp;
  }
  return std::nullopt;
}

std::optional<ImageSize> image_size(std::span<const std::uint8_t> bytes) {
  auto kind = sniff(bytes);
  if (!kind) return std::nullopt;
  switch (*kind) {
    case Kind::Png:
      if (bytes.size() < 24) return std::nullopt;
      return ImageSize{be32(bytes, 16), be32(bytes, 20)};
    case Kind::Gif:
      if (bytes.size() < 10) return std::nullopt;
      return ImageSize{le16(bytes, 6), le16(bytes, 8)};
    case Kind::Jpeg: return jpeg_size(bytes);
    case Kind::Webp: return webp_size(bytes);
  }
  return std::nullopt;
}

bool image_allowed(std::span<const std::uint8_t> bytes) {
  auto size = image_size(bytes);
  if (!size) return false;
  auto side_ok = [](std::uint32_t s) { return s >= 1 && s <= kMaxImageSide; };
  if (!side_ok(size->width) || !side_ok(size->height)) return false;
  if (sniff(bytes) != Kind::Gif) return true;
  return gif_allowed(bytes, *size);
}

std::optional<GifBounds> gif_frame_bounds(std::span<const std::uint8_t> bytes) {
  if (sniff(bytes) != Kind::Gif) return std::nullopt;
  // No frame limit here, since the box must cover every frame the walk reaches. Frames of 20 by 20
  // at (10, 10) and 15 by 10 at (0, 5) give left 0, top 5, width 30, height 25.
  const GifWalk w = walk_gif(bytes, UINT64_MAX);
  if (w.edge_passed || w.frames == 0) return std::nullopt;
  return GifBounds{std::uint32_t(w.left), std::uint32_t(w.top), std::uint32_t(w.right - w.left),
                   std::uint32_t(w.bottom - w.top)};
}

}  // namespace tovra::control
