// OpenH264 encoding and decoding of real pictures.
#include <gtest/gtest.h>

#include "engine/video/h264_decoder.h"
#include "engine/video/h264_encoder.h"
#include "engine/video/test_pattern.h"
#include "engine/video/tests/picture_math.h"

namespace tovra::video {
namespace {

// Picture number n of the test pattern. Consecutive numbers differ only in the square, which gives
// the encoder a mostly still scene.
VideoFrame pattern(std::uint32_t w, std::uint32_t h, std::uint64_t n) {
  VideoFrame f{{}, w, h, PixelFormat::Rgba};
  capture::draw_pattern_frame(f.data, capture::pattern_background(w, h), w, h, n);
  return f;
}

// Unwraps the conversion without a check, so it is only for sizes that are known to convert.
I420Picture i420(std::uint32_t w, std::uint32_t h, std::uint64_t n) { return *to_i420(pattern(w, h, n)); }

VideoParams camera_params() { return VideoParams{1280, 720, 30, 1'500'000, false}; }

// One encoder and one decoder are kept across all pictures, because the key flags depend on what
// was encoded before.
TEST(EncodeFrame, FirstFrameIsAKeyFrameAndSizeChangesGiveNewOnes) {
  auto enc = H264Encoder::create(camera_params());
  ASSERT_TRUE(enc);
  auto dec = H264Decoder::create();
  ASSERT_TRUE(dec);
  std::vector<bool> keys;
  // Encodes one picture, records its key flag, decodes it and compares it with its source. A
  // failed ASSERT leaves only this lambda; the loops below go on.
  auto encode_decode = [&](std::uint32_t w, std::uint32_t h, std::uint64_t n) {
    const auto source = pattern(w, h, n);
    auto out = encode_frame(**enc, *to_i420(source));
    ASSERT_TRUE(out) << out.message();
    ASSERT_TRUE(out->has_value());
    const auto& f = **out;
    EXPECT_EQ(f.width, w);
    EXPECT_EQ(f.height, h);
    EXPECT_EQ(f.data[0], 0);  // Annex B start code
    // The start code is 0, 0, 0, 1, so the third and fourth byte combine to 0 | 1 = 1.
    EXPECT_EQ(f.data[2] | f.data[3], 1);
    keys.push_back(f.key);
    auto pic = decode_packet(**dec, f.data);
    ASSERT_TRUE(pic) << pic.message();
    ASSERT_TRUE(pic->has_value());
    EXPECT_EQ((*pic)->width, w);
    EXPECT_EQ((*pic)->height, h);
    // 25 dB allows a mean squared error of about 206, room for the loss at this bitrate while
    // still catching a wrong or shifted picture.
    EXPECT_GE(test::psnr_rgb(source.data, 4, (*pic)->pixels, 4, std::size_t{w} * h), 25.0);
  };
  for (std::uint64_t n = 0; n < 4; ++n) encode_decode(640, 360, n);
  for (std::uint64_t n = 4; n < 7; ++n) encode_decode(320, 180, n);
  // Keys fall on index 0, the first picture, and index 4, the first at 320 × 180; the others build
  // on earlier pictures.
  EXPECT_EQ(keys, (std::vector<bool>{true, false, false, false, true, false, false}));
  // A request makes the next picture a key frame.
  (*enc)->force_key_frame();
  auto again = encode_frame(**enc, i420(320, 180, 8));
  ASSERT_TRUE(again && again->has_value());
  EXPECT_TRUE((*again)->key);
}

TEST(EncodeFrame, PicturesOverTheEncoderLimitFail) {
  // Creation accepts 4000 × 4000; the limit is only reported once a picture that exceeds it is
  // encoded.
  auto enc = H264Encoder::create(VideoParams{4000, 4000, 30, 4'000'000, true});
  ASSERT_TRUE(enc);
  I420Picture big;
  // Two pixels over 3840, with planes of the right length, so the width is the only reason to
  // fail.
  big.width = 3842;
  big.height = 16;
  big.y.resize(3842 * 16);
  big.u.resize(1921 * 8);
  big.v.resize(1921 * 8);
  auto out = encode_frame(**enc, big);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.message(), "Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");
}

TEST(DecodePacket, GarbageIsAnError) {
  auto dec = H264Decoder::create();
  ASSERT_TRUE(dec);
  // A start code and the NAL header of a key-frame slice (0x65), but no parameter sets before it
  // and no valid slice data.
  std::vector<std::uint8_t> junk = {0, 0, 0, 1, 0x65, 0xff, 0x00, 0x13, 0x77};
  auto out = decode_packet(**dec, junk);
  // Either answer passes, an error or no picture; what must not come out is a picture.
  EXPECT_TRUE(!out || !out->has_value());
}

TEST(DecodePacket, SizeCap) {
  struct Case {
    std::uint32_t w, h;
    bool ok;
  } cases[] = {{4096, 2304, true}, {4097, 2304, false}, {4096, 2305, false}, {0, 10, false}, {1, 1, true}};
  for (const auto& c : cases) {
    auto s = check_decoded_size(c.w, c.h);
    EXPECT_EQ(s.ok(), c.ok) << c.w << "x" << c.h;
    if (!c.ok) EXPECT_EQ(s.message(), "video frame of " + std::to_string(c.w) + "x" + std::to_string(c.h) + " is too large");
  }
}

}  // namespace
}  // namespace tovra::video
