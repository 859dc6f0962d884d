// Datagrams handed to a sink where they arrive, in buffers the sink keeps
// as long as it likes and the connection reuses once nobody holds them.
#include <gtest/gtest.h>

#include <set>

#include "quic/tests/harness.h"
#include "quic/within.h"

namespace tovra::quic {
namespace {

using namespace testing;

std::vector<std::uint8_t> numbered(std::uint8_t n) { return std::vector<std::uint8_t>(100 + n, n); }

TEST(DatagramSink, TakesDatagramsInsteadOfReadsAndNeverReusesAHeldBuffer) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    // The loop is single-threaded: the sink and this coroutine take turns.
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> held;
    s.set_datagram_sink([&](std::shared_ptr<std::vector<std::uint8_t>> d) { held.push_back(std::move(d)); });
    auto send_all = [&](std::uint8_t from, std::uint8_t to) -> asio::awaitable<void> {
      for (std::uint8_t i = from; i < to; ++i) {
        const auto d = numbered(i);
        EXPECT_TRUE((co_await c.send_datagram(d)).ok());
      }
    };
    auto wait_for = [&](std::size_t n) -> asio::awaitable<void> {
      (void)co_await until([&] { return held.size() >= n; }, 10ms);
    };

    co_await send_all(0, 20);
    co_await wait_for(20);
    EXPECT_EQ(held.size(), 20u);
    // Held buffers keep their bytes while more arrive into others.
    co_await send_all(20, 40);
    co_await wait_for(40);
    EXPECT_EQ(held.size(), 40u);
    if (held.size() != 40u) co_return;
    std::set<std::uint8_t> seen;
    std::set<const std::uint8_t*> first_round;
    for (const auto& d : held) {
      if (d->empty()) continue;
      EXPECT_EQ(*d, numbered((*d)[0]));
      seen.insert((*d)[0]);
      first_round.insert(d->data());
    }
    EXPECT_EQ(seen.size(), 40u);
    auto read = co_await within(100ms, s.read_datagram());
    EXPECT_FALSE(read.has_value()) << "a datagram given to the sink was also queued";

    // Once let go, the buffers serve the next datagrams.
    held.clear();
    co_await send_all(40, 50);
    co_await wait_for(10);
    EXPECT_EQ(held.size(), 10u);
    std::size_t reused = 0;
    for (const auto& d : held) {
      EXPECT_EQ(*d, numbered((*d)[0]));
      reused += first_round.count(d->data());
    }
    EXPECT_EQ(reused, 10u);

    // Without a sink, datagrams queue for reading again.
    held.clear();
    s.set_datagram_sink({});
    co_await pause(20ms);
    const auto last = numbered(77);
    EXPECT_TRUE((co_await c.send_datagram(last)).ok());
    auto got = co_await within(30000ms, s.read_datagram());
    EXPECT_TRUE(got && got->ok() && **got == last);
    EXPECT_TRUE(held.empty());
  });
}

}  // namespace
}  // namespace tovra::quic
