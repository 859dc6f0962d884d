/*
 * Keeps the earliest requested frame time as an atomic minimum; only a request that lowers it
 * takes the mutex and wakes the window loop.
 */
#include "app/base/repaint.h"

namespace tovra::app {

void RepaintSignal::request_at(Clock::time_point when) {
  const std::int64_t ns = when.time_since_epoch().count();
  std::int64_t cur = deadline_ns_.load();
  bool lowered = false;
  // A failed exchange reloads cur, so the loop ends once another thread has set an equal or
  // earlier time.
  while (ns < cur) {
    if (deadline_ns_.compare_exchange_weak(cur, ns)) {
      lowered = true;
      break;
    }
  }
  if (!lowered) return;
  std::lock_guard lock(mu_);
  if (wake_) wake_();
}

RepaintSignal::Clock::time_point RepaintSignal::deadline() const {
  return Clock::time_point(Clock::duration(deadline_ns_.load()));
}

void RepaintSignal::clear() { deadline_ns_.store(INT64_MAX); }

void RepaintSignal::attach(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

void RepaintSignal::detach() {
  // Waits for a wake in progress, so the old callback is not called after detach returns.
  std::lock_guard lock(mu_);
  wake_ = nullptr;
}

RepaintCallback make_repaint_callback(std::shared_ptr<RepaintSignal> signal) {
  return [signal = std::move(signal)] { signal->request_now(); };
}

RepaintCallback weak_repaint(RepaintSignal& signal) {
  return [weak = signal.weak_from_this()] {
    if (auto s = weak.lock()) s->request_now();
  };
}

}  // namespace tovra::app
