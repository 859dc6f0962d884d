/*
 * Keeps the newest picture in one mutex-guarded optional and signals a condition variable on each
 * store.
 */
#include "engine/video/frame_slot.h"

namespace tovra::video {

void FrameSlot::put(VideoFrame frame) {
  std::optional<VideoFrame> dropped;
  {
    std::lock_guard lock(mutex_);
    // The replaced picture goes to `dropped`, declared outside the lock scope, so its buffer is
    // freed after the mutex is released.
    dropped.swap(frame_);
    frame_ = std::move(frame);
  }
  ready_.notify_one();
}

std::optional<VideoFrame> FrameSlot::take_timeout(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!frame_ && timeout > std::chrono::nanoseconds::zero()) {
    auto now = std::chrono::steady_clock::now();
    if (timeout > std::chrono::steady_clock::time_point::max() - now) {
      ready_.wait(lock);  // a deadline past the clock's range: no limit
    } else {
      ready_.wait_until(lock, now + timeout);
    }
  }
  std::optional<VideoFrame> out;
  out.swap(frame_);
  return out;
}

}  // namespace tovra::video
