// The registry of newest pictures per track.
#include "engine/call/frame_registry.h"

#include <gtest/gtest.h>

#include <thread>

namespace tovra::call {
namespace {

// The callback captures this object's address, so a Registry must stay where it was constructed.
struct Registry {
  int repaints = 0;
  FrameRegistry r{[this] { ++repaints; }};
};

// A 2 by 2 picture at 4 bytes a pixel, 16 bytes in all, each set to the same value so that
// pictures can be told apart.
std::vector<std::uint8_t> picture(std::uint8_t fill) { return std::vector<std::uint8_t>(4 * 2 * 2, fill); }

TEST(FrameRegistry, NewestPictureWithRisingSerials) {
  Registry t;
  EXPECT_EQ(remote_video_frame(t.r, 5, 1), nullptr);
  store_remote_frame(t.r, 5, 1, 2, 2, picture(1));
  auto first = remote_video_frame(t.r, 5, 1);
  store_remote_frame(t.r, 5, 1, 2, 2, picture(2));
  auto second = remote_video_frame(t.r, 5, 1);
  ASSERT_TRUE(first && second);
  EXPECT_GT(second->serial, first->serial);
  EXPECT_EQ(second->pixels, picture(2));
  EXPECT_EQ(second->width, 2u);
  EXPECT_EQ(t.repaints, 2);
  // The own preview (session 9) and the remote camera are separate tracks.
  store_remote_frame(t.r, 9, 1, 2, 2, picture(3));
  EXPECT_EQ(remote_video_frame(t.r, 5, 1)->pixels, picture(2));
  EXPECT_EQ(remote_video_frame(t.r, 9, 1)->pixels, picture(3));
}

TEST(FrameRegistry, ReaderKeepsItsPictureAfterRemoval) {
  Registry t;
  store_remote_frame(t.r, 5, 2, 2, 2, picture(7));
  auto held = remote_video_frame(t.r, 5, 2);
  remove_remote_frame(t.r, 5, 2);
  EXPECT_EQ(remote_video_frame(t.r, 5, 2), nullptr);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->pixels, picture(7));
  // One repaint for the store and one for the removal.
  EXPECT_EQ(t.repaints, 2);
  remove_remote_frame(t.r, 5, 2);  // absent: still asks for a repaint
  EXPECT_EQ(t.repaints, 3);
}

TEST(FrameRegistry, RemovingASessionOrAllAsksNoRepaint) {
  Registry t;
  store_remote_frame(t.r, 5, 1, 2, 2, picture(1));
  store_remote_frame(t.r, 5, 2, 2, 2, picture(2));
  store_remote_frame(t.r, 6, 1, 2, 2, picture(3));
  // Taken after the three stores, since each of them asks for a repaint itself.
  const int before = t.repaints;
  remove_peer_frames(t.r, 5);
  EXPECT_EQ(remote_video_frame(t.r, 5, 1), nullptr);
  EXPECT_EQ(remote_video_frame(t.r, 5, 2), nullptr);
  EXPECT_NE(remote_video_frame(t.r, 6, 1), nullptr);
  clear_remote_frames(t.r);
  EXPECT_EQ(remote_video_frame(t.r, 6, 1), nullptr);
  EXPECT_EQ(t.repaints, before);
}

TEST(FrameRegistry, OneProducerSeesRisingSerialsUnderConcurrentReaders) {
  auto registry = std::make_shared<FrameRegistry>();
  auto sink = frame_sink(registry, 3, 1);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::uint64_t last = 0;
    while (!done) {
      if (auto f = remote_video_frame(*registry, 3, 1)) {
        // Equal serials are allowed because the reader may fetch the same picture twice between
        // two stores.
        EXPECT_GE(f->serial, last);
        EXPECT_EQ(f->pixels.size(), 16u);
        last = f->serial;
      }
    }
  });
  // The fill value wraps at 256, which does no harm: the reader checks only the serial and the
  // size.
  for (int i = 0; i < 2000; ++i) sink(2, 2, picture(static_cast<std::uint8_t>(i)));
  done = true;
  reader.join();
  // Serials start at 0 for a track, so the last of 2000 pictures carries 1999.
  EXPECT_EQ(remote_video_frame(*registry, 3, 1)->serial, 1999u);
}

}  // namespace
}  // namespace tovra::call
