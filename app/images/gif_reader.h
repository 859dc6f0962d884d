#pragma once
// Reads a GIF one frame at a time, each composed as RGBA onto a canvas that
// covers the frames' bounding box (control::gif_frame_bounds), not the
// logical screen, which a tiny file may declare huge: frame rectangles,
// transparency, the three disposal methods and interlaced rows. The canvas
// starts transparent. Frames must lie inside the logical screen and the box;
// a frame reaching outside fails the read.
//
// Owned by one thread at a time; reads the caller's bytes, which must
// outlive the reader.
#include <cstdint>
#include <memory>
#include <optional>

#include "app/images/codecs.h"

namespace tovra::images {

struct GifFrame {
  RgbaImage canvas;
  // The frame's delay as a ratio in milliseconds (numerator / denominator).
  std::uint32_t delay_numer = 0;
  std::uint32_t delay_denom = 1;
};

class GifReader {
 public:
  GifReader(GifReader&&) noexcept;
  GifReader& operator=(GifReader&&) noexcept;
  ~GifReader();

  // The canvas: the frames' bounding box.
  std::uint32_t width() const;
  std::uint32_t height() const;
  // The next frame, nullopt after the last one, or the decoder's text.
  Result<std::optional<GifFrame>> next_frame();

  struct State;

 private:
  explicit GifReader(std::unique_ptr<State> s);
  friend Result<GifReader> open_gif(ByteSpan bytes);
  std::unique_ptr<State> s_;
};

inline constexpr std::string_view kGifTooLargeText = "That GIF is too large.";

// Runs control::image_allowed first ("That GIF is too large." when it
// refuses), then opens the decoder; a logical screen past 8192 pixels fails
// with the dimension-limit text.
Result<GifReader> open_gif(ByteSpan bytes);

}  // namespace tovra::images
