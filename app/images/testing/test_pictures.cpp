/*
 * Makes small pictures in memory and encodes them as PNG, JPEG, WebP or GIF bytes for tests.
 * make_image and solid produce pixels that the encoding functions take; gif_file writes GIFs from
 * frame descriptions, which plain_gif and noise_gif fill in, while tiny_gif puts its bytes
 * together by hand. The functions share no state, and the noise comes from a seed, so it repeats
 * from run to run.
 */
#include "app/images/testing/test_pictures.h"

#include <gif_lib.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <stdexcept>

#include "app/images/codecs.h"

namespace tovra::images::test {

// Calls `at` once per pixel, row by row from the top left, so a callback with state sees a fixed
// order.
RgbaImage make_image(std::uint32_t w, std::uint32_t h, const std::function<Rgba(std::uint32_t, std::uint32_t)>& at) {
  RgbaImage img{w, h, {}};
  img.pixels.resize(img.byte_size());
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgba c = at(x, y);
      std::copy(c.begin(), c.end(), img.pixels.begin() + (std::size_t{y} * w + x) * 4);
    }
  return img;
}

RgbaImage solid(std::uint32_t w, std::uint32_t h, Rgba c) {
  RgbaImage img{w, h, {}};
  img.pixels.resize(img.byte_size());
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) std::copy(c.begin(), c.end(), img.pixels.begin() + i);
  return img;
}

Rgba pixel(const RgbaImage& img, std::uint32_t x, std::uint32_t y) {
  // Does no range check: x and y must lie inside the picture.
  const auto* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

Bytes png_file(const RgbaImage& img) {
  auto r = encode_png(img);
  if (!r) throw std::runtime_error(r.message());
  return std::move(*r);
}

Bytes jpeg_file(const RgbaImage& img, int quality) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Full colour resolution (4:4:4) keeps sharp colour edges from being smeared by subsampling.
  // JPEG has no alpha, so that channel is dropped. Pitch 0 means rows without padding, and as out
  // starts null, the library allocates the buffer freed below.
  if (tjCompress2(tj, img.pixels.data(), int(img.width), 0, int(img.height), TJPF_RGBA, &out, &size, TJSAMP_444,
                  quality, 0) != 0)
    throw std::runtime_error(tjGetErrorStr2(tj));
  Bytes b(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return b;
}

Bytes webp_lossless_file(const RgbaImage& img) {
  std::uint8_t* out = nullptr;
  // Lossless, so visible pixels come back exactly; the encoder may change the colour under fully
  // transparent ones.
  const std::size_t size =
      WebPEncodeLosslessRGBA(img.pixels.data(), int(img.width), int(img.height), int(img.width * 4), &out);
  if (size == 0) throw std::runtime_error("webp encode failed");
  Bytes b(out, out + size);
  WebPFree(out);
  return b;
}

namespace {
// giflib's write callback: UserData is the Bytes passed to EGifOpen, and returning len reports
// that all was taken.
int write_out(GifFileType* gif, const GifByteType* data, int len) {
  auto* b = static_cast<Bytes*>(gif->UserData);
  b->insert(b->end(), data, data + len);
  return len;
}
}  // namespace

// Each frame needs at least width * height indices, and the palette at most 256 colours; neither
// is checked.
Bytes gif_file(int width, int height, const std::vector<std::array<std::uint8_t, 3>>& palette,
               const std::vector<GifFrameSpec>& frames) {
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, write_out, &err);
  if (!gif) throw std::runtime_error("EGifOpen");
  // Padded with black to 256 entries, so that any index byte names a colour and the size is the
  // power of two giflib asks for.
  std::vector<GifColorType> colours(256, GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < palette.size(); ++i) colours[i] = {palette[i][0], palette[i][1], palette[i][2]};
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  // Selects GIF89a, the version that has the graphics control extension written for each frame.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_ERROR) throw std::runtime_error("screen");
  for (const GifFrameSpec& f : frames) {
    GraphicsControlBlock gcb{f.disposal, false, f.delay_cs, f.transparent};
    GifByteType ext[4];
    // Delay, disposal and transparency apply to the image that follows, so this goes before its
    // descriptor.
    const std::size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(n), ext);
    if (EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, nullptr) == GIF_ERROR)
      throw std::runtime_error("image desc");
    std::vector<int> order;
    if (f.interlace) {
      // giflib writes lines in the order given, so interlacing is done here. Ten rows come out as
      // 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int r = start[p]; r < f.height; r += step[p]) order.push_back(r);
    } else {
      for (int r = 0; r < f.height; ++r) order.push_back(r);
    }
    for (int r : order) {
      auto* row = const_cast<GifPixelType*>(f.indices.data() + std::size_t(r) * std::size_t(f.width));
      if (EGifPutLine(gif, row, f.width) == GIF_ERROR) throw std::runtime_error("line");
    }
  }
  GifFreeMapObject(map);
  // Closing writes the end of the file into out, so it must come before the return.
  if (EGifCloseFile(gif, &err) == GIF_ERROR) throw std::runtime_error("close");
  return out;
}

