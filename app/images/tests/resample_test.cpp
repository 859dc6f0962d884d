#include "app/images/resample.h"

#include <gtest/gtest.h>

#include "app/images/testing/test_pictures.h"

namespace tovra::images {
namespace {

using namespace test;

RgbaImage row(std::vector<std::uint8_t> values) {
  return make_image(std::uint32_t(values.size()), 1, [&](std::uint32_t x, std::uint32_t) {
    return Rgba{values[x], values[x], values[x], 255};
  });
}

std::vector<int> reds(const RgbaImage& img) {
  std::vector<int> out;
  for (std::uint32_t x = 0; x < img.width; ++x) out.push_back(pixel(img, x, 0)[0]);
  return out;
}

TEST(Resample, FitSizes) {
  struct Case {
    std::uint32_t w, h, limit, ew, eh;
  } cases[] = {
      {4000, 3000, 1600, 1600, 1200}, {160, 100, 96, 96, 60}, {500, 500, 500, 500, 500},
      {3, 1000, 100, 1, 100},         {120, 120, 96, 96, 96}, {1000, 500, 128, 128, 64},
      {161, 100, 160, 160, 99},  // 100 x 0.99378 = 99.378
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_size(c.w, c.h, c.limit), std::make_pair(c.ew, c.eh)) << c.w << "x" << c.h << " at " << c.limit;
  }
}

// Weights worked out by hand: L(x) = sinc(x) sinc(x/3); L(0.25) = 0.890067,
// L(0.75) = 0.270190, L(1.25) = -0.132871. Enlarging [0, 255] twice puts the
// second output pixel at 0.75 in source pixels: 255 * L(.75) / (L(.25) + L(.75))
// = 59.38; shrinking [0, 0, 255, 255] by 2 weighs the source at distances
// (-.25, .25, .75, 1.25) in output pixels: 255 * (L(.75) + L(1.25)) / sum = 18.26.
TEST(Resample, LanczosAgainstHandComputedValues) {
  auto up = resample(row({0, 255}), 4, 1, Filter::Lanczos3);
  ASSERT_TRUE(up);
  EXPECT_EQ(reds(*up), (std::vector<int>{0, 59, 196, 255}));  // overshoot clamped
  auto down = resample(row({0, 0, 255, 255}), 2, 1, Filter::Lanczos3);
  ASSERT_TRUE(down);
  EXPECT_EQ(reds(*down), (std::vector<int>{18, 237}));
}

TEST(Resample, TriangleAgainstHandComputedValues) {
  // Enlarging [0, 255] twice: 0.75 * 0 + 0.25 * 255 = 63.75 -> 64, and 191.25 -> 191.
  auto up = resample(row({0, 255}), 4, 1, Filter::Triangle);
  ASSERT_TRUE(up);
  EXPECT_EQ(reds(*up), (std::vector<int>{0, 64, 191, 255}));
  // Halving averages pairs with weights 1/4, 3/4, 3/4, 1/4 over the two nearest.
  auto down = resample(row({0, 100, 200, 40}), 2, 1, Filter::Triangle);
  ASSERT_TRUE(down);
  // first: (0*0.75 + 100*0.75 + 200*0.25) / 1.75 = 71.43; second: (100*.25 + 200*.75 + 40*.75) / 1.75 = 117.14
  EXPECT_EQ(reds(*down), (std::vector<int>{71, 117}));
}

TEST(Resample, FlatPicturesStayFlatInBothDirections) {
  const RgbaImage flat = solid(37, 23, {12, 200, 99, 128});
  for (Filter f : {Filter::Triangle, Filter::Lanczos3}) {
    for (auto [w, h] : {std::pair{256u, 256u}, std::pair{5u, 3u}, std::pair{1u, 1u}}) {
      auto out = resample(flat, w, h, f);
      ASSERT_TRUE(out);
      ASSERT_EQ(out->width, w);
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) ASSERT_EQ(pixel(*out, x, y), (Rgba{12, 200, 99, 128}));
    }
  }
}

}  // namespace
}  // namespace tovra::images
