#pragma once
// The hand-over slot between one capture thread and one consumer (the encoder
// thread or the share picker's preview): at most one picture waits, and a
// picture not yet taken is replaced by the next. A source never waits for its
// consumer.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "engine/video/video_frame.h"

namespace tovra::video {

class FrameSlot {
 public:
  // Stores `frame`, dropping one still waiting, and wakes a waiting taker.
  // Thread: the producer.
  void put(VideoFrame frame);
  // The waiting picture, leaving the slot empty. When the slot is empty,
  // waits once (until a put, a spurious wake-up or `timeout`) and takes what
  // is there then. Zero takes without waiting. Thread: the consumer.
  std::optional<VideoFrame> take_timeout(std::chrono::nanoseconds timeout);

 private:
  std::mutex mutex_;  // guards frame_; held only to swap a picture in or out
  std::condition_variable ready_;
  std::optional<VideoFrame> frame_;
};

}  // namespace tovra::video
