// A peer's unidirectional streams taken by a frame-stream sink
// (Connection::set_frame_stream_sink): each stream's frame arrives whole in
// a reused buffer, however its bytes were cut up; every stream the sink
// took is answered exactly once, frame or failure (a refused header, a
// stall past the frame time, a reset, an early end, the connection's end);
// stream credit comes back so a long flow never stalls; and a frame whose
// connection moves to another shard half-way still arrives whole.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>

#include "quic/tests/harness.h"

namespace tovra::quic {
namespace {

using namespace testing;

// Header: 0xA5, a seed byte, two spare bytes, the body's length (big-endian).
constexpr std::size_t kHeader = 8;

std::vector<std::uint8_t> frame_of(std::size_t body, std::uint8_t seed, std::uint8_t magic = 0xA5) {
  std::vector<std::uint8_t> f(kHeader);
  f[0] = magic;
  f[1] = seed;
  for (int i = 0; i < 4; ++i) f[4 + i] = static_cast<std::uint8_t>(body >> (24 - 8 * i));
  const auto b = pattern(body, seed);
  f.insert(f.end(), b.begin(), b.end());
  return f;
}

// Records what it is told (on the connection's thread; the test reads).
struct TestSink final : FrameStreamSink {
  std::size_t header_size() const override { return kHeader; }
  bool stream_opened() override {
    std::lock_guard lock(mu);
    if (refuse_next) {
      refuse_next = false;
      ++refused;
      return false;
    }
    ++taken;
    return true;
  }
  std::optional<std::size_t> header_received(std::span<const std::uint8_t> h) override {
    if (h.size() != kHeader || h[0] != 0xA5) return std::nullopt;
    return (std::size_t{h[4]} << 24) | (std::size_t{h[5]} << 16) | (std::size_t{h[6]} << 8) | h[7];
  }
  void frame_received(std::shared_ptr<std::vector<std::uint8_t>> f) override {
    std::lock_guard lock(mu);
    frames.push_back(*f);
    buffers.insert(f.get());
  }
  void stream_failed() override {
    std::lock_guard lock(mu);
    ++failed;
  }
  std::size_t answered() {
    std::lock_guard lock(mu);
    return frames.size() + failed;
  }
  std::size_t failures() {
    std::lock_guard lock(mu);
    return failed;
  }
  std::vector<std::vector<std::uint8_t>> frames_seen() {
    std::lock_guard lock(mu);
    return frames;
  }

  std::mutex mu;
  bool refuse_next = false;
  std::size_t taken = 0, refused = 0, failed = 0;
  std::vector<std::vector<std::uint8_t>> frames;
  std::set<const void*> buffers;
};

asio::awaitable<void> until_answered(TestSink& sink, std::size_t n) {
  (void)co_await until([&] { return sink.answered() >= n; });
}

// Sends `bytes` on a stream of its own in pieces of `piece` bytes, then the
// FIN; waits until the server acknowledged everything.
asio::awaitable<Status> send_frame(Connection& c, const std::vector<std::uint8_t>& bytes, std::size_t piece = 0) {
  auto s = co_await c.open_uni();
  if (!s) co_return s.error();
  if (piece == 0) piece = std::max<std::size_t>(bytes.size(), 1);
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const auto part = std::span(bytes).subspan(at, std::min(piece, bytes.size() - at));
    if (Status st = co_await s->write(part); !st) co_return st;
    if (piece < bytes.size()) co_await pause(1ms);  // separate packets
  }
  if (Status st = co_await s->finish(); !st) co_return st;
  co_return co_await s->wait_delivered();
}

TEST(FrameSink, TakesEveryFrameWholeInAReusedBufferAndGivesTheCreditBack) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    auto sink = std::make_shared<TestSink>();
    s.set_frame_stream_sink(sink, 10s);
    co_await pause(20ms);

