// JPEG through libturbojpeg and WebP through libwebp; both read the header's
// size first and refuse before allocating.
#include <turbojpeg.h>
#include <webp/decode.h>

#include <memory>

#include "app/images/codecs.h"

namespace tovra::images {

Result<RgbaImage> decode_jpeg(ByteSpan bytes) {
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
  if (!tj) return make_error(tjGetErrorStr2(nullptr));
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp,
                          &colorspace) != 0)
    return make_error(tjGetErrorStr2(tj.get()));
  if (std::string refusal = size_refusal(std::uint64_t(std::max(w, 0)), std::uint64_t(std::max(h, 0)));
      !refusal.empty())
    return make_error(std::move(refusal));
  RgbaImage img;
  img.width = std::uint32_t(w);
  img.height = std::uint32_t(h);
  img.pixels.resize(img.byte_size());
  // A progressive file may carry thousands of scans for one small picture.
  if (tjDecompress2(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), img.pixels.data(), w, 0, h,
                    TJPF_RGBA, TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(tj.get()) != TJERR_WARNING)
    return make_error(tjGetErrorStr2(tj.get()));
  return img;
}

Result<RgbaImage> decode_webp(ByteSpan bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    return make_error("the WebP file could not be read");
  if (features.has_animation) return make_error("animated WebP pictures are not supported");
  if (std::string refusal = size_refusal(std::uint64_t(std::max(features.width, 0)),
                                         std::uint64_t(std::max(features.height, 0)));
      !refusal.empty())
    return make_error(std::move(refusal));
  RgbaImage img;
  img.width = std::uint32_t(features.width);
  img.height = std::uint32_t(features.height);
  img.pixels.resize(img.byte_size());
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), img.pixels.data(), img.pixels.size(),
                          int(img.width * 4)))
    return make_error("the WebP file could not be decoded");
  return img;
}

}  // namespace tovra::images
