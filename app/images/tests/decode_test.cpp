/*
 * Makes small pictures in memory, runs them through decode_frames, decode_still and open_gif, and
 * checks sizes, pixels, delays and failure texts. Plain stills come first, then how GIF frames are
 * composed, timed, fitted and limited, then refused and damaged input. The tests share no state:
 * expected values are worked out by hand from the helper's arguments. The last test runs
 * decode_picked_image, which turns a picked file into the starting state of a crop.
 */
#include "app/images/decode.h"
#include "app/images/picked_image.h"

#include <gtest/gtest.h>

#include "proto/image_sniff.h"
#include "app/images/testing/test_pictures.h"

namespace tovra::images {
namespace {

using namespace test;
using std::chrono::milliseconds;

// Each channel has its own formula, so swapped channels, rows or columns give wrong values. Alpha
// falls from 255 to 223 over 33 columns, so an exact comparison also catches lost alpha.
RgbaImage pattern(std::uint32_t w, std::uint32_t h) {
  return make_image(w, h, [](std::uint32_t x, std::uint32_t y) {
    return Rgba{std::uint8_t(x * 7), std::uint8_t(y * 5), std::uint8_t(x + y), std::uint8_t(255 - x)};
  });
}

// Largest gap in any byte, alpha included. The loop takes its length from a, so b must be at least
// as long; the caller asserts width and height first.
int max_difference(const RgbaImage& a, const RgbaImage& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
  return worst;
}

TEST(Decode, StillKindsGiveOneFrameWithTheirPixels) {
  const RgbaImage img = pattern(33, 20);
  // JPEG stores no alpha, so this picture is opaque. Its slow gradients (red 100 to 132, green 50
  // to 69) keep the coding loss small.
  const RgbaImage opaque = make_image(33, 20, [](std::uint32_t x, std::uint32_t y) {
    return Rgba{std::uint8_t(100 + x), std::uint8_t(50 + y), 90, 255};
  });
  struct Case {
    const char* what;
    Bytes file;
    const RgbaImage& expected;
    int tolerance;
  } cases[] = {
      {"png", png_file(img), img, 0},
      {"webp lossless", webp_lossless_file(img), img, 0},
      {"jpeg", jpeg_file(opaque, 100), opaque, 6},
  };
  for (const Case& c : cases) {
    auto frames = decode_frames(c.file, 2048);
    ASSERT_TRUE(frames) << c.what << ": " << frames.message();
    ASSERT_EQ(frames->size(), 1u) << c.what;
    const DecodedFrame& f = frames->front();
    EXPECT_EQ(f.delay, milliseconds(0)) << c.what;
    ASSERT_EQ(f.image.width, 33u) << c.what;
    ASSERT_EQ(f.image.height, 20u) << c.what;
    EXPECT_LE(max_difference(f.image, c.expected), c.tolerance) << c.what;
  }
}

// The file holds a red frame, then a blue one, so a red pixel proves that the first was taken.
// Unlike a GIF, it yields a single frame from decode_frames too.
TEST(Decode, AnimatedWebpGivesItsFirstFrame) {
  const Bytes file = animated_webp({solid(20, 10, {250, 10, 10, 255}), solid(20, 10, {10, 10, 250, 255})});
  auto img = decode_still(file);
  ASSERT_TRUE(img) << img.message();
  EXPECT_EQ(img->width, 20u);
  EXPECT_EQ(pixel(*img, 5, 5), (Rgba{250, 10, 10, 255}));
  auto frames = decode_frames(file, 256);
  ASSERT_TRUE(frames) << frames.message();
  EXPECT_EQ(frames->size(), 1u);
}

// Fitting keeps the proportions: 1600 / 4000 is 0.4, and 3000 * 0.4 is 1200. With one colour
// throughout, resampling leaves the middle pixel's value alone.
TEST(Decode, LargePictureIsFittedToTheMaxSide) {
  const Bytes file = png_file(solid(4000, 3000, {10, 20, 30, 255}));
  auto frames = decode_frames(file, 1600);
  ASSERT_TRUE(frames) << frames.message();
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ(frames->front().image.width, 1600u);
  EXPECT_EQ(frames->front().image.height, 1200u);
  EXPECT_EQ(pixel(frames->front().image, 800, 600), (Rgba{10, 20, 30, 255}));
}

TEST(Decode, GifDisposalTransparencyAndRectangles) {
  // 4x4 canvas; palette 0 red, 1 green, 2 blue, 3 white.
  std::vector<GifFrameSpec> frames(4);
  frames[0] = {0, 0, 4, 4, std::vector<std::uint8_t>(16, 0), 1, 0};
  // Paints green at (1,1), (2,1) and (1,2) and leaves (2,2) alone. The clearing happens only
  // before the next frame is drawn, so this frame's own image still shows the green.
  frames[1] = {1, 1, 2, 2, {1, 1, 1, 3}, 2, 1, 3};  // index 3 transparent; cleared afterwards
  frames[2] = {0, 0, 1, 1, {2}, 3, 2};               // restored afterwards
  frames[3] = {3, 3, 1, 1, {3}, 1, 5};
  const Bytes file = gif_file(4, 4, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}, frames);
  auto out = decode_frames(file, 256);
  ASSERT_TRUE(out) << out.message();
  ASSERT_EQ(out->size(), 4u);
  const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, white{255, 255, 255, 255},
      clear{0, 0, 0, 0};
  const auto& f = *out;
  EXPECT_EQ(pixel(f[0].image, 2, 2), red);
  EXPECT_EQ(pixel(f[1].image, 1, 1), green);
  EXPECT_EQ(pixel(f[1].image, 1, 2), green);
  EXPECT_EQ(pixel(f[1].image, 2, 2), red) << "transparent index keeps what was below";
  EXPECT_EQ(pixel(f[1].image, 0, 0), red);
  EXPECT_EQ(pixel(f[2].image, 1, 1), clear) << "the previous frame's rectangle was cleared";
  // Frame 1 never painted this pixel, yet it is cleared as well: disposal covers the whole
  // rectangle, not just the pixels drawn.
  EXPECT_EQ(pixel(f[2].image, 2, 2), clear);
  EXPECT_EQ(pixel(f[2].image, 0, 0), blue);
  EXPECT_EQ(pixel(f[2].image, 3, 0), red);
  EXPECT_EQ(pixel(f[3].image, 0, 0), red) << "the previous canvas was restored";
  EXPECT_EQ(pixel(f[3].image, 1, 1), clear);
  EXPECT_EQ(pixel(f[3].image, 3, 3), white);
  // Delays 0 and 10 ms become 100 ms; 20 and 50 ms stay.
  EXPECT_EQ(f[0].delay, milliseconds(100));
  EXPECT_EQ(f[1].delay, milliseconds(100));
  EXPECT_EQ(f[2].delay, milliseconds(20));
  EXPECT_EQ(f[3].delay, milliseconds(50));
}

// An interlaced GIF stores its rows in four passes; for 8 rows the stored order is 0, 4, 2, 6, 1,
// 3, 5, 7. Rows left in that order would show red 120 instead of 30 in row 1.
TEST(Decode, InterlacedGifRowsLandInPlace) {
  GifFrameSpec f{0, 0, 1, 8, {0, 1, 2, 3, 4, 5, 6, 7}, 0, 0, -1, true};
  std::vector<std::array<std::uint8_t, 3>> palette;
  for (int i = 0; i < 8; ++i) palette.push_back({std::uint8_t(i * 30), 0, 0});
  const Bytes file = gif_file(1, 8, palette, {f});
  auto img = decode_still(file);
  ASSERT_TRUE(img) << img.message();
  for (std::uint32_t y = 0; y < 8; ++y) EXPECT_EQ(pixel(*img, 0, y)[0], y * 30) << y;
}

TEST(Decode, GifFrameCountsAndFitting) {
  // 700 frames: the first 600 are read.
  auto many = decode_frames(plain_gif(2, 2, 700), 256);
  ASSERT_TRUE(many) << many.message();
  EXPECT_EQ(many->size(), 600u);
  EXPECT_EQ((*many)[1].delay, milliseconds(50));

  // One frame: a still fitted to the caller's side, not to 640, delay 0.
  auto one = decode_frames(plain_gif(1000, 500, 1), 800);
  ASSERT_TRUE(one) << one.message();
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().image.width, 800u);
  EXPECT_EQ(one->front().delay, milliseconds(0));

