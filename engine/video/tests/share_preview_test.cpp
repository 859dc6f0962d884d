/*
 * Pins the quality presets to their exact numbers and runs the preview of a share source through
 * its life: no source, a first one, the same again, another, none, and an unknown one. The preview
 * hands its blocking work to a function supplied by the test, and Runner counts those jobs, which
 * shows whether a source was really started again. Pictures are fetched by polling, so the tests
 * wait with a limit.
 */
#include "engine/video/share_preview.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/video/presets.h"

namespace tovra::video {
namespace {

using namespace std::chrono_literals;

TEST(Presets, CameraAndScreenTables) {
  struct CamCase {
    CameraQuality q;
    VideoParams want;
  } cams[] = {
      {CameraQuality::Low, {640, 360, 24, 500'000, false}},
      {CameraQuality::Standard, {1280, 720, 30, 1'500'000, false}},
      {CameraQuality::High, {1920, 1080, 30, 3'000'000, false}},
  };
  for (const auto& c : cams) {
    const auto p = camera_params(c.q);
    // std::tie compares the five fields in order as one tuple of references.
    EXPECT_EQ(std::tie(p.max_width, p.max_height, p.fps, p.bitrate, p.screen),
              std::tie(c.want.max_width, c.want.max_height, c.want.fps, c.want.bitrate, c.want.screen));
  }
  struct ScreenCase {
    ScreenPreset p;
    VideoParams want;
  } screens[] = {
      {ScreenPreset::Saver, {1288, 720, 30, 2'000'000, true}},
      {ScreenPreset::Standard, {1928, 1080, 30, 4'000'000, true}},
      {ScreenPreset::Smooth, {1928, 1080, 60, 6'000'000, true}},
      {ScreenPreset::Sharp, {2568, 1440, 30, 8'000'000, true}},
  };
  for (const auto& c : screens) {
    const auto p = screen_params(c.p);
    EXPECT_EQ(std::tie(p.max_width, p.max_height, p.fps, p.bitrate, p.screen),
              std::tie(c.want.max_width, c.want.max_height, c.want.fps, c.want.bitrate, c.want.screen));
  }
}

// Runs each blocking job on a thread of its own and counts them.
struct Runner {
  std::atomic<int> jobs{0};
  std::vector<std::thread> threads;
  // The returned function captures this, so the Runner has to outlive the SharePreview that holds
  // it.
  SharePreview::RunBlocking fn() {
    return [this](std::function<void()> job) {
      ++jobs;
      threads.emplace_back(std::move(job));
    };
  }
  // A std::thread destroyed while still joinable ends the program, so each one is joined first.
  ~Runner() {
    for (auto& t : threads) t.join();
  }
};

// Polls up to 200 times with 50 ms between, about 10 s; an empty result means that no picture
// came.
std::optional<RgbaPicture> next_picture(SharePreview& p) {
  for (int i = 0; i < 200; ++i) {
    if (auto f = p.source_preview_frame(640)) return f;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

TEST(SharePreview, SameSourceTwiceDoesNotRestartAndEachPictureComesOnce) {
  // Declared outside the block so that the preview is gone before Runner's destructor joins the
  // job threads.
  Runner runner;
  {
    SharePreview preview(runner.fn());
    EXPECT_FALSE(preview.source_preview_frame(640));
    preview.preview_source("test:pattern");
    preview.preview_source("test:pattern");
    // The second call names the source already chosen, so it hands over no new job.
    EXPECT_EQ(runner.jobs.load(), 1);
    auto pic = next_picture(preview);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 640u);  // 1920 × 1080, step 3
    EXPECT_EQ(pic->height, 360u);
    EXPECT_FALSE(preview.source_preview_frame(640));  // at 4 a second, not again at once
    // Another source switches; the screen is there under Xvfb.
    preview.preview_source("x11:root");
    // A different id does start a job, and source() reports the new one right after the call.
    EXPECT_EQ(runner.jobs.load(), 2);
    EXPECT_EQ(preview.source(), "x11:root");
    ASSERT_TRUE(next_picture(preview));
    // No source ends the preview: the id is cleared and no picture of the old source may be handed
    // out afterwards.
    preview.preview_source(std::nullopt);
    EXPECT_FALSE(preview.source());
    EXPECT_FALSE(preview.source_preview_frame(640));
    // An unknown source only logs; the preview stays without pictures.
    preview.preview_source("window:9");
    // Gives the job time to fail, so that the check below also covers what happens after the
    // failure.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(preview.source_preview_frame(640));
  }
  std::this_thread::sleep_for(300ms);  // teardown threads finish
}

}  // namespace
}  // namespace tovra::video
