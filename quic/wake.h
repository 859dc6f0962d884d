#pragma once
// A one-slot wake-up for a coroutine waiting on state kept elsewhere under a
// mutex: notify() from any thread; wait() returns once a notification is
// pending (notifications before a wait collapse into one). The waiter checks
// its state, then waits, then checks again, so a notification it consumes
// in a wait that loses a race (`wait() || timer`) costs nothing.
//
// Not a buffered channel of one slot: this Asio's channel, once a waiting
// receive is cancelled, marks itself full, so every try_send fails until the
// next receive starts and a notification made in that gap was dropped; the
// next wait then slept through it (a session that never answered a request,
// a stop that never stopped). Here the pending flag sits beside an
// unbuffered channel under one mutex: notify() hands the notification to a
// waiting receive or keeps it, and wait() starts its receive and takes a kept
// notification in one step.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <mutex>
#include <system_error>
#include <utility>

namespace tovra::quic {

class Wake {
 public:
  explicit Wake(asio::any_io_executor executor) : channel_(std::move(executor), 0) {}
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  // Thread: any. Never blocks on the waiter and never runs it inline (a
  // channel completion is always posted).
  void notify() {
    std::lock_guard lock(mu_);
    if (!channel_.try_send(asio::error_code{}, true)) pending_ = true;
  }

  // Waits for a notification and consumes it: true; false when the wait was
  // cancelled (a timer raced with `||`), without an exception: a session
  // cancels its wait on every tick, and throwing there was most of an idle
  // session's CPU time. One waiter at a time.
  asio::awaitable<bool> wait() {
    {
      std::lock_guard lock(mu_);
      if (std::exchange(pending_, false)) co_return true;
    }
    constexpr auto token = asio::experimental::as_tuple(asio::use_awaitable);
    auto [ec, unused] = co_await asio::async_initiate<decltype(token), void(asio::error_code, bool)>(
        [this](auto handler) { start_receive(std::move(handler)); }, token);
    co_return !ec;
  }

 private:
  template <class Handler>
  void start_receive(Handler handler) {
    std::lock_guard lock(mu_);
    channel_.async_receive(std::move(handler));
    // A notification kept since the check above goes to the receive just
    // started (unless a cancellation already took it out: then it stays).
    if (pending_ && channel_.try_send(asio::error_code{}, true)) pending_ = false;
  }

  std::mutex mu_;  // guards pending_ and orders it with the channel's waiter; taken before the channel's own
  bool pending_ = false;
  // Two arguments: this Asio's channel traits are ambiguous for a lone error code.
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> channel_;
};

}  // namespace tovra::quic
