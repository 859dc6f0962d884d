// Time limits and races of two awaitables on an executor that several
// threads run, as the server's and the engine's runtimes are.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "quic/within.h"

namespace tovra::quic {
namespace {

using namespace std::chrono_literals;

asio::awaitable<int> after(std::chrono::microseconds d, int value) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
  co_return value;
}

// Runs `spawn(io, counters)` `rounds` times on an io_context that 8 threads
// run and waits for every round to report.
template <class Spawn>
void run_rounds(int rounds, Spawn spawn) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { io.run(); });
  std::atomic<int> done{0};
  for (int i = 0; i < rounds; ++i) spawn(io, done);
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (done.load() < rounds && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), rounds);
}

// The operation and the limit end at about the same moment, on different
// threads: the loser's cancellation must never meet its own completion.
TEST(Within, RacesOnManyThreadsEndOnce) {
  std::atomic<int> in_time{0}, late{0};
  run_rounds(4000, [&](asio::io_context& io, std::atomic<int>& done) {
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto r = co_await within(std::chrono::milliseconds(1), after(1000us, 7));
      if (r) {
        EXPECT_EQ(*r, 7);
        ++in_time;
      } else {
        ++late;
      }
      ++done;
    }, asio::detached);
  });
  EXPECT_EQ(in_time.load() + late.load(), 4000);
}

TEST(Within, ResultsAndTimeOutsAndTheCallersExecutor) {
  asio::io_context io;
  std::optional<int> quick, slow;
  bool same_executor = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    const auto before = co_await asio::this_coro::executor;
    quick = co_await within(1000ms, after(100us, 1));
    slow = co_await within(5ms, after(10s, 2));
    same_executor = (co_await asio::this_coro::executor) == before;
  }, asio::detached);
  io.run();
  EXPECT_EQ(quick, 1);
  EXPECT_EQ(slow, std::nullopt);
  EXPECT_TRUE(same_executor);
}

TEST(OnStrand, RaceOfTwoOnManyThreadsAndExceptionsPassThrough) {
  using namespace asio::experimental::awaitable_operators;
  run_rounds(4000, [](asio::io_context& io, std::atomic<int>& done) {
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      auto r = co_await on_strand(after(500us, 1) || after(500us, 2));
      EXPECT_TRUE(r.index() == 0 ? std::get<0>(r) == 1 : std::get<1>(r) == 2);
      ++done;
    }, asio::detached);
  });

  asio::io_context io;
  bool caught = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    try {
      co_await on_strand([]() -> asio::awaitable<int> {
        throw std::runtime_error("boom");
        co_return 0;
      }());
    } catch (const std::runtime_error&) {
      caught = true;
    }
  }, asio::detached);
  io.run();
  EXPECT_TRUE(caught);
}

}  // namespace
}  // namespace tovra::quic