  // Animations are fitted to at most 640.
  auto two = decode_frames(plain_gif(1000, 500, 2), 2048);
  ASSERT_TRUE(two) << two.message();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ(two->front().image.width, 640u);
  EXPECT_EQ(two->front().image.height, 320u);
}


// Tiny files with a huge logical screen: one 1x1 frame on 8192 x 8192 (43
// bytes), and 35 1x1 frames on 4096 x 4096 (825 bytes). They compose on the
// frames' bounding box, so the work is that of the frames, and they still
// show their picture.
TEST(Decode, GifBombsComposeOnTheFramesBox) {
  const Bytes one = tiny_gif(8192, 8192, 1);
  // Header, screen, colour table and trailer take 20 bytes and each frame 23: 20 + 23 = 43 here,
  // and 20 + 35 * 23 = 825 below.
  EXPECT_EQ(one.size(), 43u);
  const Bytes many = tiny_gif(4096, 4096, 35);
  EXPECT_EQ(many.size(), 825u);
  ASSERT_TRUE(control::image_allowed(many)) << "the pixel budget counts the frames' own areas";

  auto reader = open_gif(many);
  ASSERT_TRUE(reader) << reader.message();
  // The reader reports the box around the frames, not the screen. Composing 35 full screens of
  // 4096 x 4096 would mean 587,202,560 pixels.
  EXPECT_EQ(reader->width(), 1u);
  EXPECT_EQ(reader->height(), 1u);

  const Rgba red{200, 10, 20, 255};
  auto still = decode_frames(one, 256);
  ASSERT_TRUE(still) << still.message();
  ASSERT_EQ(still->size(), 1u);
  EXPECT_EQ(still->front().image.width, 1u);
  EXPECT_EQ(pixel(still->front().image, 0, 0), red);

  auto animated = decode_frames(many, 256);
  ASSERT_TRUE(animated) << animated.message();
  ASSERT_EQ(animated->size(), 35u);
  for (const auto& f : *animated) {
    ASSERT_EQ(f.image.width * f.image.height, 1u);
    EXPECT_EQ(pixel(f.image, 0, 0), red);
  }
}

