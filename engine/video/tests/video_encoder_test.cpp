// The encoder thread over a slot fed by the test, with real OpenH264.
#include "engine/video/video_encoder.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "engine/video/test_pattern.h"

namespace tovra::video {
namespace {

using namespace std::chrono_literals;

// The encoder thread fills this through the two callbacks while the test thread reads it, so every
// access goes through `m`. Both callbacks capture `this`; each test declares its Collected before
// the encoder, so the encoder's thread is joined before the object dies.
struct Collected {
  std::mutex m;
  std::condition_variable cv;
  std::vector<EncodedFrame> frames;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> previews;

  EncodedSink sink() {
    return [this](const EncodedFrame& f) {
      std::lock_guard l(m);
      frames.push_back(f);
      times.push_back(std::chrono::steady_clock::now());
      cv.notify_all();
    };
  }
  // Does not notify `cv`, so a test must wait on frames instead. The encoder loop calls the sink
  // before the preview in the same pass, so a later frame proves an earlier pass's preview is in.
  PreviewSink preview() {
    return [this](std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) {
      std::lock_guard l(m);
      EXPECT_EQ(px.size(), std::size_t{w} * h * 4);
      previews.emplace_back(w, h);
    };
  }
  // The condition is also tested before waiting, so frames that came earlier count; false means
  // the limit ran out.
  bool wait_for(std::size_t n, std::chrono::seconds limit = 20s) {
    std::unique_lock l(m);
    return cv.wait_for(l, limit, [&] { return frames.size() >= n; });
  }
  std::size_t count() {
    std::lock_guard l(m);
    return frames.size();
  }
};

VideoFrame pattern(std::uint32_t w, std::uint32_t h, std::uint64_t n = 0) {
  VideoFrame f{{}, w, h, PixelFormat::Rgba};
  capture::draw_pattern_frame(f.data, capture::pattern_background(w, h), w, h, n);
  return f;
}

// 24 fps gives 288 / 100 = 2 and 0 fps gives 0, both raised to the floor of 2; 30 gives 3 and 60
// gives 720 / 100 = 7.
TEST(DropThreshold, Table) {
  EXPECT_EQ(drop_threshold(24), 2u);
  EXPECT_EQ(drop_threshold(30), 3u);
  EXPECT_EQ(drop_threshold(60), 7u);
  EXPECT_EQ(drop_threshold(0), 2u);
}

TEST(VideoEncoderThread, FitsTheBoxStartsWithAKeyFrameAndRepeatsAnIdlePicture) {
  auto slot = std::make_shared<FrameSlot>();
  auto in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
  Collected out;
  auto enc = spawn_encoder(VideoParams{1920, 1080, 60, 6'000'000, true}, CaptureHandle(), slot, out.sink(),
                           out.preview(), in_flight);
  ASSERT_TRUE(enc) << enc.message();
  slot->put(pattern(2560, 1440));
  // Nothing new arrives: the same picture goes out again every 0.5 s or so.
  ASSERT_TRUE(out.wait_for(4));
  {
    std::lock_guard l(out.m);
    EXPECT_TRUE(out.frames[0].key);
    EXPECT_EQ(out.frames[0].width, 1920u);
    EXPECT_EQ(out.frames[0].height, 1080u);
    for (std::size_t i = 1; i < out.frames.size(); ++i) EXPECT_FALSE(out.frames[i].key);
    // Two repeats, each started over 0.5 s after the one before (less what
    // encoding took), not one per 60 fps tick.
    EXPECT_GT(out.times[3] - out.times[1], 750ms);
  }
  // A picture of another size gives a key frame at that size.
  slot->put(pattern(1366, 768));
  std::unique_lock l(out.m);
  // `l` is declared after `enc`, so it unlocks before the encoder's destructor joins a thread that
  // may need `m` in the sink.
  ASSERT_TRUE(out.cv.wait_for(l, 20s, [&] { return out.frames.back().width == 1366; }));
  EXPECT_TRUE(out.frames.back().key);
  EXPECT_EQ(out.frames.back().height, 768u);
  ASSERT_FALSE(out.previews.empty());  // the 4th frame of a screen has one
  // 2560x1440 times 3/8 is 960x540, the largest fit in the preview box.
  EXPECT_EQ(out.previews[0], (std::pair<std::uint32_t, std::uint32_t>(960, 540)));
}

TEST(VideoEncoderThread, AtTheInFlightThresholdOnlyARequestedKeyFrameIsEncoded) {
  auto slot = std::make_shared<FrameSlot>();
  auto in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
  Collected out;
  auto enc = spawn_encoder(VideoParams{640, 360, 30, 1'000'000, false}, CaptureHandle(), slot, out.sink(), {},
                           in_flight);
  ASSERT_TRUE(enc);
  slot->put(pattern(640, 360, 0));
  ASSERT_TRUE(out.wait_for(1));
  // 3 is exactly the threshold at 30 fps, and reaching it is enough to block.
  in_flight->store(3);
  for (int i = 1; i <= 10; ++i) {
    slot->put(pattern(640, 360, i));
    // 40 ms is longer than the 33.3 ms frame interval, so pacing alone would let these pictures
    // through; only the in-flight count holds them back.
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_EQ(out.count(), 1u);
  enc->request_key_frame();
  ASSERT_TRUE(out.wait_for(2));
  // The request is used up by one frame and the count still stands at 3, so nothing more may
  // follow.
  std::this_thread::sleep_for(200ms);
  std::lock_guard l(out.m);
  EXPECT_EQ(out.frames.size(), 2u);
  EXPECT_TRUE(out.frames[1].key);
}

TEST(VideoEncoderThread, ReleasingStopsEncoderAndCapture) {
  auto slot = std::make_shared<FrameSlot>();
  Collected out;
  auto capture = capture::start_test_pattern(slot, 320, 180, 30);
  auto enc = spawn_encoder(VideoParams{320, 180, 30, 500'000, false}, std::move(capture), slot, out.sink(), {},
                           std::make_shared<std::atomic<std::uint64_t>>(0));
  ASSERT_TRUE(enc);
  ASSERT_TRUE(out.wait_for(5));
  { auto gone = std::move(*enc); }
  // Destroying `gone` joined the thread, so no sink call can still be running and this count is
  // final. 150 ms covers four intervals at 30 fps.
  const auto n = out.count();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(out.count(), n);
}

}  // namespace
}  // namespace tovra::video
