// Picture decoding and the picture cache: decode time of a 1600-pixel JPEG,
// PNG and WebP and of a 600-frame GIF; the cache's memory estimate beside
// the process's resident memory with 2,000 avatars and 50 GIFs (a recording
// uploader keeps each texture's pixels, standing in for video memory); the
// time one frame spends evicting 500 entries.
#include <gif_lib.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "app/images/codecs.h"
#include "app/images/decode.h"
#include "app/images/image_cache.h"

using namespace tovra::images;
using Clock = std::chrono::steady_clock;

namespace {

// The generator has a fixed seed, so the pixels are the same in each run and decode times can be
// compared between runs.
RgbaImage photo(std::uint32_t w, std::uint32_t h) {
  RgbaImage img{w, h, {}};
  // The loop below writes w * h * 4 bytes through a raw pointer, so the buffer must have its full
  // size first.
  img.pixels.resize(img.byte_size());
  std::mt19937 rng(3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = img.pixels.data() + (std::size_t(y) * w + x) * 4;
      const unsigned n = rng() % 24;
      // The sum can pass 255 and wraps: in a 1600-pixel row, x = 1599 gives 254, and with n = 23
      // that is 277, stored as 21. The wraps add hard edges to the gradient.
      p[0] = std::uint8_t((x * 255 / w + n) & 255);
      p[1] = std::uint8_t((y * 255 / h + n) & 255);
      p[2] = std::uint8_t(((x + y) / 8 + n) & 255);
      p[3] = 255;
    }
  return img;
}

// With a null buffer and size 0, TurboJPEG allocates the output itself, so it must go back through
// tjFree once copied. The pitch of 0 means tightly packed rows.
std::vector<std::uint8_t> jpeg_of(const RgbaImage& img) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, img.pixels.data(), int(img.width), 0, int(img.height), TJPF_RGBA, &out, &size, TJSAMP_420, 90, 0);
  std::vector<std::uint8_t> b(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return b;
}

std::vector<std::uint8_t> webp_of(const RgbaImage& img) {
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeRGBA(img.pixels.data(), int(img.width), int(img.height), int(img.width * 4), 85, &out);
  std::vector<std::uint8_t> b(out, out + size);
  WebPFree(out);
  return b;
}

// giflib's write callback: UserData is the vector handed to EGifOpen. A return value other than
// len would count as a failed write.
int write_out(GifFileType* gif, const GifByteType* data, int len) {
  auto* b = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  b->insert(b->end(), data, data + len);
  return len;
}

std::vector<std::uint8_t> gif_of(int w, int h, int frames) {
  std::vector<std::uint8_t> out;
  int err = 0;
  GifFileType* gif = EGifOpen(&out, write_out, &err);
  std::vector<GifColorType> colours(256);
  for (int i = 0; i < 256; ++i) colours[std::size_t(i)] = {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3)};
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  // The graphics control blocks below belong to GIF89, and the version goes out with the screen
  // descriptor, so it has to be set before that.
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 8, 0, map);
  std::vector<GifPixelType> row(static_cast<std::size_t>(w), 0);
  for (int f = 0; f < frames; ++f) {
    // The delay is in hundredths of a second, so 4 is 40 ms. The block applies to the image after
    // it and is therefore written before each frame.
    GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 4, NO_TRANSPARENT_COLOR};
    GifByteType ext[4];
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, int(EGifGCBToExtension(&gcb, ext)), ext);
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    for (int y = 0; y < h; ++y) {
      // The diagonal stripes move by one colour index per frame, so neighbouring frames differ
      // everywhere; the pattern repeats after 256 frames.
      for (int x = 0; x < w; ++x) row[std::size_t(x)] = GifPixelType((x + y + f) & 255);
      EGifPutLine(gif, row.data(), w);
    }
  }
  // The screen descriptor took its own copy of the colour map, so this one is still ours to free.
  GifFreeMapObject(map);
  // Closing writes the GIF trailer; until then the bytes in `out` are not a complete file.
  EGifCloseFile(gif, &err);
  return out;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Returns the mean of the runs, not the best. Freeing the decoded frames falls inside the timing,
// and a failed decode is reported but still counted.
double decode_ms(const std::vector<std::uint8_t>& bytes, std::uint32_t side, int runs) {
  const auto t = Clock::now();
  for (int i = 0; i < runs; ++i) {
    auto r = decode_frames(bytes, side);
    if (!r) std::fprintf(stderr, "decode failed: %s\n", r.message().c_str());
  }
  return ms_since(t) / runs;
}

// For "VmRSS:   20480 kB", stol skips the blanks after the colon and stops at the unit, giving
// 20480. Without such a line the result is 0.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Keeps every texture's pixels, as video memory would.
class KeepingUploader : public TextureUploader {
 public:
  TextureId upload(const std::string&, const RgbaImage& image) override {
    kept_[next_] = image.pixels;
    return next_++;
  }
  void release(TextureId id) override { kept_.erase(id); }

 private:
  std::unordered_map<TextureId, std::vector<std::uint8_t>> kept_;
  TextureId next_ = 1;
};

