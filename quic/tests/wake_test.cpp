// The one-slot wake-up: a notification is never lost, also not after a wait
// that was cancelled, and notifications before a wait collapse into one.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "quic/wake.h"

namespace tovra::quic {
namespace {

using namespace std::chrono_literals;

// One wait spawned on `io`, cancellable through `cancel`; `result` is set
// when it ends.
void spawn_wait(asio::io_context& io, Wake& wake, asio::cancellation_signal& cancel, std::optional<bool>& result) {
  asio::co_spawn(io, wake.wait(),
                 asio::bind_cancellation_slot(cancel.slot(), [&result](std::exception_ptr e, bool notified) {
                   EXPECT_FALSE(e);
                   result = notified;
                 }));
}

TEST(Wake, ANotificationAfterACancelledWaitReachesTheNextWait) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);  // poll() keeps working after the first wait ends
  Wake wake(io.get_executor());
  asio::cancellation_signal cancel;
  std::optional<bool> first;
  spawn_wait(io, wake, cancel, first);
  io.poll();
  ASSERT_FALSE(first);  // waiting
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  ASSERT_EQ(first, false);  // cancelled, no exception

  wake.notify();  // nobody waits now
  asio::cancellation_signal unused;
  std::optional<bool> second;
  spawn_wait(io, wake, unused, second);
  io.poll();
  EXPECT_EQ(second, true);
}

TEST(Wake, NotificationsBeforeAWaitCollapseIntoOne) {
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  Wake wake(io.get_executor());
  wake.notify();
  wake.notify();
  asio::cancellation_signal c1, c2;
  std::optional<bool> first, second;
  spawn_wait(io, wake, c1, first);
  io.poll();
  EXPECT_EQ(first, true);
  spawn_wait(io, wake, c2, second);
  io.poll();
  EXPECT_FALSE(second);  // the second notification was folded into the first
  wake.notify();
  io.poll();
  EXPECT_EQ(second, true);
}

// A consumer on four threads that races every other wait with a timer of
// zero (so most of those are cancelled) and waits plainly otherwise, against
// a producer thread: it must see every item, and a lost notification would
// leave a plain wait asleep after the last one.
TEST(Wake, AConsumerRacingItsWaitsWithTimersMissesNoItem) {
  using namespace asio::experimental::awaitable_operators;
  constexpr int kItems = 20000;
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  Wake wake(io.get_executor());
  std::mutex mu;
  int produced = 0;  // under mu
  std::atomic<int> consumed{0};
  std::atomic<bool> finished{false};
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto strand = asio::make_strand(io);
        for (int round = 0;; ++round) {
          {
            std::lock_guard lock(mu);
            consumed = produced;
          }
          if (consumed.load() == kItems) break;
          if (round % 2 == 0) {
            asio::steady_timer t(strand, 0us);
            // Both branches on one strand, as the engine and the hub race them.
            (void)co_await asio::co_spawn(strand, wake.wait() || t.async_wait(asio::use_awaitable),
                                          asio::use_awaitable);
          } else {
            (void)co_await wake.wait();
          }
        }
        finished = true;
      },
      asio::detached);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  std::thread producer([&] {
    for (int i = 0; i < kItems; ++i) {
      {
        std::lock_guard lock(mu);
        ++produced;
      }
      wake.notify();
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  producer.join();
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!finished && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(finished) << "the consumer saw " << consumed.load() << " of " << kItems;
  guard.reset();
  io.stop();
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace tovra::quic