    // Sizes from an empty body to one of many packets, one cut into
    // 3-byte writes (the header too), one with bytes after its body.
    std::vector<std::vector<std::uint8_t>> expected;
    for (std::size_t body : {0u, 1u, 1199u, 5000u, 100000u}) {
      expected.push_back(frame_of(body, static_cast<std::uint8_t>(body)));
      EXPECT_TRUE((co_await send_frame(c, expected.back())).ok());
    }
    expected.push_back(frame_of(40, 9));
    EXPECT_TRUE((co_await send_frame(c, expected.back(), 3)).ok());
    expected.push_back(frame_of(300, 10));
    auto longer = expected.back();
    longer.insert(longer.end(), 10, 0xEE);
    EXPECT_TRUE((co_await send_frame(c, longer)).ok());
    co_await until_answered(*sink, expected.size());
    EXPECT_EQ(sink->frames_seen(), expected);

    // A long flow, one frame after another: past the server's stream limit
    // many times over, with one buffer reused throughout.
    constexpr std::size_t kFlow = 300;
    for (std::size_t i = 0; i < kFlow; ++i) {
      Status st = co_await send_frame(c, frame_of(3000, static_cast<std::uint8_t>(i)));
      EXPECT_TRUE(st.ok()) << "frame " << i << ": " << (st.ok() ? "" : st.message());
      if (!st) co_return;
    }
    co_await until_answered(*sink, expected.size() + kFlow);
    (void)co_await until([&] { return s.open_peer_streams() == 0; });
    std::lock_guard lock(sink->mu);
    EXPECT_EQ(sink->frames.size(), expected.size() + kFlow);
    EXPECT_EQ(sink->failed, 0u);
    EXPECT_EQ(sink->taken, expected.size() + kFlow);
    EXPECT_LE(sink->buffers.size(), 3u) << "frames each got a buffer of their own";
    EXPECT_EQ(s.open_peer_streams(), 0u);
  });
}

TEST(FrameSink, AnswersEveryStreamItTookOnceWhateverBecomesOfIt) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    auto sink = std::make_shared<TestSink>();
    s.set_frame_stream_sink(sink, 300ms);
    co_await pause(20ms);
    const auto whole = frame_of(20000, 3);
    const auto half = std::span(whole).first(10000);

    // A header the sink refuses: failed, and the stream stopped.
    EXPECT_FALSE((co_await send_frame(c, frame_of(300000, 1, 0x00))).ok());
    co_await until_answered(*sink, 1);
    EXPECT_EQ(sink->failures(), 1u);

    // A stream the sink does not take: stopped, never answered.
    {
      std::lock_guard lock(sink->mu);
      sink->refuse_next = true;
    }
    EXPECT_FALSE((co_await send_frame(c, frame_of(300000, 2))).ok());

    // Half a frame, then nothing: failed at the frame time and stopped.
    auto stalled = co_await c.open_uni();
    EXPECT_TRUE(stalled.ok());
    EXPECT_TRUE((co_await stalled->write(half)).ok());
    co_await pause(150ms);
    EXPECT_EQ(sink->failures(), 1u) << "failed before its time";
    co_await until_answered(*sink, 2);
    EXPECT_EQ(sink->failures(), 2u);
    co_await pause(100ms);  // the stop reaches the client before its FIN leaves
    (void)co_await stalled->finish();
    EXPECT_FALSE((co_await stalled->wait_delivered()).ok());

    // Half a frame, then a reset.
    auto reset = co_await c.open_uni();
    EXPECT_TRUE((co_await reset->write(half)).ok());
    co_await pause(30ms);
    reset->reset(7);
    co_await until_answered(*sink, 3);

    // Half a frame, then the FIN.
    EXPECT_TRUE((co_await send_frame(c, std::vector<std::uint8_t>(half.begin(), half.end()))).ok());
    co_await until_answered(*sink, 4);

    // A good frame still comes through after all of that.
    EXPECT_TRUE((co_await send_frame(c, whole)).ok());
    co_await until_answered(*sink, 5);

    // Half a frame when the connection ends.
    auto cut = co_await c.open_uni();
    EXPECT_TRUE((co_await cut->write(half)).ok());
    co_await pause(30ms);
    c.close(0, "");
    co_await until_answered(*sink, 6);
    co_await pause(400ms);  // nothing is told twice, not even at the frame time
    std::lock_guard lock(sink->mu);
    EXPECT_EQ(sink->refused, 1u);
    EXPECT_EQ(sink->taken, 6u);
    EXPECT_EQ(sink->failed, 5u);
    EXPECT_EQ(sink->frames, std::vector<std::vector<std::uint8_t>>{whole});
  });
}

