/*
 * Builds short PNG, GIF, JPEG and WebP images byte by byte and checks what the control functions
 * say about them: type, pixel size, whether the image is accepted, and the area covered by GIF
 * frames. The builders share no state; each returns a fresh buffer that a test may cut or
 * overwrite at fixed offsets, so the tests rely on the exact layout the builders produce. The last
 * tests feed cut-off and pseudo-random bytes to the same functions.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "proto/image_sniff.h"

using namespace tovra;
using control::ImageSize;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Low byte first, as GIF stores its numbers. Bits above 16 are dropped, so 65536 would be written
// as 0.
void put_le16(Bytes& b, std::uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}

// Stops right after the two sides: 8 signature bytes, the chunk length 13, the name IHDR, then
// big-endian width at offset 16 and height at 20. That makes 24 bytes, so cutting a single one
// already damages the height.
Bytes png(std::uint32_t w, std::uint32_t h) {
  Bytes b = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back((v >> s) & 0xFF);
  return b;
}

// The tables below fill this by position, so {8000, 0, 193, 10} is left, top, width, height.
// local_table stands last with a default so that those rows can leave it out.
struct Frame {
  std::uint32_t left = 0, top = 0, width, height;
  bool local_table = false;
};

// A GIF with a global colour table, one graphic-control extension per frame
// and one tiny data sub-block per frame.
Bytes gif(std::uint32_t w, std::uint32_t h, const std::vector<Frame>& frames, bool trailer = true) {
  Bytes b = bytes_of("GIF89a");
  put_le16(b, w);
  put_le16(b, h);
  b.push_back(0x80 | 0x01);  // global table of 2^2 entries
  b.push_back(0);
  b.push_back(0);
  // Four entries of three bytes. The length must agree with the flag byte above, or the first
  // frame would be looked for in the wrong place.
  b.insert(b.end(), 12, 0);
  for (const Frame& f : frames) {
    b.insert(b.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});
    b.push_back(0x2C);
    put_le16(b, f.left);
    put_le16(b, f.top);
    put_le16(b, f.width);
    put_le16(b, f.height);
    b.push_back(f.local_table ? 0x82 : 0);  // local table of 2^3 entries
    if (f.local_table) b.insert(b.end(), 24, 0);
    b.push_back(2);  // code size
    b.insert(b.end(), {3, 1, 2, 3, 0});
  }
  if (trailer) b.push_back(0x3B);
  return b;
}

std::vector<Frame> frames(int n, std::uint32_t w, std::uint32_t h) { return std::vector<Frame>(n, Frame{0, 0, w, h}); }

// The size sits behind two other segments, so a reader has to walk by the segment lengths. Each
// length counts its own two bytes: 16 is 2 + 14, 5 is 2 + 3, and 11 is 2 + 9. Height is stored
// before width, both high byte first.
Bytes jpeg_with_sof(std::uint32_t w, std::uint32_t h) {
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16};
  b.insert(b.end(), 14, 'j');                          // APP0 body
  b.insert(b.end(), {0xFF, 0xC4, 0, 5, 1, 2, 3});      // DHT: skipped, not a frame
  b.insert(b.end(), {0xFF, 0xC2, 0, 11, 8});           // progressive start of frame
  b.insert(b.end(), {std::uint8_t(h >> 8), std::uint8_t(h), std::uint8_t(w >> 8), std::uint8_t(w)});
  b.insert(b.end(), {1, 1, 0x11, 0});
  return b;
}

// The form is the last letter of the chunk name at offset 12. The zero body ends at 30 bytes, just
// enough for the lossy and extended size fields, which the tests write themselves.
Bytes webp(char form) {
  Bytes b = bytes_of("RIFF");
  b.insert(b.end(), 4, 0);
  for (char c : std::string("WEBPVP8")) b.push_back(c);
  b.push_back(form);
  b.resize(30, 0);
  return b;
}

}  // namespace

TEST(ImageMime, SignaturesAndShortInputs) {
  EXPECT_EQ(control::image_mime(png(1, 1)), "image/png");
  EXPECT_EQ(control::image_mime(Bytes{0xFF, 0xD8, 0xFF, 0xE0}), "image/jpeg");
  EXPECT_EQ(control::image_mime(bytes_of("GIF87a")), "image/gif");
  EXPECT_EQ(control::image_mime(bytes_of("GIF89a")), "image/gif");
  EXPECT_EQ(control::image_mime(webp(' ')), "image/webp");
  EXPECT_EQ(control::image_mime(bytes_of("RIFF\0\0\0\0WAVE")), std::nullopt);
  EXPECT_EQ(control::image_mime(bytes_of("GIF88a")), std::nullopt);
  EXPECT_EQ(control::image_mime(Bytes{0xFF, 0xD8}), std::nullopt);
  EXPECT_EQ(control::image_mime(Bytes{}), std::nullopt);
  Bytes short_png = png(1, 1);
  short_png.resize(7);
  EXPECT_EQ(control::image_mime(short_png), std::nullopt);
}

TEST(ImageSize, EachFormat) {
  EXPECT_EQ(control::image_size(png(640, 480)), (ImageSize{640, 480}));
  EXPECT_EQ(control::image_size(gif(300, 200, {})), (ImageSize{300, 200}));
  EXPECT_EQ(control::image_size(jpeg_with_sof(1920, 1080)), (ImageSize{1920, 1080}));

  Bytes lossy = webp(' ');
  // Only the low 14 bits of each little-endian pair are the side: 0xC280 & 0x3FFF is 640, and
  // 0x41E0 & 0x3FFF is 480.
  lossy[26] = 0x80; lossy[27] = 0xC2;  // 0x0280 with the top bits set
  lossy[28] = 0xE0; lossy[29] = 0x41;  // 0x01E0
  EXPECT_EQ(control::image_size(lossy), (ImageSize{640, 480}));

  Bytes lossless = webp('L');
  // Both sides are stored minus one in 14 bits each, width in the low bits, then written low byte
  // first from offset 21.
  std::uint32_t v = (99u) | (49u << 14);  // 100 x 50
  for (int i = 0; i < 4; ++i) lossless[21 + i] = (v >> (8 * i)) & 0xFF;
  EXPECT_EQ(control::image_size(lossless), (ImageSize{100, 50}));

  Bytes extended = webp('X');
  extended[24] = 0xFF; extended[25] = 0x1F; extended[26] = 0;  // 8191 + 1
  extended[27] = 0; extended[28] = 0; extended[29] = 0;        // 0 + 1
  EXPECT_EQ(control::image_size(extended), (ImageSize{8192, 1}));
}

TEST(ImageSize, NoneWhereTheHeaderHoldsNoSize) {
  EXPECT_EQ(control::image_size(Bytes{0xFF, 0xD8, 0xFF, 0xE0}), std::nullopt);
  EXPECT_EQ(control::image_size(bytes_of("GIF87a")), std::nullopt);
  EXPECT_EQ(control::image_size(webp('Q')), std::nullopt);
  Bytes short_lossy = webp(' ');
  short_lossy.resize(29);
  EXPECT_EQ(control::image_size(short_lossy), std::nullopt);
  Bytes short_png = png(1, 1);
  short_png.resize(23);
  EXPECT_EQ(control::image_size(short_png), std::nullopt);

  // The start-of-frame marker must leave 10 bytes from its own position.
  Bytes j = jpeg_with_sof(10, 10);
  // The frame segment is the last 13 bytes: 2 for the marker and the 11 its length states. The
  // assert catches a builder change that would move it.
  std::size_t sof = j.size() - 13;
  ASSERT_EQ(j[sof + 1], 0xC2);
  Bytes cut(j.begin(), j.begin() + sof + 10);
  EXPECT_EQ(control::image_size(cut), (ImageSize{10, 10}));
  // The width ends at sof + 8, so the size is still complete after this cut; the refusal comes
  // from the 10-byte rule alone.
  cut.pop_back();
  EXPECT_EQ(control::image_size(cut), std::nullopt);
  // A segment length pointing far past the end ends the scan.
  Bytes runaway = {0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(control::image_size(runaway), std::nullopt);
}

TEST(ImageAllowed, SideLimits) {
  EXPECT_TRUE(control::image_allowed(png(8192, 8192)));
  EXPECT_TRUE(control::image_allowed(png(1, 1)));
  EXPECT_FALSE(control::image_allowed(png(8193, 1)));
  EXPECT_FALSE(control::image_allowed(png(0, 10)));
  EXPECT_FALSE(control::image_allowed(Bytes{0xFF, 0xD8, 0xFF, 0xE0}));
  EXPECT_FALSE(control::image_allowed(bytes_of("not an image at all")));
}

// Stricter limits begin with the second frame: 8000x8000 passes once but not twice, and a 5000
// wide screen or a 4097 wide frame is refused. 1000 frames are still accepted. The pixel budget
// lies between 600,000,000 (150 x 4,000,000, accepted) and 800,000,000. A frame's offset and side
// are added: 8000 + 192 = 8192 passes, 8000 + 193 does not, though the screen is just 100 wide.
TEST(ImageAllowed, GifAnimationLimits) {
  struct Case { const char* what; Bytes gif; bool allowed; };
  const Case cases[] = {
      {"one frame 8000x8000", gif(8000, 8000, frames(1, 8000, 8000)), true},
      {"two frames 8000x8000", gif(8000, 8000, frames(2, 8000, 8000)), false},
      {"two frames on a large canvas", gif(5000, 100, frames(2, 10, 10)), false},
      {"two frames 100x100", gif(100, 100, frames(2, 100, 100)), true},
      {"two frames with local tables", gif(100, 100, {{0, 0, 100, 100, true}, {0, 0, 50, 50, true}}), true},
      {"1000 frames 10x10", gif(10, 10, frames(1000, 10, 10)), true},
      {"1001 frames 10x10", gif(10, 10, frames(1001, 10, 10)), false},
      {"frame side over 4096", gif(100, 100, {{0, 0, 10, 10}, {0, 0, 4097, 1}}), false},
      // The budget counts the frames' own areas: 200 x 4000x1000 is 800,000,000.
      {"too many pixels", gif(4000, 1000, frames(200, 4000, 1000)), false},
      {"150 frames of 4,000,000", gif(4000, 1000, frames(150, 4000, 1000)), true},
      // Tiny frames cost little however large the screen claims to be.
      {"200 tiny frames on a large screen", gif(4000, 1000, frames(200, 1, 1)), true},
      {"35 tiny frames on a 4096 square screen", gif(4096, 4096, frames(35, 2, 2)), true},
      {"single frame past the right edge", gif(100, 100, {{8000, 0, 193, 10}}), false},
      {"single frame past the bottom", gif(100, 100, {{0, 8100, 10, 93}}), false},
      {"frame right at the edge", gif(100, 100, {{8000, 0, 192, 10}}), true},
      {"no trailer", gif(100, 100, frames(2, 100, 100), false), true},
  };
  for (const Case& c : cases) EXPECT_EQ(control::image_allowed(c.gif), c.allowed) << c.what;
}

// For the frames apart, the right edge is max(15, 50) and the bottom max(15, 22). From left 10 and
// top 2 that gives 40 x 20. The screen size plays no part in the result.
TEST(GifFrameBounds, UnionOfTheFrameRectangles) {
  struct Case { const char* what; Bytes bytes; std::optional<control::GifBounds> bounds; };
  const Case cases[] = {
      {"one small frame on a huge screen", gif(8000, 8000, {{10, 20, 3, 4}}), control::GifBounds{10, 20, 3, 4}},
      {"frames apart", gif(100, 100, {{10, 10, 5, 5}, {40, 2, 10, 20}}), control::GifBounds{10, 2, 40, 20}},
      {"no frame", gif(100, 100, {}), std::nullopt},
      {"past the edge", gif(100, 100, {{8000, 0, 193, 10}}), std::nullopt},
      {"not a GIF", png(10, 10), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(control::gif_frame_bounds(c.bytes), c.bounds) << c.what;
}

TEST(ImageAllowed, TruncatedGifsNeverReadPastTheEnd) {
  // Every prefix of a two-frame GIF is judged from the bytes present only
  // (the sanitizer build catches any read past the end).
  Bytes full = gif(100, 100, {{0, 0, 100, 100, true}, {0, 0, 100, 100, true}});
  for (std::size_t n = 0; n <= full.size(); ++n) {
    Bytes prefix(full.begin(), full.begin() + n);
    bool allowed = control::image_allowed(prefix);
    // Ten bytes are the signature and both screen sides; with fewer there is no size and the image
    // is refused. From there on a cut is accepted, even inside a colour table or a frame.
    EXPECT_EQ(allowed, n >= 10) << n;
  }
  // A global table flag whose table would reach past the end: accepted.
  Bytes tiny = bytes_of("GIF89a");
  tiny.insert(tiny.end(), {10, 0, 10, 0, 0x87});
  EXPECT_TRUE(control::image_allowed(tiny));
}

TEST(ImageSniff, GarbageNeverCrashes) {
  // Deterministic pseudo-random bodies behind each signature.
  std::uint32_t seed = 12345;
  auto next = [&] { seed = seed * 1103515245u + 12345u; return std::uint8_t(seed >> 16); };
  const Bytes heads[] = {png(1, 1), {0xFF, 0xD8, 0xFF}, bytes_of("GIF89a"), webp('X')};
  for (const Bytes& head : heads) {
    for (int round = 0; round < 300; ++round) {
      // At most 12 bytes of the head are kept. For WebP that ends right after WEBP, so the chunk
      // name is random too; for PNG the chunk name and both sides are.
      Bytes b(head.begin(), head.begin() + std::min<std::size_t>(head.size(), 12));
      std::size_t n = next() % 200;
      for (std::size_t i = 0; i < n; ++i) b.push_back(next());
      (void)control::image_mime(b);
      (void)control::image_size(b);
      (void)control::image_allowed(b);
    }
  }
}
