/*
 * Exercises the capture sources from picture to thread: the synthetic pattern as plain functions,
 * then as a running source, then cameras and the X screen. A started source delivers into a shared
 * FrameSlot, and the tests take pictures from it through wait_frame, which bounds the wait.
 * Sources that can't start are checked by their error text. The screen tests expect an X display
 * of 1920 × 1080.
 */
#include "engine/video/capture.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "engine/video/test_pattern.h"

namespace tovra::video::capture {
namespace {

using namespace std::chrono_literals;

// Waits at most 100 × 100 ms, about 10 s, and returns the first picture; an empty result means
// that none came.
std::optional<VideoFrame> wait_frame(FrameSlot& slot) {
  for (int i = 0; i < 100; ++i)
    if (auto f = slot.take_timeout(100ms)) return f;
  return std::nullopt;
}

TEST(TestPattern, BarsRampAndSquareAt1080p) {
  const auto bg = pattern_background(1920, 1080);
  // Points at the four RGBA bytes of one pixel; the index is widened to size_t before the
  // multiplication.
  auto px = [&](std::uint32_t x, std::uint32_t y) { return &bg[(std::size_t{y} * 1920 + x) * 4]; };
  // Row 719 is the last of the bars, row 720 the first of the ramp.
  EXPECT_EQ(px(0, 719)[0], 230);
  EXPECT_EQ(px(0, 719)[2], 230);
  EXPECT_EQ(px(1919, 719)[2], 210);  // the last bar is blue
  EXPECT_EQ(px(0, 720)[0], 255);
  EXPECT_EQ(px(0, 720)[1], 120);
  // 254 / 3 is integer division, 84, so green rises from 120 at the left edge to 204 at the right.
  EXPECT_EQ(px(1919, 720)[1], 120 + 254 / 3);
  EXPECT_EQ(px(1919, 1079)[2], 40);
  EXPECT_EQ(px(1000, 500)[3], 255);
  for (std::uint64_t n : {0ull, 7ull, 33ull, 100ull, 1234ull}) {
    const auto sq = pattern_square(1920, 1080, n);
    EXPECT_EQ(sq.side, 216u);
    EXPECT_LE(sq.x + sq.side, 1920u);
    // With a side of 216, y may be 504 at most, which keeps the square off the ramp that starts at
    // row 720.
    EXPECT_LE(sq.y + sq.side, 720u) << n;
  }
  std::vector<std::uint8_t> frame;
  // The frame starts out empty, so the call has to size it as well as fill it.
  draw_pattern_frame(frame, bg, 1920, 1080, 0);
  const auto sq = pattern_square(1920, 1080, 0);
  EXPECT_EQ(frame[(std::size_t{sq.y} * 1920 + sq.x) * 4], 20);
}

TEST(TestPattern, TinyPicturesClipTheSquare) {
  const auto bg = pattern_background(10, 6);
  std::vector<std::uint8_t> frame;
  // Unclipped, eight rows would run past the 240 bytes of this six-row picture.
  draw_pattern_frame(frame, bg, 10, 6, 3);  // side 8 in a 10 × 6 picture
  EXPECT_EQ(frame.size(), 10u * 6 * 4);
}

TEST(TestPattern, ThreadDeliversRgbaAndStops) {
  auto slot = std::make_shared<FrameSlot>();
  // The slot is shared between the source's thread and the test; the handle stays in scope so that
  // the source can be stopped explicitly below.
  auto handle = start_test_pattern(slot, 320, 180, 30);
  auto f = wait_frame(*slot);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->format, PixelFormat::Rgba);
  EXPECT_EQ(f->width, 320u);
  EXPECT_EQ(f->height, 180u);
  EXPECT_TRUE(f->complete());
  handle.stop();
  EXPECT_FALSE(handle.running());
}

TEST(Cameras, OnlyTheTestCameraHereAndMissingCamerasFail) {
  const auto cams = list_cameras();
  ASSERT_FALSE(cams.empty());
  EXPECT_EQ(cams.back(), (CameraEntry{"test:camera", "Test pattern camera"}));
  // The error texts below depend on there being no real camera, so on a machine that has one the
  // rest of the test is skipped.
  if (cams.size() > 1) GTEST_SKIP() << "this machine has a camera";
  auto slot = std::make_shared<FrameSlot>();
  // Only prefixes are compared, since the system's own reason follows the device path for "cam:0".
  // A malformed or empty number is quoted back, and an id without "cam:" is an unknown camera.
  struct Case {
    const char* id;
    const char* want_prefix;
  } cases[] = {
      {"cam:0", "couldn't open the camera: /dev/video0: "},
      {"cam:abc", "couldn't open the camera: no camera \"abc\""},
      {"cam:", "couldn't open the camera: no camera \"\""},
      {"webcam", "unknown camera"},
  };
  for (const auto& c : cases) {
    auto r = start_camera(c.id, 640, 360, 24, slot);
    ASSERT_FALSE(r) << c.id;
    EXPECT_TRUE(r.message().starts_with(c.want_prefix)) << c.id << ": " << r.message();
  }
  auto test_cam = start_camera("test:camera", 640, 360, 24, slot);
  ASSERT_TRUE(test_cam);
  auto f = wait_frame(*slot);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, 640u);
  EXPECT_EQ(f->height, 360u);
}

