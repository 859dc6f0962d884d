#pragma once
// A running capture source: its stop flag and its thread. Releasing the
// handle (destroying it, or `stop()`) sets the flag and joins the thread, so
// it may block for one picture's wait; the engine releases handles off the
// interface thread.
#include <atomic>
#include <memory>
#include <thread>

namespace tovra::video {

class CaptureHandle {
 public:
  CaptureHandle() = default;
  CaptureHandle(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  CaptureHandle(CaptureHandle&&) = default;
  CaptureHandle& operator=(CaptureHandle&& other) noexcept {
    if (this != &other) {
      stop();
      stop_ = std::move(other.stop_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  ~CaptureHandle() { stop(); }

  // Sets the stop flag and waits for the thread. Thread: the owner.
  void stop() {
    if (stop_) stop_->store(true);
    if (thread_.joinable()) thread_.join();
  }
  bool running() const { return thread_.joinable(); }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

}  // namespace tovra::video
