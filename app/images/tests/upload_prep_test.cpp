/*
 * Builds small pictures in memory, runs them through the emoji, naming and cropping functions, and
 * reads the results back to compare sizes, delays and colours. GIF results are reopened with
 * open_gif where the stored delays matter and decoded with decode_frames where the shown frames
 * matter. Tables hold the cases for the size limits, the names and the crop squares.
 */
#include "app/images/upload_prep.h"

#include <gtest/gtest.h>

#include "app/images/decode.h"
#include "app/images/gif_encode.h"
#include "app/images/testing/test_pictures.h"

namespace tovra::images {
namespace {

using namespace test;
using std::chrono::milliseconds;

struct GifShape {
  std::uint32_t width, height;
  std::vector<std::uint32_t> delays_ms;  // as stored, before the display floor
};

GifShape read_gif(const Bytes& b) {
  auto r = open_gif(b);
  EXPECT_TRUE(r) << (r ? "" : r.message());
  GifShape s{r->width(), r->height(), {}};
  while (true) {
    auto f = r->next_frame();
    EXPECT_TRUE(f);
    // A failed read leaves f without a value, while the normal end gives a value holding an empty
    // optional; both must stop here, before the next line dereferences the frame.
    if (!f || !*f) break;
    s.delays_ms.push_back((*f)->delay_numer / (*f)->delay_denom);
  }
  return s;
}

// The first file is within 160 pixels, so only its bytes can force the re-encode; the other two
// straddle the side limit, with 160 still kept and 161 shrunk. 161 x 100 fitted to 96 gives 100 *
// 96 / 161 = 59.6, hence 60.
TEST(CustomEmoji, GifsKeptOrShrunkBySizeAndSide) {
  struct Case {
    const char* what;
    Bytes file;
    bool unchanged;
    std::uint32_t width, height;  // of the result
  } cases[] = {
      {"300 KiB of 120 x 120", noise_gif(120, 120, 22), false, 96, 96},
      {"small 160 x 100", noise_gif(160, 100, 3), true, 160, 100},
      {"small 161 x 100", noise_gif(161, 100, 3), false, 96, 60},
  };
  ASSERT_GT(cases[0].file.size(), 262'144u);
  ASSERT_LT(cases[1].file.size(), 102'400u);
  for (const Case& c : cases) {
    auto out = prepare_custom_emoji(c.file);
    ASSERT_TRUE(out) << c.what << ": " << out.message();
    EXPECT_TRUE(out->animated) << c.what;
    EXPECT_EQ(out->bytes == c.file, c.unchanged) << c.what;
    const GifShape s = read_gif(out->bytes);
    EXPECT_EQ(s.width, c.width) << c.what;
    EXPECT_EQ(s.height, c.height) << c.what;
  }
}

TEST(CustomEmoji, ReEncodedGifKeepsFramesAndDelaysIncludingZero) {
  // Frames of four solid colours, 200 x 200 (so re-encoded), delays 0, 10, 20, 70 ms.
  std::vector<GifFrameSpec> frames;
  // Hundredths of a second, the unit a GIF stores, so 7 must read back as 70 ms.
  const int delays[] = {0, 1, 2, 7};
  for (int i = 0; i < 4; ++i) {
    GifFrameSpec f;
    f.width = 200;
    f.height = 200;
    f.indices.assign(200 * 200, std::uint8_t(i));
    f.delay_cs = delays[i];
    frames.push_back(f);
  }
  const Bytes file = gif_file(200, 200, {{250, 0, 0}, {0, 200, 0}, {0, 0, 240}, {40, 80, 120}}, frames);
  auto out = prepare_custom_emoji(file);
  ASSERT_TRUE(out) << out.message();
  EXPECT_TRUE(out->animated);
  const GifShape s = read_gif(out->bytes);
  EXPECT_EQ(s.delays_ms, (std::vector<std::uint32_t>{0, 10, 20, 70}));
  auto shown = decode_frames(out->bytes, 256);
  ASSERT_TRUE(shown) << shown.message();
  ASSERT_EQ(shown->size(), 4u);
  EXPECT_EQ(pixel((*shown)[0].image, 50, 50), (Rgba{250, 0, 0, 255}));  // a palette entry averages its pixels
  EXPECT_EQ(pixel((*shown)[2].image, 10, 90), (Rgba{0, 0, 240, 255}));
  EXPECT_EQ((*shown)[0].delay, milliseconds(100)) << "the display floor applies only when shown";
}

TEST(CustomEmoji, StillsBecomePngAndFailuresHaveTheirTexts) {
  // A one-frame GIF becomes a PNG, not animated, fitted to 128.
  auto one = prepare_custom_emoji(plain_gif(300, 150, 1));
  ASSERT_TRUE(one) << one.message();
  EXPECT_FALSE(one->animated);
  EXPECT_EQ(image_kind(one->bytes), ImageKind::Png);
  auto back = decode_still(one->bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 128u);
  EXPECT_EQ(back->height, 64u);

  auto jpeg = prepare_custom_emoji(jpeg_file(solid(64, 64, {1, 2, 3, 255})));
  ASSERT_TRUE(jpeg);
  EXPECT_FALSE(jpeg->animated);
  EXPECT_EQ(image_kind(jpeg->bytes), ImageKind::Png);

  const Bytes text = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_EQ(prepare_custom_emoji(text).message(), kNotAnImageText);
  Bytes wide = plain_gif(2, 2, 2);
  // Bytes 6 and 7 of a GIF hold the screen width, low byte first: 0x2329 is 9001. The expected
  // sentence differs from kNotAnImageText because an error from opening the GIF is passed on
  // unchanged.
  wide[6] = 0x29, wide[7] = 0x23;
  EXPECT_EQ(prepare_custom_emoji(wide).message(), "That GIF is too large.");
  Bytes broken = plain_gif(50, 50, 3);
  // The cut takes the end of the file and leaves its header; the whole GIF must be refused, not
  // shortened to the frames that still read.
  broken.resize(broken.size() - 40);
  EXPECT_EQ(prepare_custom_emoji(broken).message(), kNotAnImageText);

  // 200 frames of noise stay above 1 MiB even at 96 pixels.
  auto big = prepare_custom_emoji(noise_gif(97, 97, 200));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.message(), kEmojiTooBigText);
}

// In the first case the folders go, then everything from the first dot, leaving "My Cat!!"; that
// becomes "My_Cat__" and, collapsed and trimmed, "My_Cat". The accented letter is two bytes but
// gives one underscore, which merges with the one for the space.
TEST(EmojiName, FromFileNames) {
  struct Case {
    const char* file;
    const char* name;
  } cases[] = {
      {"C:\\pics\\My Cat!!.final.png", "My_Cat"},
      {".png", "emoji"},
      {"x.gif", "emojix"},
      {"/home/ada/party_parrot.gif", "party_parrot"},
      {"__a__b__.png", "a_b"},
      {"caf\xC3\xA9 au lait.png", "caf_au_lait"},
      {"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN.png", "abcdefghijklmnopqrstuvwxyzABCDEF"},
      {"", "emoji"},
  };
  for (const Case& c : cases) EXPECT_EQ(emoji_name_from_file(c.file), c.name) << c.file;
}

// With zoom 0 the side is 500 * 0.05 = 25 and the left edge 500 - 12.5 = 487.5, rounded to 488. At
// centre 1.0 and zoom 0.5 the square would overhang, so 1000 - 125 = 875 is pulled back to 750.
TEST(CropAvatar, SquaresAndScaling) {
  struct Case {
    float cx, cy, zoom;
    CropSquare want;
  } cases[] = {
      {0.5f, 0.5f, 1.0f, {250, 0, 500}},
      {0.5f, 0.5f, 0.0f, {488, 238, 25}},  // zoom 0 acts as 0.05
      {1.0f, 1.0f, 1.0f, {500, 0, 500}},
      {1.0f, 1.0f, 0.5f, {750, 250, 250}},  // bottom-right corner
      {0.0f, 0.0f, 0.5f, {0, 0, 250}},
      {0.5f, 0.5f, 7.0f, {250, 0, 500}},
  };
  for (const Case& c : cases) {
    const CropSquare s = crop_square(1000, 500, c.cx, c.cy, c.zoom);
    EXPECT_EQ(s.x0, c.want.x0) << c.cx << "," << c.cy << " z " << c.zoom;
    EXPECT_EQ(s.y0, c.want.y0) << c.cx << "," << c.cy << " z " << c.zoom;
    EXPECT_EQ(s.side, c.want.side) << c.cx << "," << c.cy << " z " << c.zoom;
  }
  // Red, green, blue thirds: the middle square is all green.
  const RgbaImage stripes = make_image(1000, 500, [](std::uint32_t x, std::uint32_t) {
    return x < 250 ? Rgba{255, 0, 0, 255} : x < 750 ? Rgba{0, 255, 0, 255} : Rgba{0, 0, 255, 255};
  });
  auto png = crop_avatar(png_file(stripes), 0.5f, 0.5f, 1.0f);
  ASSERT_TRUE(png) << png.message();
  auto out = decode_still(*png);
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, 256u);
  ASSERT_EQ(out->height, 256u);
  // Green fills columns 250 to 749, exactly the square cut here, so columns 0 and 255 would pick
  // up red or blue if scaling sampled beyond it.
  for (std::uint32_t x : {0u, 128u, 255u}) EXPECT_EQ(pixel(*out, x, 100), (Rgba{0, 255, 0, 255})) << x;
  auto corner = crop_avatar(png_file(stripes), 1.0f, 1.0f, 0.5f);
  ASSERT_TRUE(corner);
  EXPECT_EQ(pixel(*decode_still(*corner), 128, 128), (Rgba{0, 0, 255, 255}));
  EXPECT_EQ(crop_avatar(Bytes{1, 2, 3}, 0.5f, 0.5f, 1).message(), kCropUnreadableText);
}

}  // namespace
}  // namespace tovra::images
