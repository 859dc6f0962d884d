/*
 * Feeds one known picture through the camera decoder in five formats, and ranks small lists of
 * camera modes by size and rate. The decode test draws the test pattern at 1920 × 1080, encodes it
 * as MJPEG, YUYV, NV12, RGB and BGR, and measures each decoded picture against the source in dB.
 * The other tests need no picture: one passes buffers that are too short, the other compares
 * chosen modes with expected ones.
 */
#include "engine/video/camera_device.h"

#include <gtest/gtest.h>
#include <libyuv.h>
#include <turbojpeg.h>

#include "engine/video/test_pattern.h"
#include "engine/video/tests/picture_math.h"

namespace tovra::video::camera {
namespace {

constexpr std::uint32_t W = 1920, H = 1080;

std::vector<std::uint8_t> pattern() {
  std::vector<std::uint8_t> rgba;
  capture::draw_pattern_frame(rgba, capture::pattern_background(W, H), W, H, 12);
  return rgba;
}

TEST(CameraDecode, EveryFormatMadeFromThePatternDecodesCloseToIt) {
  const auto rgba = pattern();
  const int w = W, h = H;
  // MJPEG: compressed the way a camera would send it.
  std::vector<std::uint8_t> jpeg;
  {
    // With a null output pointer and size 0, TurboJPEG allocates the buffer itself, so it must go
    // back through tjFree after the copy.
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, rgba.data(), w, w * 4, h, TJPF_RGBA, &out, &size, TJSAMP_422, 95, 0), 0);
    jpeg.assign(out, out + size);
    tjFree(out);
    tjDestroy(tj);
  }
  // YUYV takes 2 bytes a pixel (4,147,200 here), NV12 takes 1.5 (3,110,400): a full Y plane, then
  // interleaved chroma at half height.
  std::vector<std::uint8_t> yuyv(std::size_t(w) * h * 2), nv12(std::size_t(w) * h * 3 / 2);
  std::vector<std::uint8_t> bgra(rgba.size());
  // libyuv names formats by little-endian word, so its ABGR is R, G, B, A in memory and its ARGB
  // is B, G, R, A.
  libyuv::ABGRToARGB(rgba.data(), w * 4, bgra.data(), w * 4, w, h);
  ASSERT_EQ(libyuv::ARGBToYUY2(bgra.data(), w * 4, yuyv.data(), w * 2, w, h), 0);
  ASSERT_EQ(libyuv::ARGBToNV12(bgra.data(), w * 4, nv12.data(), w, nv12.data() + w * h, w, w, h), 0);
  std::vector<std::uint8_t> rgb, bgr;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    bgr.insert(bgr.end(), {rgba[i + 2], rgba[i + 1], rgba[i]});
  }
  // The lossy formats must reach 35 dB, a mean squared error of about 20.6. The raw ones need 99,
  // which is what psnr_rgb returns for identical pictures.
  struct Case {
    CameraFormat format;
    const std::vector<std::uint8_t>* data;
    double min_db;
  } cases[] = {
      {CameraFormat::Mjpeg, &jpeg, 35}, {CameraFormat::Yuyv, &yuyv, 35}, {CameraFormat::Nv12, &nv12, 35},
      {CameraFormat::RawRgb, &rgb, 99}, {CameraFormat::RawBgr, &bgr, 99},
  };
  for (const auto& c : cases) {
    auto pic = decode_to_rgb(c.format, *c.data, W, H);
    ASSERT_TRUE(pic) << int(c.format) << ": " << pic.message();
    ASSERT_EQ(pic->width, W);
    ASSERT_EQ(pic->height, H);
    // psnr_rgb indexes without bounds checks, so the size has to hold before it runs.
    ASSERT_EQ(pic->rgb.size(), std::size_t{W} * H * 3);
    EXPECT_GE(test::psnr_rgb(rgba, 4, pic->rgb, 3, std::size_t{W} * H), c.min_db) << int(c.format);
  }
}

TEST(CameraDecode, ShortAndBrokenBuffersAreRefused) {
  // NV12, the smallest raw format, already needs 3,110,400 bytes at this size, and a run of sevens
  // has no JPEG header.
  std::vector<std::uint8_t> few(100, 7);
  for (auto f : {CameraFormat::Mjpeg, CameraFormat::Yuyv, CameraFormat::Nv12, CameraFormat::RawRgb, CameraFormat::RawBgr})
    EXPECT_FALSE(decode_to_rgb(f, few, W, H)) << int(f);
}

TEST(CameraModes, ClosestAndFastest) {
  const std::vector<CameraMode> offered = {
      {CameraFormat::Yuyv, 1280, 720, 10}, {CameraFormat::Mjpeg, 1280, 720, 30},
      {CameraFormat::Yuyv, 640, 360, 30},  {CameraFormat::Mjpeg, 640, 360, 60},
      {CameraFormat::Nv12, 1920, 1080, 5},
  };
  EXPECT_EQ(closest_mode(offered, 1280, 720, 30), (CameraMode{CameraFormat::Mjpeg, 1280, 720, 30}));
  EXPECT_EQ(closest_mode(offered, 640, 360, 30), (CameraMode{CameraFormat::Yuyv, 640, 360, 30}));
  // Size outweighs rate: the 5 fps mode wins because it alone has the wanted size.
  EXPECT_EQ(closest_mode(offered, 1920, 1080, 30), (CameraMode{CameraFormat::Nv12, 1920, 1080, 5}));
  const std::vector<CameraMode> same = {{CameraFormat::Yuyv, 640, 360, 30}, {CameraFormat::Mjpeg, 640, 360, 30}};
  // Size and rate tie here, and MJPEG wins although it is listed second.
  EXPECT_EQ(closest_mode(same, 640, 360, 30)->format, CameraFormat::Mjpeg);
  EXPECT_EQ(fastest_mode(offered), (CameraMode{CameraFormat::Mjpeg, 640, 360, 60}));
  EXPECT_FALSE(closest_mode({}, 1, 1, 1));
  EXPECT_FALSE(fastest_mode({}));
}

}  // namespace
}  // namespace tovra::video::camera
