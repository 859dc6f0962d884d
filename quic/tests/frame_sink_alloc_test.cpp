// A steady flow of frames into a frame-stream sink allocates nothing on
// the server's shard threads once it is warm (shard_allocations.h counts).
#include <gtest/gtest.h>

#include "quic/tests/harness.h"
#include "quic/tests/shard_allocations.h"

namespace tovra::quic {
namespace {

using namespace testing;

constexpr std::size_t kHeader = 4;

// Counts frames and checks their ends; keeps nothing (it runs on the shard).
struct CountingSink final : FrameStreamSink {
  std::size_t header_size() const override { return kHeader; }
  bool stream_opened() override { return true; }
  std::optional<std::size_t> header_received(std::span<const std::uint8_t> h) override {
    return (std::size_t{h[0]} << 24) | (std::size_t{h[1]} << 16) | (std::size_t{h[2]} << 8) | h[3];
  }
  void frame_received(std::shared_ptr<std::vector<std::uint8_t>> f) override {
    if (f->size() == kHeader + kBody && f->back() == 0x5A) frames.fetch_add(1);
  }
  void stream_failed() override { failed.fetch_add(1); }
  static constexpr std::size_t kBody = 12500;  // a 3 Mbit/s camera's frame
  std::atomic<std::size_t> frames{0}, failed{0};
};

TEST(FrameSinkAllocations, ASteadyFlowOfFramesAllocatesNothingOnTheShard) {
  if (!shard_allocations_counted()) GTEST_SKIP() << "heap allocations are not counted under AddressSanitizer";
  ServerConfig config{test_identity()};
  config.shards = 2;
  asio::io_context io;
  ShardedLoopback net(io, config);
  ASSERT_TRUE(net.ok());
  auto& server = net.server;
  auto& client = net.client;
  auto sink = std::make_shared<CountingSink>();
  constexpr std::size_t kWarm = 200, kCounted = 300;
  std::uint64_t counted = 0;
  run_with_watchdog(io, [&]() -> asio::awaitable<void> {
    auto c = co_await client->connect(server->local_address(), test_client_config());
    EXPECT_TRUE(c.ok());
    if (!c) co_return;
    EXPECT_TRUE((co_await c->handshake()).ok());
    auto accepted = co_await server->accept();
    EXPECT_TRUE(accepted.ok());
    if (!accepted) co_return;
    Connection sc = *accepted;
    sc.set_frame_stream_sink(sink, 10s);
    co_await pause(20ms);
    std::vector<std::uint8_t> frame(kHeader + CountingSink::kBody, 0x5A);
    frame[0] = 0, frame[1] = 0, frame[2] = CountingSink::kBody >> 8, frame[3] = CountingSink::kBody & 0xFF;
    for (std::size_t i = 0; i < kWarm + kCounted; ++i) {
      if (i == kWarm) {
        co_await pause(50ms);  // the warm-up's streams closed
        count_shard_allocations(true);
      }
      auto s = co_await c->open_uni();
      EXPECT_TRUE(s.ok());
      if (!s) co_return;
      EXPECT_TRUE((co_await s->write(frame)).ok());
      (void)co_await s->finish();
      EXPECT_TRUE((co_await s->wait_delivered()).ok());
    }
    co_await pause(50ms);
    count_shard_allocations(false);
    counted = shard_allocations();
    c->close(0, "");
    client->close(0, "");
    server->close(0, "");
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server->closed() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(sink->frames.load(), kWarm + kCounted);
  EXPECT_EQ(sink->failed.load(), 0u);
  // One allocation per frame would be 300; a few stray ones (the
  // transport's own tables growing once) are allowed.
  EXPECT_LE(counted, 10u) << "heap allocations on the shard threads for " << kCounted << " frames";
}

}  // namespace
}  // namespace tovra::quic
