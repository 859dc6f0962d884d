#pragma once
// A small thread pool for blocking file work (reading, writing, renaming and
// shredding stored files, copying the database), so that network tasks
// never stall on the disk.
#include <asio.hpp>

#include <optional>
#include <type_traits>
#include <utility>

namespace tovra::hub {

// The process-wide pool, made on first use with a few threads; it lives
// until the process exits. Thread: any.
asio::thread_pool& blocking_pool();

// Waits for the file work already handed to the pool. Call it once at
// shutdown, after the runtime's threads have stopped and before the runtime
// is destroyed: the results are then posted to a runtime that still exists
// (and is dropped with it), never to a destroyed one. Thread: the one that
// ran the runtime.
void finish_blocking_work();

// Runs `work()` on the blocking pool and resumes the calling coroutine on
// its own executor with the result. `work` must not throw. References that
// `work` captures must outlive the call (locals of the awaiting coroutine
// do).
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    co_await asio::co_spawn(
        blocking_pool(), [w = std::move(work)]() mutable -> asio::awaitable<void> {
          w();
          co_return;
        },
        asio::use_awaitable);
  } else {
    // Wrapped in optional: the spawn's completion needs a default value.
    std::optional<R> out = co_await asio::co_spawn(
        blocking_pool(), [w = std::move(work)]() mutable -> asio::awaitable<std::optional<R>> { co_return w(); },
        asio::use_awaitable);
    co_return std::move(*out);
  }
}

}  // namespace tovra::hub