TEST(Decode, GifFramesFarApartAreBoundedByComposingWork) {
  // Frames in opposite corners of a 4096 square make the box the whole
  // screen: frames are read only while their canvases stay within the
  // composing budget, and each keeps its place in the box.
  std::vector<GifFrameSpec> frames;
  for (int i = 0; i < 40; ++i) frames.push_back({i % 2 ? 4095 : 0, i % 2 ? 4095 : 0, 1, 1, {std::uint8_t(i % 2)}, 1, 5});
  const Bytes file = gif_file(4096, 4096, {{255, 0, 0}, {0, 0, 255}}, frames);
  auto reader = open_gif(file);
  ASSERT_TRUE(reader) << reader.message();
  EXPECT_EQ(reader->width(), 4096u);
  auto out = decode_frames(file, 256);
  ASSERT_TRUE(out) << out.message();
  // Whole-number division counts the canvases that fit the budget. The file has 40 frames, so the
  // limit shows only while the constant allows fewer than that.
  EXPECT_EQ(out->size(), std::size_t(kGifMaxComposedPixels / (4096ull * 4096)));
  EXPECT_EQ(out->front().image.width, 256u);
}

TEST(Decode, GifFramesKeepTheirPlaceInTheBox) {
  // A 100 x 100 screen whose frames cover only 10..14 x 20..22.
  const std::vector<GifFrameSpec> frames{{10, 20, 2, 2, {0, 0, 0, 0}, 1, 5}, {12, 21, 3, 2, {1, 1, 1, 1, 1, 1}, 1, 5}};
  auto out = decode_frames(gif_file(100, 100, {{255, 0, 0}, {0, 255, 0}}, frames), 256);
  ASSERT_TRUE(out) << out.message();
  ASSERT_EQ(out->size(), 2u);
  const RgbaImage& second = (*out)[1].image;
  // The frames cover x 10..11, y 20..21 and x 12..14, y 21..22, so the box is 5 wide and 3 high.
  // Its corner (10, 20) becomes (0, 0), and (4, 2) below is the screen's (14, 22).
  ASSERT_EQ(second.width, 5u);
  ASSERT_EQ(second.height, 3u);
  EXPECT_EQ(pixel(second, 0, 0), (Rgba{255, 0, 0, 255}));
  EXPECT_EQ(pixel(second, 4, 2), (Rgba{0, 255, 0, 255}));
  EXPECT_EQ(pixel(second, 0, 2), (Rgba{0, 0, 0, 0})) << "outside both frames stays transparent";
}

TEST(Decode, GifEntryKeepsAtMost128MiBOfFrames) {
  // 640 x 640 frames are 1,638,400 bytes each: 81 fit in 128 MiB.
  auto out = decode_frames(plain_gif(640, 640, 100, 2), 1024);
  ASSERT_TRUE(out) << out.message();
  // The limit is 134,217,728 bytes: 81 frames take 132,710,400, and one more would make
  // 134,348,800. Later frames are dropped and the call still succeeds.
  EXPECT_EQ(out->size(), 81u);
}

