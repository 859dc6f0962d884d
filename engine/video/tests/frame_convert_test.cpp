/*
 * Checks the steps between a captured picture and the encoder or a preview: choosing a size,
 * converting to I420 and back, filtered scaling, and the cheaper subsampling. Flat one-colour
 * pictures make exact byte checks possible and reveal swapped channels, while the test pattern
 * measures the loss over a full round trip. Conversions return a result that carries either the
 * picture or an error text, and buffers too short for their stated size must give the error.
 */
#include "engine/video/frame_convert.h"

#include <gtest/gtest.h>

#include "engine/video/test_pattern.h"
#include "engine/video/tests/picture_math.h"

namespace tovra::video {
namespace {

// Builds a w × h picture of one colour, with the bytes in the order of the format and alpha 255
// where there is one. The arguments are r, g, b for all three formats, so tests can compare
// formats with the same call.
VideoFrame solid(std::uint32_t w, std::uint32_t h, PixelFormat f, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  VideoFrame v{{}, w, h, f};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    switch (f) {
      case PixelFormat::Rgba: v.data.insert(v.data.end(), {r, g, b, 255}); break;
      case PixelFormat::Bgra: v.data.insert(v.data.end(), {b, g, r, 255}); break;
      case PixelFormat::Rgb: v.data.insert(v.data.end(), {r, g, b}); break;
    }
  }
  return v;
}

VideoFrame pattern(std::uint32_t w, std::uint32_t h) {
  VideoFrame f{{}, w, h, PixelFormat::Rgba};
  capture::draw_pattern_frame(f.data, capture::pattern_background(w, h), w, h, 5);
  return f;
}

// Pictures shrink to the box with their shape kept, and are not enlarged to fill it. 1366 × 768
// into 1280 × 720 scales by 1280 / 1366, giving a height of 719.65 that becomes 720. Odd sizes
// lose a pixel (1367 × 769 gives 1366 × 768), 16 × 16 is the floor even for an empty picture, and
// 3840 × 2160 is the ceiling even in a larger box.
TEST(FitSize, Table) {
  struct Case {
    std::uint32_t w, h, bw, bh;
    Size want;
  } cases[] = {
      {2560, 1440, 1920, 1080, {1920, 1080}}, {3840, 2160, 1920, 1080, {1920, 1080}},
      {1366, 768, 1928, 1080, {1366, 768}},   {1367, 769, 1928, 1080, {1366, 768}},
      {1366, 768, 1280, 720, {1280, 720}},    {10, 10, 1920, 1080, {16, 16}},
      {7680, 4320, 8000, 8000, {3840, 2160}}, {1920, 1080, 1288, 720, {1280, 720}},
      {0, 0, 1920, 1080, {16, 16}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_size(c.w, c.h, c.bw, c.bh), c.want) << c.w << "x" << c.h << " into " << c.bw << "x" << c.bh;
  }
}

TEST(ToI420, WhiteAndBlackInLimitedRangeForEveryFormat) {
  for (auto f : {PixelFormat::Rgba, PixelFormat::Bgra, PixelFormat::Rgb}) {
    auto white = to_i420(solid(8, 6, f, 255, 255, 255));
    auto black = to_i420(solid(8, 6, f, 0, 0, 0));
    ASSERT_TRUE(white && black);
    // Limited range puts black at Y 16 and white at Y 235; greys have neutral chroma, 128.
    EXPECT_EQ(white->y[0], 235);
    EXPECT_EQ(black->y[0], 16);
    EXPECT_EQ(white->u[0], 128);
    EXPECT_EQ(black->v[0], 128);
  }
  // Red is told apart from blue, so the channel order is right.
  auto red = to_i420(solid(4, 4, PixelFormat::Bgra, 255, 0, 0));
  ASSERT_TRUE(red);
  // Red has high V and low U. With the channels swapped it would read as blue, which has high U
  // and V below 128.
  EXPECT_GT(red->v[0], 200);
  EXPECT_LT(red->u[0], 128);
}

TEST(ToI420, OddSizesHaveRoundedUpChromaPlanes) {
  // Chroma is halved with rounding up: (5 + 1) / 2 = 3 across and (3 + 1) / 2 = 2 down.
  auto p = to_i420(solid(5, 3, PixelFormat::Rgb, 10, 20, 30));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->y.size(), 15u);
  EXPECT_EQ(p->u.size(), 6u);  // 3 × 2
  EXPECT_EQ(p->v.size(), 6u);
}