TEST(ScreenSources, EntireScreenListedUnderX) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the video tests run under Xvfb";
  const auto sources = list_screen_sources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0], (ScreenSourceEntry{"x11:root", "Entire screen", 1920, 1080, ScreenKind::Screen}));
  EXPECT_EQ(sources[1], (ScreenSourceEntry{"test:pattern", "Test pattern", 1920, 1080, ScreenKind::TestPattern}));
  auto r = start_screen_source("window:7", 4, std::make_shared<FrameSlot>());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.message(), "unknown capture source");
}

TEST(ScreenSources, WithoutADisplayOnlyThePattern) {
  unsetenv("DISPLAY");
  const auto sources = list_screen_sources();
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].id, "test:pattern");
  auto r = start_screen_source("x11:root", 4, std::make_shared<FrameSlot>());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.message().starts_with("can't open the X display: ")) << r.message();
}

TEST(ScreenSources, RootWindowArrivesAsBgraOfItsColour) {
  // Paint the root window a known colour (R 200, G 30, B 90).
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  // xcb_connect returns a connection object even when it fails, so the error has to be asked for.
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // The value is 0xC81E5A; stored as a little-endian word its bytes are 90, 30, 200, which is the
  // B, G, R order checked below.
  const std::uint32_t pixel = (200u << 16) | (30u << 8) | 90u;
  xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &pixel);
  // Setting the background pixel doesn't repaint what is already on screen. Clearing does, and a
  // width and height of 0 reach to the window's edges.
  xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip: the paint is done

  auto slot = std::make_shared<FrameSlot>();
  auto handle = start_screen_source("x11:root", 30, slot);
  ASSERT_TRUE(handle) << handle.message();
  auto f = wait_frame(*slot);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->format, PixelFormat::Bgra);
  EXPECT_EQ(f->width, 1920u);
  EXPECT_EQ(f->height, 1080u);
  ASSERT_TRUE(f->complete());
  // Samples the first, centre and last pixel, at byte offsets 0, 4,151,040 and 8,294,396, so a
  // wrong stride or a partly filled picture has three chances to show.
  for (std::size_t at : {std::size_t{0}, (std::size_t{540} * 1920 + 960) * 4, f->data.size() - 4}) {
    EXPECT_EQ(f->data[at], 90);
    EXPECT_EQ(f->data[at + 1], 30);
    EXPECT_EQ(f->data[at + 2], 200);
  }
  handle->stop();
  xcb_disconnect(c);
}

}  // namespace
}  // namespace tovra::video::capture