TEST(Decode, Refusals) {
  // A PNG header that claims 9000 pixels across.
  Bytes huge = png_file(solid(2, 2, {1, 2, 3, 255}));
  // The width follows the 8-byte signature and the chunk's length and type, with the high byte
  // first: 0x2328 is 9000.
  huge[16] = 0, huge[17] = 0, huge[18] = 0x23, huge[19] = 0x28;  // width 9000
  // A GIF whose frame reaches past its 4x4 screen (but not past 8192).
  GifFrameSpec outside{3, 3, 2, 2, {0, 0, 0, 0}};
  GifFrameSpec inside{0, 0, 1, 1, {0}};
  // The first frame fits and only the second overruns, so this shows that one bad frame fails the
  // whole file instead of shortening the animation.
  const Bytes outside_gif = gif_file(4, 4, {{1, 2, 3}}, {inside, outside});
  Bytes wide_gif = plain_gif(2, 2, 2);
  wide_gif[6] = 0x29, wide_gif[7] = 0x23;  // screen width 9001
  Bytes truncated = png_file(make_image(64, 64, [](auto x, auto y) { return Rgba{std::uint8_t(x * y), 1, 2, 3}; }));
  // The signature and size survive the cut, so the failure has to come from the missing pixel
  // data.
  truncated.resize(truncated.size() / 2);

  struct Case {
    const char* what;
    Bytes bytes;
    std::string text;  // empty: any failure text
  } cases[] = {
      {"no signature", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, std::string(kUnsupportedText)},
      {"empty", {}, std::string(kUnsupportedText)},
      {"png too wide", huge, std::string(kStillRefusedText)},
      {"gif screen too wide", wide_gif, "That GIF is too large."},
      {"gif frame outside the screen", outside_gif, "a GIF frame lies outside the picture"},
      {"truncated png", truncated, ""},
  };
  for (const Case& c : cases) {
    auto r = decode_frames(c.bytes, 512);
    ASSERT_FALSE(r) << c.what;
    if (!c.text.empty()) {
      EXPECT_EQ(r.message(), c.text) << c.what;
    }
    EXPECT_FALSE(r.message().empty()) << c.what;
  }
  auto still = decode_still(huge);
  ASSERT_FALSE(still);
  EXPECT_EQ(still.message(), kStillRefusedText);
}

TEST(Decode, CorruptInputsNeverCrash) {
  // Every prefix and a run of flipped bytes of each kind fail or decode, nothing else.
  const RgbaImage img = pattern(16, 12);
  std::vector<Bytes> files = {png_file(img), jpeg_file(img), webp_lossless_file(img), plain_gif(8, 8, 3),
                              animated_webp({img, solid(16, 12, {1, 2, 3, 255})})};
  for (const Bytes& f : files) {
    // Prefixes grow in steps of 7 bytes from the empty one. Results are dropped, because either
    // outcome is allowed.
    for (std::size_t n = 0; n < f.size(); n += 7) {
      Bytes prefix(f.begin(), f.begin() + std::ptrdiff_t(n));
      (void)decode_frames(prefix, 64);
    }
    // Starting at 8 leaves the PNG signature whole, so the flips reach the decoder behind it. Each
    // copy has one byte changed.
    for (std::size_t i = 8; i < f.size(); i += 5) {
      Bytes flipped = f;
      flipped[i] ^= 0x5A;
      (void)decode_frames(flipped, 64);
    }
  }
}

}  // namespace
}  // namespace tovra::images

namespace tovra::images {
namespace {

// The key is the prefix plus 64 characters, the length of a 256-bit digest in hex. The crop starts
// unzoomed, with its centre at half the width.
TEST(PickedImage, CropStartsInTheMiddleKeyedByDigest) {
  const test::Bytes file = test::png_file(test::solid(300, 200, {1, 2, 3, 255}));
  auto edit = decode_picked_image(PickedFile{"cat.png", file}, std::string("server-a"));
  ASSERT_TRUE(edit) << edit.message();
  EXPECT_EQ(edit->key.substr(0, 5), "crop:");
  EXPECT_EQ(edit->key.size(), 5u + 64u);
  EXPECT_EQ(edit->target, "server-a");
  EXPECT_EQ(edit->width, 300.f);
  EXPECT_EQ(edit->height, 200.f);
  EXPECT_EQ(edit->zoom, 1.f);
  EXPECT_EQ(edit->centre_x, 0.5f);
  EXPECT_EQ(*edit->bytes, file);
  // The edit is the sole owner of these bytes, which are the encoded file and not decoded pixels.
  EXPECT_EQ(edit.value().bytes.use_count(), 1);

  auto bad = decode_picked_image(PickedFile{"notes.txt", {'h', 'i'}}, std::nullopt);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.message(), kPickedUnreadableText);
}

}  // namespace
}  // namespace tovra::images
