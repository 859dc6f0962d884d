#pragma once
// A one-slot wake-up for a coroutine waiting on state kept elsewhere under a
// mutex: notify() from any thread; wait() returns once a notification is
// pending (several notifications before a wait collapse into one).
#include <asio.hpp>
#include <asio/experimental/concurrent_channel.hpp>

#include <system_error>

namespace tovra::hub {

class Signal {
 public:
  explicit Signal(asio::any_io_executor executor) : channel_(std::move(executor), 1) {}

  // Thread: any. Never blocks.
  void notify() { channel_.try_send(asio::error_code{}, true); }

  // Waits for a pending notification and consumes it. Cancellation (a timer
  // raced with `||`) ends the wait with an exception the operator absorbs.
  asio::awaitable<void> wait() { co_await channel_.async_receive(asio::use_awaitable); }

 private:
  // Two arguments: this Asio's channel traits are ambiguous for a lone
  // error code.
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> channel_;
};

}  // namespace tovra::hub