Bytes plain_gif(int width, int height, int n, int delay_cs) {
  std::vector<GifFrameSpec> frames;
  for (int i = 0; i < n; ++i) {
    GifFrameSpec f;
    f.width = width;
    f.height = height;
    // Each frame is one flat colour, cycling through the four below: five frames are red, green,
    // blue, white and red again.
    f.indices.assign(std::size_t(width) * std::size_t(height), std::uint8_t(i % 4));
    f.delay_cs = delay_cs;
    frames.push_back(std::move(f));
  }
  return gif_file(width, height, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}, frames);
}


// The frames are 1 x 1 whatever the screen size, so a huge canvas can be declared in very few
// bytes: 19 up front, 23 per frame and 1 at the end, or 66 for two frames. Sizes go low byte
// first: 300 is stored as 0x2C, 0x01.
Bytes tiny_gif(std::uint16_t screen_w, std::uint16_t screen_h, int n) {
  Bytes b{'G', 'I', 'F', '8', '9', 'a', std::uint8_t(screen_w), std::uint8_t(screen_w >> 8), std::uint8_t(screen_h),
          std::uint8_t(screen_h >> 8), 0x80, 0, 0, 200, 10, 20, 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    b.insert(b.end(), {0x21, 0xF9, 4, 0x04, 5, 0, 0, 0});
    b.insert(b.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0});
    // Code size 2: clear, index 0, end, in three-bit codes.
    b.insert(b.end(), {2, 2, 0x44, 0x01, 0});
  }
  b.push_back(0x3B);
  return b;
}
}  // namespace tovra::images::test

namespace tovra::images::test {
Bytes noise_gif(int width, int height, int n, int delay_cs, unsigned seed) {
  // The + 1 keeps seed 0 from giving state 0, which the shifts below would never leave.
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  std::vector<std::array<std::uint8_t, 3>> palette;
  // The products wrap at 256: entry 40 is 40, 24, 8. The first channel is the index itself, so no
  // two entries are alike.
  for (int i = 0; i < 256; ++i) palette.push_back({std::uint8_t(i), std::uint8_t(i * 7), std::uint8_t(i * 13)});
  std::vector<GifFrameSpec> frames;
  for (int i = 0; i < n; ++i) {
    GifFrameSpec f;
    f.width = width;
    f.height = height;
    f.indices.resize(std::size_t(width) * std::size_t(height));
    // Random indices hardly compress, so the file grows roughly with the number of pixels.
    for (auto& v : f.indices) v = std::uint8_t(next());
    f.delay_cs = delay_cs;
    frames.push_back(std::move(f));
  }
  return gif_file(width, height, palette, frames);
}
}  // namespace tovra::images::test

#include <webp/mux.h>

namespace tovra::images::test {
// Needs at least one frame. The first sets the canvas size, and the others must match it.
Bytes animated_webp(const std::vector<RgbaImage>& frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(int(frames[0].width), int(frames[0].height), &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int t = 0;
  for (const RgbaImage& f : frames) {
    WebPPicture pic;
    WebPPictureInit(&pic);
    // Makes the import keep the pixels as ARGB instead of converting them to YUV, which would lose
    // colour detail.
    pic.use_argb = 1;
    pic.width = int(f.width);
    pic.height = int(f.height);
    WebPPictureImportRGBA(&pic, f.pixels.data(), int(f.width * 4));
    // t is the frame's start in milliseconds, and a frame lasts until the next one starts.
    WebPAnimEncoderAdd(enc, &pic, t, &config);
    WebPPictureFree(&pic);
    t += 100;
  }
  // The empty frame marks the end time. With three frames starting at 0, 100 and 200 it comes at
  // 300, so the last is shown for 100 too.
  WebPAnimEncoderAdd(enc, nullptr, t, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  // Copied out before WebPDataClear frees the assembled file.
  Bytes out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}
}  // namespace tovra::images::test
