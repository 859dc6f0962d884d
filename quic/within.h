#pragma once
// A time limit around one awaitable operation (connection tasks of the
// server, the client engine's sessions).
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <optional>
#include <utility>

namespace tovra::quic {

// Runs `op` for at most `limit` on the calling coroutine's executor. Result:
// op's result; none when the time ran out first (the operation is then
// cancelled). Thread: the caller's executor.
template <class T>
asio::awaitable<std::optional<T>> within(std::chrono::milliseconds limit, asio::awaitable<T> op) {
  using namespace asio::experimental::awaitable_operators;
  auto wrapped = [](asio::awaitable<T> o) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(o); };
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto r = co_await (wrapped(std::move(op)) || timer.async_wait(asio::use_awaitable));
  if (r.index() == 0) co_return std::move(std::get<0>(r));
  co_return std::nullopt;
}

}  // namespace tovra::quic
