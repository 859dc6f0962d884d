#pragma once
// Repaint requests from any thread. The window loop sleeps in
// glfwWaitEventsTimeout until the earliest requested time; a request for an
// earlier time lowers it (an atomic minimum) and wakes the loop with an empty
// event. After the window is gone, requests do nothing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tovra::app {

// Shared by the window (run_window holds it in a shared_ptr), so workers
// that may outlive the window take a weak reference (weak_repaint).
class RepaintSignal : public std::enable_shared_from_this<RepaintSignal> {
 public:
  using Clock = std::chrono::steady_clock;

  // Asks for a frame no later than `when`. Thread: any.
  void request_at(Clock::time_point when);
  void request_now() { request_at(Clock::now()); }
  void request_after(std::chrono::nanoseconds delay) { request_at(Clock::now() + delay); }

  // The loop's side: the earliest requested time (time_point::max() when
  // none) and taking it when a frame starts.
  Clock::time_point deadline() const;
  void clear();

  // Set by the window while it can be woken; requests wake it only then.
  // `wake` must be callable from any thread (glfwPostEmptyEvent).
  void attach(std::function<void()> wake);
  void detach();

 private:
  std::atomic<std::int64_t> deadline_ns_{INT64_MAX};
  std::mutex mu_;  // guards wake_; taken alone, held while waking
  std::function<void()> wake_;
};

// The repaint callback handed to background workers: shareable, callable
// from any thread, only asks for a frame.
using RepaintCallback = std::function<void()>;
RepaintCallback make_repaint_callback(std::shared_ptr<RepaintSignal> signal);
// A callback that asks `signal` for a frame while it still exists; nothing
// for a signal not held by a shared_ptr. For detached workers.
RepaintCallback weak_repaint(RepaintSignal& signal);

}  // namespace tovra::app
