/*
 * Turns picture bytes into RGBA frames ready to draw. image_kind picks the decoder from the
 * leading bytes; decode_still gives one unfitted picture, and decode_frames gives fitted frames
 * with their delays. Stills take the path through still_frames, while GIFs are read frame by frame
 * under limits on count, memory and composing work. Reaching a limit ends the animation early, but
 * a decoding error fails the whole call.
 */
#include "app/images/decode.h"

#include "app/images/resample.h"
#include "proto/image_sniff.h"

namespace tovra::images {

std::optional<ImageKind> image_kind(ByteSpan bytes) {
  const auto mime = control::image_mime(bytes);
  if (!mime) return std::nullopt;
  if (*mime == control::kMimePng) return ImageKind::Png;
  if (*mime == control::kMimeJpeg) return ImageKind::Jpeg;
  if (*mime == control::kMimeGif) return ImageKind::Gif;
  // Whatever else image_mime recognises is taken as WebP, so a new type there needs its own case
  // here.
  return ImageKind::Webp;
}

Result<RgbaImage> decode_still(ByteSpan bytes) {
  if (!control::image_allowed(bytes)) return make_error(std::string(kStillRefusedText));
  const auto kind = image_kind(bytes);
  if (!kind) return make_error(std::string(kUnsupportedText));
  switch (*kind) {
    case ImageKind::Png: return decode_png(bytes);
    case ImageKind::Jpeg: return decode_jpeg(bytes);
    case ImageKind::Webp: return decode_webp(bytes);
    case ImageKind::Gif: break;
  }
  auto reader = open_gif(bytes);
  // The reader has three outcomes: an error, an empty value at the end of the file, or a frame.
  if (!reader) return reader.error();
  auto frame = reader->next_frame();
  if (!frame) return frame.error();
  if (!*frame) return make_error("the GIF file has no frames");
  return std::move((*frame)->canvas);
}

// 100/3 gives 33 ms, while 59/3 rounds down to 19 and becomes 100 ms. A zero denominator also
// gives 100 and is tested before the division.
std::chrono::milliseconds display_delay(std::uint32_t numer, std::uint32_t denom) {
  if (denom != 0 && numer / denom >= 20) return std::chrono::milliseconds(numer / denom);
  return std::chrono::milliseconds(100);
}

namespace {

Result<std::vector<DecodedFrame>> still_frames(ByteSpan bytes, std::uint32_t max_side) {
  auto img = decode_still(bytes);
  if (!img) return img.error();
  auto fitted = fit(std::move(*img), max_side);
  if (!fitted) return fitted.error();
  std::vector<DecodedFrame> out;
  out.push_back(DecodedFrame{std::move(*fitted), std::chrono::milliseconds(0)});
  return out;
}

}  // namespace

Result<std::vector<DecodedFrame>> decode_frames(ByteSpan bytes, std::uint32_t max_side) {
  const auto kind = image_kind(bytes);
  if (!kind) return make_error(std::string(kUnsupportedText));
  if (*kind != ImageKind::Gif) return still_frames(bytes, max_side);

  auto reader = open_gif(bytes);
  if (!reader) return reader.error();
  const std::uint32_t limit = std::min(max_side, kGifMaxSide);
  // Widened before multiplying so that large canvases don't overflow.
  const std::uint64_t canvas_pixels = std::max<std::uint64_t>(1, std::uint64_t(reader->width()) * reader->height());
  std::vector<DecodedFrame> frames;
  std::uint64_t frame_bytes = 0;
  std::uint64_t composed = 0;
  // The first frame stays unfitted until a second one shows the file is an
  // animation: a one-frame GIF is a still, fitted to max_side, read once.
  std::optional<GifFrame> first;
  // Returns false when the frame would pass the memory limit, an error when fitting fails. The
  // size is worked out before the costly fit. Frames of 640 by 480 take 1,228,800 bytes, so 109
  // are kept and the next is refused.
  auto keep = [&](GifFrame& f) -> Result<bool> {
    const auto [w, h] = fit_size(f.canvas.width, f.canvas.height, limit);
    const std::uint64_t size = std::uint64_t(w) * h * 4;
    if (frame_bytes + size > kGifMaxFrameBytes && !frames.empty()) return false;
    auto fitted = fit(std::move(f.canvas), limit);
    if (!fitted) return fitted.error();
    frame_bytes += size;
    frames.push_back(DecodedFrame{std::move(*fitted), display_delay(f.delay_numer, f.delay_denom)});
    return true;
  };
  std::size_t read = 0;
  while (read < kGifMaxFrames) {
    // A 4096 by 4096 canvas allows 8 frames; the ninth would pass the limit. The first frame is
    // exempt.
    if (read > 0 && composed + canvas_pixels > kGifMaxComposedPixels) break;
    auto next = reader->next_frame();
    if (!next) return next.error();
    if (!*next) break;
    ++read;
    composed += canvas_pixels;
    if (read == 1) {
      first = std::move(**next);
      continue;
    }
    if (first) {
      // The frame list is still empty here, so the memory limit can't refuse this frame; only an
      // error needs handling.
      auto kept = keep(*first);
      first.reset();
      if (!kept) return kept.error();
    }
    auto kept = keep(**next);
    if (!kept) return kept.error();
    if (!*kept) break;
  }
  // Still set when the loop ended after one frame, including when the composing limit ruled out a
  // second.
  if (first) {
    auto fitted = fit(std::move(first->canvas), max_side);
    if (!fitted) return fitted.error();
    frames.push_back(DecodedFrame{std::move(*fitted), std::chrono::milliseconds(0)});
  }
  return frames;
}

}  // namespace tovra::images