TEST(FrameSink, StreamsWaitingWhenItIsSetAreStoppedAndWithoutItStreamsQueueAgain) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    auto waiting = co_await c.open_uni();
    EXPECT_TRUE((co_await waiting->write(frame_of(10, 1))).ok());
    // Ended only once the server holds it: a stream whose end arrives with
    // its bytes leaves the transport's count at once, still unaccepted.
    while (s.open_peer_streams() == 0) co_await pause(2ms);
    (void)co_await waiting->finish();
    auto sink = std::make_shared<TestSink>();
    s.set_frame_stream_sink(sink, 10s);
    EXPECT_TRUE((co_await send_frame(c, frame_of(10, 2))).ok());
    co_await until_answered(*sink, 1);
    EXPECT_EQ(sink->frames_seen(), std::vector<std::vector<std::uint8_t>>{frame_of(10, 2)});

    s.set_frame_stream_sink(nullptr, 10s);
    co_await pause(20ms);
    EXPECT_TRUE((co_await send_frame(c, frame_of(10, 3))).ok());
    auto queued = co_await s.accept_uni();
    EXPECT_TRUE(queued.ok());
    if (!queued) co_return;
    auto bytes = co_await queued->read_to_end(1 << 10);
    EXPECT_TRUE(bytes.ok());
    if (bytes) {
      EXPECT_EQ(*bytes, frame_of(10, 3));
    }
    EXPECT_EQ(sink->answered(), 1u);
  });
}

TEST(FrameSink, AFrameWhoseConnectionMovesShardHalfWayArrivesWhole) {
  constexpr std::size_t kShards = 4;
  ServerConfig config{test_identity()};
  config.shards = kShards;
  config.steer_by_connection_id = true;
  asio::io_context io;
  ShardedLoopback net(io, config);
  ASSERT_TRUE(net.ok());
  auto& server = net.server;
  auto& client = net.client;
  auto sink = std::make_shared<TestSink>();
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
    const auto before = frame_of(4000, 1), across = frame_of(60000, 2), after = frame_of(4000, 3);
    EXPECT_TRUE((co_await send_frame(*c, before)).ok());

    auto s = co_await c->open_uni();
    EXPECT_TRUE(s.ok());
    if (!s) co_return;
    EXPECT_TRUE((co_await s->write(std::span(across).first(30000))).ok());
    const std::size_t origin = sc.shard();
    co_await pause(30ms);  // the first half reaches the origin shard
    sc.move_to_shard((origin + 1) % kShards);
    (void)co_await until([&] { return sc.shard() != origin; }, 1ms);
    EXPECT_NE(sc.shard(), origin);
    EXPECT_TRUE((co_await s->write(std::span(across).subspan(30000))).ok());
    (void)co_await s->finish();
    EXPECT_TRUE((co_await s->wait_delivered()).ok());
    EXPECT_TRUE((co_await send_frame(*c, after)).ok());
    co_await until_answered(*sink, 3);
    EXPECT_EQ(sink->frames_seen(), (std::vector<std::vector<std::uint8_t>>{before, across, after}));
    EXPECT_EQ(sink->failures(), 0u);
    c->close(0, "");
    client->close(0, "");
    server->close(0, "");
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server->closed() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(server->closed());
}

}  // namespace
}  // namespace tovra::quic
