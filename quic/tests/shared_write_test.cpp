// Writes of a shared buffer by reference: the bytes in their place among
// copied writes, one buffer on many streams and connections, its release
// once acknowledged, reset or closed, and waiting on a full send window.
#include <gtest/gtest.h>

#include <map>

#include "quic/tests/harness.h"

namespace tovra::quic {
namespace {

using namespace testing;
using namespace asio::experimental::awaitable_operators;
using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

Buffer shared_pattern(std::size_t n, std::uint8_t seed) {
  return std::make_shared<const std::vector<std::uint8_t>>(pattern(n, seed));
}

// Returns once the test holds the only reference to `b` (the watchdog ends
// a test where that never happens).
asio::awaitable<void> until_released(const Buffer& b) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (b.use_count() > 1) {
    timer.expires_after(5ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

asio::awaitable<Status> write_shared(Stream& s, const Buffer& b) {
  auto writing = s.write_shared(b);
  co_return co_await std::move(writing);
}

// A client whose streams take at most 64 KiB unread, so bytes beyond that
// stay unacknowledged in the sender's buffer while nothing is read.
ClientConfig small_stream_window(const Loopback& net) {
  ClientConfig config = net.client_config();
  config.transport.stream_window = 64 << 10;
  return config;
}

TEST(SharedWrites, KeepTheirPlaceAmongCopiedWrites) {
  struct Step {
    bool shared;
    std::size_t size;
    std::uint8_t seed;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      // Small copied writes share a tail chunk; a shared one must not be
      // appended to, and the same buffer may come twice.
      {"small", {{false, 3, 1}, {true, 10, 2}, {false, 5, 3}, {true, 10, 2}, {false, 7, 4}}},
      {"large", {{false, 5000, 5}, {true, 300 << 10, 6}, {false, 1, 7}, {true, 20 << 10, 8}, {false, 70 << 10, 9}}},
      {"shared only", {{true, 1, 10}, {true, 12800, 11}}},
  };
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      std::map<std::uint8_t, Buffer> buffers;
      std::vector<std::uint8_t> expected;
      auto out = co_await c.open_uni();
      EXPECT_TRUE(out.ok());
      if (!out) co_return;
      for (const Step& step : k.steps) {
        auto bytes = pattern(step.size, step.seed);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
        Status st;
        if (step.shared) {
          auto& b = buffers[step.seed];
          if (!b) b = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
          st = co_await write_shared(*out, b);
        } else {
          st = co_await out->write(bytes);
        }
        EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.message());
      }
      co_await out->finish();
      auto in = co_await s.accept_uni();
      EXPECT_TRUE(in.ok());
      if (!in) co_return;
      auto got = co_await in->read_to_end(1 << 20);
      EXPECT_TRUE(got.ok());
      if (got.ok()) { EXPECT_TRUE(*got == expected); }
      auto delivered = co_await out->wait_delivered();
      EXPECT_TRUE(delivered.ok());
      for (const auto& [seed, b] : buffers) EXPECT_EQ(b.use_count(), 1) << "buffer " << int(seed);
    }
  });
}

TEST(SharedWrites, OneBufferOnManyStreamsOfSeveralConnections) {
  constexpr int kStreams = 4;
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c1, s1] = co_await net.pair();
    auto [c2, s2] = co_await net.pair();
    const Buffer frame = shared_pattern(12800, 42);
    std::vector<Stream> sent;
    for (Connection* server_side : {&s1, &s2}) {
      for (int i = 0; i < kStreams; ++i) {
        auto out = co_await server_side->open_uni();
        EXPECT_TRUE(out.ok());
        if (!out) co_return;
        auto st = co_await write_shared(*out, frame);
        EXPECT_TRUE(st.ok());
        co_await out->finish();
        sent.push_back(std::move(*out));
      }
    }
    for (Connection* client_side : {&c1, &c2}) {
      for (int i = 0; i < kStreams; ++i) {
        auto in = co_await client_side->accept_uni();
        EXPECT_TRUE(in.ok());
        if (!in) co_return;
        auto got = co_await in->read_to_end(1 << 20);
        EXPECT_TRUE(got.ok() && *got == *frame);
      }
    }
    for (Stream& out : sent) {
      auto delivered = co_await out.wait_delivered();
      EXPECT_TRUE(delivered.ok());
    }
    // Handles of the streams remain; the acknowledged bytes did not.
    EXPECT_EQ(frame.use_count(), 1);
  });
}

TEST(SharedWrites, ReleasedWhenTheStreamIsResetOrTheConnectionCloses) {
  for (bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "connection closed");
    Loopback net;
    net.run([&]() -> asio::awaitable<void> {
      auto [c, s] = co_await net.pair(small_stream_window(net));
      const Buffer frame = shared_pattern(256 << 10, 7);
      auto out = co_await s.open_uni();
      EXPECT_TRUE(out.ok());
      if (!out) co_return;
      auto st = co_await write_shared(*out, frame);
      EXPECT_TRUE(st.ok());
      auto in = co_await c.accept_uni();
      EXPECT_TRUE(in.ok());
      // Unread, the client holds back credit: most of the buffer cannot
      // have been acknowledged.
      EXPECT_GT(frame.use_count(), 1);
      if (reset) {
        out->reset(0);
      } else {
        s.close(0, "");
      }
      co_await until_released(frame);
      // Both handles of the server's stream are still held here.
      EXPECT_TRUE(*out);
    });
  }
}

TEST(SharedWrites, WriteBeyondTheSendWindowWaitsForAcknowledgements) {
  TransportConfig server = server_transport();
  server.send_window = 128 << 10;
  Loopback net(server);
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair(small_stream_window(net));
    const Buffer frame = shared_pattern(1 << 20, 9);
    auto out = co_await s.open_uni();
    EXPECT_TRUE(out.ok());
    if (!out) co_return;
    bool written = false;
    auto writer = [&]() -> asio::awaitable<Status> {
      auto st = co_await write_shared(*out, frame);
      written = true;
      if (!st) co_return st;
      co_await out->finish();
      co_return co_await out->wait_delivered();
    };
    auto reader = [&]() -> asio::awaitable<Result<std::vector<std::uint8_t>>> {
      auto in = co_await c.accept_uni();
      if (!in) co_return in.error();
      // Nothing read yet: at most the client's 64 KiB are acknowledged, and
      // the 128 KiB window cannot hold the rest.
      co_await pause(100ms);
      EXPECT_FALSE(written);
      co_return co_await in->read_to_end(2 << 20);
    };
    auto [delivered, got] = co_await (writer() && reader());
    EXPECT_TRUE(written);
    EXPECT_TRUE(delivered.ok()) << (delivered.ok() ? "" : delivered.message());
    EXPECT_TRUE(got.ok() && *got == *frame);
    EXPECT_EQ(frame.use_count(), 1);
  });
}

}  // namespace
}  // namespace tovra::quic
