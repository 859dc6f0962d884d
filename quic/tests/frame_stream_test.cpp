// Frames sent each on a stream of its own without waiting
// (Connection::send_frame_stream): the bytes arrive whole, each
// outcome is told exactly once, frames wait for stream credit within their
// room, and a frame is reset at its deadline or failed when the connection
// ends, its shared buffer released every time.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "quic/tests/harness.h"

namespace tovra::quic {
namespace {

using namespace testing;
using Buffer = std::shared_ptr<const std::vector<std::uint8_t>>;

// Records every outcome by tag (the server's thread tells, the test reads).
struct Outcomes final : FrameObserver {
  void frame_done(std::uint64_t tag, FrameOutcome outcome) override {
    std::lock_guard lock(mu);
    told[tag].push_back(outcome);
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    std::size_t n = 0;
    for (const auto& [tag, v] : told) n += v.size();
    return n;
  }
  std::map<std::uint64_t, std::vector<FrameOutcome>> snapshot() {
    std::lock_guard lock(mu);
    return told;
  }
  std::mutex mu;
  std::map<std::uint64_t, std::vector<FrameOutcome>> told;
};

asio::awaitable<void> until_told(Outcomes& o, std::size_t n) {
  while (o.count() < n) co_await pause(5ms);
}

Buffer frame_of(std::size_t n, std::uint8_t seed) { return std::make_shared<const std::vector<std::uint8_t>>(pattern(n, seed)); }

// A client that opens little: `streams` unidirectional streams at once, 64
// KiB unread per stream.
ClientConfig narrow_client(const Loopback& net, std::uint64_t streams) {
  ClientConfig config = net.client_config();
  config.transport.max_streams_uni = streams;
  config.transport.stream_window = 64 << 10;
  return config;
}

TEST(FrameStreams, ArriveWholeInOrderEvenBeyondTheStreamCredit) {
  // 40 frames against a credit of 8 streams: 32 wait, and go as the
  // client's reading gives credit back. Sizes include an empty frame and
  // one past a packet.
  constexpr std::uint64_t kFrames = 40;
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair(narrow_client(net, 8));
    auto told = std::make_shared<Outcomes>();
    std::vector<Buffer> frames;
    for (std::uint64_t i = 0; i < kFrames; ++i) {
      frames.push_back(frame_of(i == 3 ? 0 : 100 + 997 * i, static_cast<std::uint8_t>(i)));
      s.send_frame_stream(frames.back(), 10s, told, 1000 + i);
    }
    // Each frame is told by its size (all differ); streams are taken in
    // the order they arrive.
    std::map<std::size_t, std::size_t> by_size;
    for (std::size_t i = 0; i < frames.size(); ++i) by_size[frames[i]->size()] = i;
    std::vector<int> seen(kFrames, 0);
    for (std::uint64_t i = 0; i < kFrames; ++i) {
      auto in = co_await c.accept_uni();
      EXPECT_TRUE(in.ok());
      if (!in) co_return;
      auto got = co_await in->read_to_end(1 << 20);
      EXPECT_TRUE(got.ok());
      if (!got) co_return;
      auto at = by_size.find(got->size());
      EXPECT_TRUE(at != by_size.end()) << got->size() << " bytes";
      if (at == by_size.end()) co_return;
      EXPECT_TRUE(*got == *frames[at->second]) << "frame " << at->second;
      ++seen[at->second];
    }
    EXPECT_EQ(seen, std::vector<int>(kFrames, 1));
    co_await until_told(*told, kFrames);
    const auto outcomes = told->snapshot();
    EXPECT_EQ(outcomes.size(), kFrames);
    for (const auto& [tag, v] : outcomes) {
      EXPECT_GE(tag, 1000u);
      EXPECT_EQ(v, std::vector<FrameOutcome>{FrameOutcome::delivered}) << "tag " << tag;
    }
    for (const Buffer& f : frames) EXPECT_EQ(f.use_count(), 1);
  });
}

TEST(FrameStreams, UndeliveredFramesExpireAndThoseBeyondTheRoomFailAtOnce) {
  // The client grants 2 streams and reads nothing: 2 frames go out and
  // stall (100 KiB against a 64 KiB window), 32 wait for credit, 3 more
  // find no room. The deadline resets the 2 and ends the 32.
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair(narrow_client(net, 2));
    auto told = std::make_shared<Outcomes>();
    const Buffer frame = frame_of(100 << 10, 5);
    for (std::uint64_t i = 0; i < 37; ++i) s.send_frame_stream(frame, 300ms, told, i);
    co_await until_told(*told, 3);
    {
      const auto early = told->snapshot();
      EXPECT_EQ(early.size(), 3u);
      for (std::uint64_t i = 34; i < 37; ++i)
        EXPECT_EQ(early.count(i) ? early.at(i) : std::vector<FrameOutcome>{},
                  std::vector<FrameOutcome>{FrameOutcome::failed})
            << "frame " << i;
    }
    auto in = co_await c.accept_uni();
    EXPECT_TRUE(in.ok());
    co_await until_told(*told, 37);
    const auto outcomes = told->snapshot();
    for (std::uint64_t i = 0; i < 34; ++i)
      EXPECT_EQ(outcomes.at(i), std::vector<FrameOutcome>{FrameOutcome::expired}) << "frame " << i;
    // The client sees the reset; the buffer goes with it.
    if (in) {
      auto got = co_await in->read_to_end(1 << 20);
      EXPECT_FALSE(got.ok());
      if (!got) { EXPECT_EQ(got.message(), "stream reset by peer (code 0)"); }
    }
    while (frame.use_count() > 1) co_await pause(5ms);
    co_await pause(50ms);
    EXPECT_EQ(told->count(), 37u);  // each told once
  });
}

TEST(FrameStreams, FailWhenTheConnectionEnds) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair(narrow_client(net, 2));
    auto told = std::make_shared<Outcomes>();
    const Buffer frame = frame_of(100 << 10, 9);
    for (std::uint64_t i = 0; i < 6; ++i) s.send_frame_stream(frame, 10s, told, i);
    co_await pause(50ms);
    EXPECT_EQ(told->count(), 0u);
    s.close(0, "");
    co_await until_told(*told, 6);
    for (const auto& [tag, v] : told->snapshot())
      EXPECT_EQ(v, std::vector<FrameOutcome>{FrameOutcome::failed}) << "frame " << tag;
    EXPECT_EQ(frame.use_count(), 1);
    // After the end a frame fails at once.
    s.send_frame_stream(frame, 10s, told, 99);
    co_await until_told(*told, 7);
    EXPECT_EQ(told->snapshot().at(99), std::vector<FrameOutcome>{FrameOutcome::failed});
    (void)c;
  });
}

}  // namespace
}  // namespace tovra::quic