TEST(ToI420, ShortBufferIsAColourConversionError) {
  auto f = solid(8, 8, PixelFormat::Rgba, 1, 2, 3);
  // An 8 × 8 RGBA picture needs 256 bytes.
  f.data.resize(10);
  auto p = to_i420(f);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.message().starts_with("colour conversion failed: ")) << p.message();
}

TEST(ToI420, PatternRoundTripKeepsItsColours) {
  const auto f = pattern(1920, 1080);
  auto p = to_i420(f);
  ASSERT_TRUE(p);
  // The strides are in bytes: 1920 for Y and 960 for each chroma plane.
  auto back = i420_to_rgba(p->y.data(), 1920, p->u.data(), p->v.data(), 960, 1920, 1080);
  ASSERT_TRUE(back);
  EXPECT_GE(test::psnr_rgb(f.data, 4, *back, 4, 1920 * 1080), 35.0);
}

TEST(ScaleFrame, SameSizeIsNoWorkAndOtherSizesKeepTheFormat) {
  const auto f = solid(64, 36, PixelFormat::Bgra, 200, 100, 50);
  auto same = scale_frame(f, 64, 36);
  ASSERT_TRUE(same);
  // The result has two layers: success with an empty optional means the frame already has the
  // wanted size and the caller can go on using it.
  EXPECT_FALSE(same->has_value());
  for (auto fmt : {PixelFormat::Rgba, PixelFormat::Bgra, PixelFormat::Rgb}) {
    auto half = scale_frame(solid(64, 36, fmt, 200, 100, 50), 32, 18);
    ASSERT_TRUE(half);
    ASSERT_TRUE(half->has_value());
    const auto& h = **half;
    EXPECT_EQ(h.format, fmt);
    EXPECT_EQ(h.data.size(), 32u * 18 * bytes_per_pixel(fmt));
    // A flat picture stays flat through the filter, bytes in the same order.
    EXPECT_EQ(h.data[0], fmt == PixelFormat::Bgra ? 50 : 200);
  }
}

TEST(ScaleFrame, ShortBufferIsReported) {
  auto f = solid(64, 36, PixelFormat::Rgb, 1, 2, 3);
  // One byte short of 64 × 36 × 3 = 6912 is enough to be refused.
  f.data.pop_back();
  auto r = scale_frame(f, 32, 18);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.message().starts_with("bad frame buffer: ")) << r.message();
}

TEST(FitFrame, PreviewIsRgbaInsideTheBox) {
  // Both sides scale by 0.375, so the preview fills the box exactly; the input is BGRA, so the
  // RGBA order below proves the swap.
  auto p = fit_frame(solid(2560, 1440, PixelFormat::Bgra, 255, 0, 0), 960, 540);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 960u);
  EXPECT_EQ(p->height, 540u);
  // Red first; the filter may round a flat 255 down a little.
  EXPECT_GE(p->pixels[0], 250);
  EXPECT_LE(p->pixels[2], 5);
}

TEST(SubsamplePreview, PickerSizesAndChannelOrder) {
  // Pixels are picked at a whole step, rounded up so that the width stays within the limit: 2560 /
  // 640 is step 4, giving 640 × 360.
  auto big = subsample_preview(solid(2560, 1440, PixelFormat::Bgra, 255, 0, 0), 640);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->width, 640u);
  EXPECT_EQ(big->height, 360u);
  EXPECT_EQ(big->pixels[0], 255);
  EXPECT_EQ(big->pixels[2], 0);
  // 1366 / 640 is a little over 2, so the step is 3: 1366 / 3 = 455 and 768 / 3 = 256, both
  // rounded down. Alpha is filled in with 255, as RGB has none.
  auto odd = subsample_preview(solid(1366, 768, PixelFormat::Rgb, 1, 2, 3), 640);
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->width, 455u);
  EXPECT_EQ(odd->height, 256u);
  EXPECT_EQ(odd->pixels[3], 255);
  auto tiny = subsample_preview(solid(1300, 1, PixelFormat::Rgba, 1, 2, 3), 640);  // step 3, one row
  ASSERT_TRUE(tiny);
  // One row divided by step 3 leaves no rows, which counts as success with an empty picture, not
  // as an error.
  EXPECT_TRUE(tiny->pixels.empty());
  auto f = solid(8, 8, PixelFormat::Rgba, 1, 2, 3);
  f.data.resize(3);
  EXPECT_FALSE(subsample_preview(f, 640));
}

}  // namespace
}  // namespace tovra::video
