#pragma once
// The engine's unbounded queues between threads and coroutines: a session's
// command queue (many senders: the interface, request tasks, the call code)
// and a connection's frames queue (one sender: the control-stream reader).
//
// Items wait in a mutex-guarded deque; a Wake (a one-slot wake-up) tells the
// one consumer that something changed. Several queues may share one Wake, so
// the session task waits for its commands and its frames at once.
#include <asio.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quic/wake.h"

namespace tovra::lib {

// The one-slot wake-up of a consumer (quic/wake.h): notify() from any
// thread; wait() returns once a notification is pending.
using Wake = quic::Wake;

// An unbounded multi-producer, single-consumer queue. The consumer checks
// try_pop()/ended() and waits on the Wake when there is nothing; every push
// and close notifies the Wake after the deque changed, so no wake-up is lost.
template <class T>
class AsyncQueue {
 public:
  explicit AsyncQueue(std::shared_ptr<Wake> wake) : wake_(std::move(wake)) {}

  // Adds an item. Returns it back when the consumer has gone (closed the
  // receiving side) or the sending side was closed. Thread: any.
  std::optional<T> push(T item) {
    {
      std::lock_guard lock(mu_);
      if (receiver_closed_ || sender_closed_) return std::optional<T>(std::move(item));
      items_.push_back(std::move(item));
    }
    wake_->notify();
    return std::nullopt;
  }

  // No more items will come: after draining, ended() turns true. Thread: any.
  void close_sending() {
    {
      std::lock_guard lock(mu_);
      sender_closed_ = true;
    }
    wake_->notify();
  }

  // The consumer leaves: later pushes are refused; the items still queued
  // are handed back. Thread: any.
  std::deque<T> close_receiving() {
    std::lock_guard lock(mu_);
    receiver_closed_ = true;
    return std::exchange(items_, {});
  }

  std::optional<T> try_pop() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return std::optional<T>(std::move(item));
  }

  // The sending side is closed and every item was taken.
  bool ended() const {
    std::lock_guard lock(mu_);
    return sender_closed_ && items_.empty();
  }

  // Whether the sending side is closed or a queued item satisfies `pred`;
  // takes nothing, so the consumer can look ahead for one kind of item.
  template <class Pred>
  bool closed_or_queued(Pred pred) const {
    std::lock_guard lock(mu_);
    if (sender_closed_) return true;
    for (const T& item : items_)
      if (pred(item)) return true;
    return false;
  }

  bool receiver_closed() const {
    std::lock_guard lock(mu_);
    return receiver_closed_;
  }

  Wake& wake() { return *wake_; }
  const std::shared_ptr<Wake>& wake_ptr() const { return wake_; }

 private:
  std::shared_ptr<Wake> wake_;
  mutable std::mutex mu_;  // guards the three below; never held while notifying
  std::deque<T> items_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace tovra::lib
