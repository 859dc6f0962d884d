// JPEG through libturbojpeg and WebP through libwebp; both read the header's
// size first and refuse before allocating.
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <memory>

#include "app/images/codecs.h"

namespace tovra::images {

Result<RgbaImage> decode_jpeg(ByteSpan bytes) {
  // Owns the handle, so every return below frees it.
  std::unique_ptr<void, int (*)(tjhandle)> tj(tjInitDecompress(), tjDestroy);
  if (!tj) return make_error(tjGetErrorStr2(nullptr));
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &w, &h, &subsamp,
                          &colorspace) != 0)
    return make_error(tjGetErrorStr2(tj.get()));
  // A negative size becomes 0, which size_refusal() turns down, instead of wrapping to a huge
  // unsigned number.
  if (std::string refusal = size_refusal(std::uint64_t(std::max(w, 0)), std::uint64_t(std::max(h, 0)));
      !refusal.empty())
    return make_error(std::move(refusal));
  RgbaImage img;
  img.width = std::uint32_t(w);
  img.height = std::uint32_t(h);
  // Rows are packed without padding, which is what the pitch of 0 in the call below means.
  img.pixels.resize(img.byte_size());
  // A progressive file may carry thousands of scans for one small picture.
  if (tjDecompress2(tj.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), img.pixels.data(), w, 0, h,
                    TJPF_RGBA, TJFLAG_LIMITSCANS) != 0 &&
      tjGetErrorCode(tj.get()) != TJERR_WARNING)
    return make_error(tjGetErrorStr2(tj.get()));
  // Also reached after a warning: libturbojpeg returns nonzero for it too, but has gone on
  // decoding, so the picture is kept.
  return img;
}

namespace {

// The first frame of an animated WebP, composed on its canvas.
Result<RgbaImage> first_webp_frame(ByteSpan bytes) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return make_error("the WebP decoder could not start");
  // This mode gives alpha that is not premultiplied, matching what WebPDecodeRGBAInto() returns
  // for a still.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  // The decoder reads the caller's bytes in place, so they must stay valid until it is deleted.
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> dec(WebPAnimDecoderNew(&data, &options),
                                                                     WebPAnimDecoderDelete);
  if (!dec) return make_error("the WebP file could not be read");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info)) return make_error("the WebP file could not be read");
  if (std::string refusal = size_refusal(info.canvas_width, info.canvas_height); !refusal.empty())
    return make_error(std::move(refusal));
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &canvas, &timestamp) || !canvas)
    return make_error("the WebP file could not be decoded");
  RgbaImage img;
  img.width = info.canvas_width;
  img.height = info.canvas_height;
  // The canvas belongs to the decoder and goes away with it, so the pixels are copied out before
  // dec is destroyed.
  img.pixels.assign(canvas, canvas + img.byte_size());
  return img;
}

}  // namespace

Result<RgbaImage> decode_webp(ByteSpan bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
    return make_error("the WebP file could not be read");
  // libwebp's simple decoding calls don't take animated files, so those go through the animation
  // decoder, which also composes the frame onto the full canvas.
  if (features.has_animation) return first_webp_frame(bytes);
  if (std::string refusal = size_refusal(std::uint64_t(std::max(features.width, 0)),
                                         std::uint64_t(std::max(features.height, 0)));
      !refusal.empty())
    return make_error(std::move(refusal));
  RgbaImage img;
  img.width = std::uint32_t(features.width);
  img.height = std::uint32_t(features.height);
  img.pixels.resize(img.byte_size());
  // The stride is four bytes a pixel, so 400 for a width of 100. Given the buffer's size, libwebp
  // fails when the picture wouldn't fit rather than writing past the end.
  if (!WebPDecodeRGBAInto(bytes.data(), bytes.size(), img.pixels.data(), img.pixels.size(),
                          int(img.width * 4)))
    return make_error("the WebP file could not be decoded");
  return img;
}

}  // namespace tovra::images