// Polls until none of the keys is loading, with no time limit. A key without an entry counts as
// settled, and the frame number stays the same while waiting.
void settle(ImageCache& cache, std::uint64_t frame, const std::vector<std::string>& keys) {
  for (;;) {
    bool loading = false;
    for (const auto& k : keys) {
      const ImageEntry* e = cache.find(k);
      if (e && std::holds_alternative<ImageLoading>(*e)) loading = true;
    }
    if (!loading) return;
    (void)cache.get(frame, keys.front(), nullptr, 256);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

int main() {
  const RgbaImage big = photo(1600, 1200);
  const auto jpeg = jpeg_of(big);
  const auto png = encode_png(big).value();
  const auto webp = webp_of(big);
  // As RGBA, the 600 frames come to 200 * 200 * 4 * 600 = 96,000,000 bytes, about 92 MiB, hence
  // the fewer runs below.
  const auto gif = gif_of(200, 200, 600);
  std::printf("decode, fitted to 1600 (a 60 Hz frame is 16.7 ms; decoding runs off the interface thread):\n");
  std::printf("  JPEG 1600x1200 (%zu KiB): %.1f ms\n", jpeg.size() / 1024, decode_ms(jpeg, 1600, 10));
  std::printf("  PNG  1600x1200 (%zu KiB): %.1f ms\n", png.size() / 1024, decode_ms(png, 1600, 10));
  std::printf("  WebP 1600x1200 (%zu KiB): %.1f ms\n", webp.size() / 1024, decode_ms(webp, 1600, 10));
  std::printf("  GIF  200x200, 600 frames (%zu KiB): %.1f ms\n", gif.size() / 1024, decode_ms(gif, 480, 2));

  {
    // Declared before the cache that uses it, so it is destroyed after it.
    KeepingUploader up;
    ImageCache cache(up, nullptr);
    const long rss_before = rss_kib();
    std::vector<std::string> keys;
    std::uint64_t frame = 1;
    // Decoded, an avatar is 256 KiB, so 2,000 take 500 MiB; the 50 GIFs add about 165 MiB.
    // Together they exceed both budgets printed below.
    const auto avatar_png = encode_png(photo(256, 256)).value();
    for (int i = 0; i < 2000; ++i) {
      // Distinct bytes per avatar would only change the hash; the decode is what costs.
      keys.push_back("av:" + std::to_string(i));
      (void)cache.get(frame, keys.back(), std::make_shared<const std::vector<std::uint8_t>>(avatar_png), 256);
    }
    const auto gif_bytes = std::make_shared<const std::vector<std::uint8_t>>(gif_of(120, 120, 60));
    for (int i = 0; i < 50; ++i) {
      keys.push_back("gif:" + std::to_string(i));
      (void)cache.get(frame, keys.back(), gif_bytes, 480);
    }
    settle(cache, frame, keys);
    std::printf("cache with 2,000 avatars (256x256) and 50 GIFs (120x120, 60 frames), all drawn in one frame:\n");
    std::printf("  entries %zu, estimate %.1f MiB, resident memory grew %.1f MiB (budget 512 MiB / 1500 entries)\n",
                cache.size(), double(cache.estimated_bytes()) / 1048576.0, double(rss_kib() - rss_before) / 1024.0);
    // Moves from frame 1 to 4 and asks for one key, leaving the other entries last drawn in frame
    // 1.
    frame += 3;
    (void)cache.get(frame, keys.front(), nullptr, 256);
    std::printf("  three frames later: entries %zu, estimate %.1f MiB, resident memory above start %.1f MiB\n",
                cache.size(), double(cache.estimated_bytes()) / 1048576.0, double(rss_kib() - rss_before) / 1024.0);
  }
  {
    // This decoder ignores its input and returns one 16x16 image of 1,024 bytes. The 1,625 entries
    // hold about 1.6 MiB of pixels, so their number, not their size, exceeds the budget.
    KeepingUploader up;
    ImageCache cache(up, nullptr, [](ByteSpan, std::uint32_t) -> tovra::Result<std::vector<DecodedFrame>> {
      std::vector<DecodedFrame> f;
      f.push_back(DecodedFrame{RgbaImage{16, 16, std::vector<std::uint8_t>(1024)}, {}});
      return f;
    });
    std::vector<std::string> keys;
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(1, 0);
    for (int i = 0; i < 1625; ++i) keys.push_back("k" + std::to_string(100000 + i));
    for (const auto& k : keys) (void)cache.get(1, k, bytes, 64);
    settle(cache, 1, keys);
    // The last 1125 stay on screen; the first 500 were last drawn in frame 1.
    for (std::uint64_t f = 2; f <= 3; ++f)
      for (int i = 500; i < 1625; ++i) (void)cache.get(f, keys[std::size_t(i)], nullptr, 64);
    const std::size_t before = cache.size();
    // The timing covers a single get() in a new frame, for a key drawn in the frame before.
    const auto t = Clock::now();
    (void)cache.get(4, keys.back(), nullptr, 64);
    const double took = ms_since(t);
    std::printf("eviction: %zu -> %zu entries in one call: %.2f ms (a 60 Hz frame is 16.7 ms)\n", before, cache.size(),
                took);
  }
  return 0;
}
