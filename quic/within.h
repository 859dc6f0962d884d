#pragma once
// A time limit around one awaitable operation (connection tasks of the
// server, the client engine's sessions), and the strand every race of two
// awaitables runs on.
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

namespace tovra::quic {

// Runs `op` on a strand of the calling coroutine's executor and resumes the
// caller with its result (or its exception). Wrap every `a || b` and `a && b`
// in it: those operators run both sides on the caller's executor and cancel
// the loser from the winner's completion, and on an executor that several
// threads run that cancellation can meet the loser installing or clearing
// its handler on another thread (a null handler called).
template <class T>
asio::awaitable<T> on_strand(asio::awaitable<T> op) {
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  if constexpr (std::is_void_v<T>) {
    co_await asio::co_spawn(strand, std::move(op), asio::use_awaitable);
  } else {
    // Boxed: a spawned result must be default-constructible.
    auto boxed = [](asio::awaitable<T> o) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(o); };
    auto r = co_await asio::co_spawn(strand, boxed(std::move(op)), asio::use_awaitable);
    co_return std::move(*r);
  }
}

// Runs `op` for at most `limit`. Result: op's result; none when the time ran
// out first (the operation is then cancelled). Thread: a strand of the
// caller's executor; the caller resumes on its own.
template <class T>
asio::awaitable<std::optional<T>> within(std::chrono::milliseconds limit, asio::awaitable<T> op) {
  auto race = [](std::chrono::milliseconds limit, asio::awaitable<T> o) -> asio::awaitable<std::optional<T>> {
    using namespace asio::experimental::awaitable_operators;
    auto wrapped = [](asio::awaitable<T> o) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(o); };
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    auto r = co_await (wrapped(std::move(o)) || timer.async_wait(asio::use_awaitable));
    if (r.index() == 0) co_return std::move(std::get<0>(r));
    co_return std::nullopt;
  };
  co_return co_await on_strand(race(limit, std::move(op)));
}

}  // namespace tovra::quic
