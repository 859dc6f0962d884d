/*
 * Turns a chosen file into bytes ready to upload, and derives emoji names and crop squares. Emoji
 * files are sorted by kind: stills are decoded, fitted and encoded as PNG, while a GIF is read
 * frame by frame and then copied, re-encoded or, with fewer than two frames, handled as a still.
 * An avatar is decoded, cut to the square from crop_square, scaled and encoded. The functions
 * share constants but no changing state, and failures come back as error results.
 */
#include "app/images/upload_prep.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "app/images/decode.h"
#include "app/images/gif_encode.h"
#include "app/images/resample.h"

namespace tovra::images {
namespace {

constexpr std::size_t kKeepGifBytes = 262'144;
constexpr std::uint32_t kKeepGifSide = 160;
constexpr std::uint32_t kAnimatedSide = 96;
constexpr std::uint32_t kStillSide = 128;
constexpr std::size_t kMaxEmojiBytes = 1'048'576;

Result<PreparedEmoji> still_emoji(ByteSpan bytes) {
  auto img = decode_still(bytes);
  if (!img) return make_error(std::string(kNotAnImageText));
  auto fitted = fit(std::move(*img), kStillSide);
  if (!fitted) return make_error(std::string(kNotAnImageText));
  auto png = encode_png(*fitted);
  if (!png) return png.error();
  return PreparedEmoji{std::move(*png), false};
}

// Converting an out-of-range float to an integer is undefined, so the bounds are tested first. The
// comparisons are negated so that NaN fails the first one and gives 0.
std::uint32_t round_side(float v) {
  const float r = std::round(v);
  if (!(r > 0)) return 0;
  if (!(r < 4294967295.0f)) return std::numeric_limits<std::uint32_t>::max();
  return std::uint32_t(r);
}

}  // namespace

Result<PreparedEmoji> prepare_custom_emoji(ByteSpan bytes) {
  const auto kind = image_kind(bytes);
  if (!kind) return make_error(std::string(kNotAnImageText));
  if (*kind != ImageKind::Gif) return still_emoji(bytes);

  auto reader = open_gif(bytes);
  if (!reader) return reader.error();
  // Whether the file is kept is known from its size and screen alone; only
  // a re-encode needs the frames, and those are shrunk as they are read so
  // that 600 large frames never sit in memory.
  const bool small = bytes.size() <= kKeepGifBytes && std::max(reader->width(), reader->height()) <= kKeepGifSide;
  std::vector<GifEncodeFrame> frames;
  std::size_t count = 0;
  while (count < kGifMaxFrames) {
    auto next = reader->next_frame();
    // A file small enough to keep is still read through, because a broken frame must refuse it and
    // the count tells an animation from a still.
    if (!next) return make_error(std::string(kNotAnImageText));
    if (!*next) break;
    ++count;
    if (small) continue;
    GifFrame& f = **next;
    auto fitted = fit(std::move(f.canvas), kAnimatedSide);
    if (!fitted) return make_error(std::string(kNotAnImageText));
    const std::uint32_t ms = f.delay_denom ? f.delay_numer / f.delay_denom : 0;
    frames.push_back(GifEncodeFrame{std::move(*fitted), std::chrono::milliseconds(ms)});
  }
  // Must precede the test of small: a one-frame GIF within the limits still has to become a PNG.
  if (count < 2) return still_emoji(bytes);
  if (small) return PreparedEmoji{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), true};
  auto gif = encode_gif(frames);
  if (!gif) return gif.error();
  if (gif->size() > kMaxEmojiBytes) return make_error(std::string(kEmojiTooBigText));
  return PreparedEmoji{std::move(*gif), true};
}

std::string emoji_name_from_file(std::string_view name) {
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name = name.substr(slash + 1);
  // Cuts at the first dot, so "a.b.png" gives "a", and ".png" gives an empty name that ends up as
  // "emoji".
  if (auto dot = name.find('.'); dot != std::string_view::npos) name = name.substr(0, dot);
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      // One underscore per character: skip the continuation bytes.
      while (i + 1 < name.size() && (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80) ++i;
      out += '_';
    } else {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      out += alnum ? char(c) : '_';
    }
  }
  std::string collapsed;
  for (char c : out)
    if (!(c == '_' && !collapsed.empty() && collapsed.back() == '_')) collapsed += c;
  const auto first = collapsed.find_first_not_of('_');
  collapsed = first == std::string::npos ? std::string() : collapsed.substr(first, collapsed.find_last_not_of('_') - first + 1);
  // Trimming is done by now, so a cut at 32 can leave an underscore at the end. The prefix below
  // is added for lengths 0 and 1 alone, so it can't push a name past 32.
  if (collapsed.size() > 32) collapsed.resize(32);
  if (collapsed.size() < 2) collapsed = "emoji" + collapsed;
  return collapsed;
}

CropSquare crop_square(std::uint32_t w, std::uint32_t h, float centre_x, float centre_y, float zoom) {
  const float z = std::clamp(std::isnan(zoom) ? 1.0f : zoom, 0.05f, 1.0f);
  const std::uint32_t shorter = std::min(w, h);
  std::uint32_t side = round_side(float(shorter) * z);
  side = std::clamp<std::uint32_t>(std::max<std::uint32_t>(side, 1), 1, std::max<std::uint32_t>(shorter, 1));
  auto origin = [&](float centre, std::uint32_t extent) {
    const float v = std::round(centre * float(extent) - float(side) / 2.0f);
    // The largest origin that keeps the square inside. Taking the smaller of side and extent stops
    // the unsigned subtraction from wrapping when extent is 0 and side is 1.
    const float top = float(extent - std::min(side, extent));
    return std::uint32_t(std::clamp(std::isnan(v) ? 0.0f : v, 0.0f, top));
  };
  return CropSquare{origin(centre_x, w), origin(centre_y, h), side};
}

Result<std::vector<std::uint8_t>> crop_avatar(ByteSpan bytes, float centre_x, float centre_y, float zoom) {
  auto img = decode_still(bytes);
  if (!img) return make_error(std::string(kCropUnreadableText));
  const CropSquare sq = crop_square(img->width, img->height, centre_x, centre_y, zoom);
  RgbaImage cut{sq.side, sq.side, {}};
  cut.pixels.resize(cut.byte_size());
  for (std::uint32_t y = 0; y < sq.side; ++y) {
    // The row number is widened to size_t before it is multiplied by the width, since the product
    // might not fit in 32 bits.
    const auto* from = img->pixels.data() + (std::size_t(sq.y0 + y) * img->width + sq.x0) * 4;
    std::copy(from, from + std::size_t(sq.side) * 4, cut.pixels.data() + std::size_t(y) * sq.side * 4);
  }
  // Scaling a separate copy keeps the filter from blending in pixels outside the square.
  auto scaled = resample(cut, 256, 256, Filter::Lanczos3);
  if (!scaled) return make_error(std::string(kCropUnreadableText));
  return encode_png(*scaled);
}

}  // namespace tovra::images
