// Picture files from other members and servers, decoded as the picture
// cache's worker decodes them (decode_frames at an avatar's and a GIF
// embed's sizes) and as upload preparation does (decode_still): GIF, PNG,
// JPEG and WebP. Checks the frames against the limits the decoders promise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/images/decode.h"
#include "proto/image_sniff.h"

using namespace tovra::images;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteSpan bytes(data, size);
  const std::uint32_t side = size > 0 && (data[size - 1] & 1) ? 480 : 256;
  if (auto frames = decode_frames(bytes, side)) {
    if (frames->size() > kGifMaxFrames) std::abort();
    for (const DecodedFrame& f : *frames) {
      if (f.image.width == 0 || f.image.height == 0) std::abort();
      if (f.image.width > side && f.image.height > side) std::abort();
      if (f.image.pixels.size() != f.image.byte_size()) std::abort();
    }
    if (!frames->empty() && !tovra::control::image_allowed(bytes)) std::abort();
  }
  if (auto still = decode_still(bytes)) {
    if (still->pixels.size() != still->byte_size()) std::abort();
    if (still->width > tovra::control::kMaxImageSide || still->height > tovra::control::kMaxImageSide) std::abort();
  }
  return 0;
}
