// Small writes to many connections at once from their shard's own thread
// (how the server fans an event out to a room's members) allocate nothing
// on the shard once warm: the send chunks the acknowledgements free are
// kept for the next round, however many connections share the shard.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "quic/tests/harness.h"
#include "quic/tests/shard_allocations.h"

namespace tovra::quic {
namespace {

using namespace testing;

TEST(FanoutAllocations, RoundsOfSmallWritesToManyConnectionsAllocateNothingOnTheShard) {
  if (!shard_allocations_counted()) GTEST_SKIP() << "heap allocations are not counted under AddressSanitizer";
  // Each round puts 30 frames of 220 bytes (two send chunks) on every
  // connection's stream: 96 chunks in flight, more than an endpoint kept
  // in all before.
  constexpr std::size_t kConnections = 48, kFrames = 30, kFrame = 220;
  constexpr std::size_t kWarm = 10, kCounted = 20;
  ServerConfig config{test_identity()};
  config.shards = 1;
  asio::io_context io;
  ShardedLoopback net(io, config);
  ASSERT_TRUE(net.ok());
  auto& server = net.server;
  auto& client = net.client;

  std::vector<Connection> clients, servers;
  std::vector<Stream> out;  // the server's side of each connection's stream
  std::atomic<std::size_t> received{0};
  std::atomic<std::size_t> refused{0};
  std::uint64_t counted = 0;
  const std::vector<std::uint8_t> frame = pattern(kFrame, 9);

  auto reader = [&](Stream s) -> asio::awaitable<void> {
    std::vector<std::uint8_t> buf(16 << 10);
    for (;;) {
      auto n = co_await s.read_some(buf);
      if (!n || *n == 0) co_return;
      received.fetch_add(*n);
    }
  };
  run_with_watchdog(io, [&]() -> asio::awaitable<void> {
    for (std::size_t i = 0; i < kConnections; ++i) {
      auto c = co_await client->connect(server->local_address(), test_client_config());
      EXPECT_TRUE(c.ok());
      if (!c) co_return;
      auto s = co_await c->open_bidi();
      EXPECT_TRUE(s.ok());
      if (!s) co_return;
      const std::vector<std::uint8_t> hello{1};
      EXPECT_TRUE((co_await s->write(hello)).ok());
      auto accepted = co_await server->accept();
      EXPECT_TRUE(accepted.ok());
      if (!accepted) co_return;
      auto ss = co_await accepted->accept_bidi();
      EXPECT_TRUE(ss.ok());
      if (!ss) co_return;
      std::vector<std::uint8_t> first(1);
      EXPECT_TRUE((co_await ss->read_exact(first)).ok());
      asio::co_spawn(io, reader(*s), asio::detached);
      clients.push_back(*c);
      servers.push_back(*accepted);
      out.push_back(*ss);
    }
    const auto shard = servers.front().executor();
    for (std::size_t round = 0; round < kWarm + kCounted; ++round) {
      if (round == kWarm) count_shard_allocations(true);
      // A plain handler, not a coroutine: the test's own hand-off to the
      // shard allocates on this thread only.
      asio::post(shard, [&out, &frame, &refused] {
        for (auto& s : out)
          for (std::size_t f = 0; f < kFrames; ++f)
            if (!s.write_now(frame)) refused.fetch_add(1);
      });
      const std::size_t want = (round + 1) * kConnections * kFrames * kFrame;
      EXPECT_TRUE(co_await until([&] { return received.load() >= want; }));
      // Their acknowledgements come back (a client may hold one for its
      // largest delay), so the round's chunks are free for the next.
      co_await pause(client_transport().max_ack_delay + 30ms);
    }
    count_shard_allocations(false);
    counted = shard_allocations();
    for (auto& c : clients) c.close(0, "");
    client->close(0, "");
    server->close(0, "");
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server->closed() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(refused.load(), 0u);
  EXPECT_EQ(received.load(), (kWarm + kCounted) * kConnections * kFrames * kFrame);
  // A chunk allocated per connection and round would be 960; a few stray
  // ones (a table growing once) are allowed.
  EXPECT_LE(counted, 10u) << "heap allocations on the shard thread for " << kCounted << " rounds";
}

}  // namespace
}  // namespace tovra::quic
