// Media over a real QUIC pair on loopback: the datagram sink and receiver,
// the stream sender at the peer's stream limit, the acceptor's 48 permits,
// and the stream reader's limits.
#include <gtest/gtest.h>

#include "engine/call/receive.h"
#include "engine/call/stream_sender.h"
#include "engine/call/tests/call_fixture.h"
#include "proto/media_packets.h"
#include "quic/tests/harness.h"
#include "quic/within.h"

namespace tovra::calltest {
namespace {

using quic::testing::Loopback;

// A (the client) sends to B (the server side). With no relay between them
// to stamp packets, A's session is the 0 its packets carry.
struct CallPair : KeyedPair {
  CallPair() : KeyedPair(0) {}
};

// Writes `bytes` to the stream, and its end when `fin`.
asio::awaitable<void> write_all(quic::Stream& s, std::span<const std::uint8_t> bytes, bool fin) {
  Status st = co_await s.write(bytes);
  EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.message());
  if (!fin) co_return;
  Status f = co_await s.finish();
  EXPECT_TRUE(f.ok());
}

std::vector<std::uint8_t> header_announcing(std::uint32_t length) {
  std::vector<std::uint8_t> h(media::kStreamHeader);
  media::write_stream_header({media::kKindCamera, true, 1, 0, 1, 0, length},
                             std::span<std::uint8_t, media::kStreamHeader>(h.data(), h.size()));
  return h;
}

TEST(Transport, DatagramSinkCountsWhatQuicAcceptedAndTheReceiverOpensIt) {
  Loopback net;
  CallPair p;
  net.run([&]() -> asio::awaitable<void> {
    auto [client, server] = co_await net.pair();
    p.a.link.connection = client;
    p.b.link.connection = server;
    call::CallReceiveTasks tasks(co_await asio::this_coro::executor, p.b.link);
    auto sink = call::send_datagram(p.a.link);
    for (std::uint8_t i = 0; i < 10; ++i) sink(0, i == 0, std::vector<std::uint8_t>(100, i));
    sink(0, 0, std::vector<std::uint8_t>(3000, 1));  // too large for a datagram: refused, not counted
    auto cond1 = [&] { return p.b.delivery->audio_count() == 10; };
    bool held1 = co_await eventually(cond1);
    EXPECT_TRUE(held1);
    EXPECT_EQ(p.a.link.traffic->datagrams_sent.load(), 10u);
    // The unaccepted one still took its sequence number.
    EXPECT_EQ(p.a.link.counters->next[0].load(), 11u);
    for (const auto& r : p.b.delivery->audio_packets)
      EXPECT_EQ(r.payload, std::vector<std::uint8_t>(100, r.payload[0]));
  });
}

TEST(Transport, FortyNinthSimultaneousStreamIsStopped) {
  Loopback net;
  CallPair p;
  net.run([&]() -> asio::awaitable<void> {
    auto [client, server] = co_await net.pair();
    p.b.link.connection = server;
    call::CallReceiveTasks tasks(co_await asio::this_coro::executor, p.b.link);
    // 48 packets that never finish hold every permit.
    std::vector<quic::Stream> held;
    auto partial = header_announcing(1000);
    partial.resize(partial.size() + 10, 0);
    for (int i = 0; i < 48; ++i) {
      auto s = co_await client.open_uni();
      EXPECT_TRUE(s.ok());
      if (!s) co_return;
      co_await write_all(*s, partial, false);
      held.push_back(std::move(*s));
    }
    // The 49th, also unfinished, can only end by being stopped (the held
    // ones are read for 5 s).
    auto s = co_await client.open_uni();
    EXPECT_TRUE(s.ok());
    if (!s) co_return;
    co_await write_all(*s, partial, false);
    auto delivered = co_await quic::within(4000ms, s->wait_delivered());
    EXPECT_TRUE(delivered.has_value()) << "the 49th stream was not stopped";
    if (delivered) {
      EXPECT_FALSE(delivered->ok());
      if (!delivered->ok()) {
        EXPECT_EQ(delivered->message(), "stream stopped by peer (code 0)");
      }
    }
    // A held one is still being read, not stopped.
    auto held_done = co_await quic::within(100ms, held.back().wait_delivered());
    EXPECT_FALSE(held_done.has_value());
    EXPECT_EQ(p.b.link.traffic->undecryptable.load(), 0u);
  });
}

TEST(Transport, SenderAtThePeersStreamLimitWaitsAndKeepsRunning) {
  quic::TransportConfig narrow = quic::server_transport();
  narrow.max_streams_uni = 4;
  Loopback net(narrow);
  CallPair p;
  net.run([&]() -> asio::awaitable<void> {
    auto [client, server] = co_await net.pair();
    p.a.link.connection = client;
    p.b.link.connection = server;
    const auto ex = co_await asio::this_coro::executor;
    auto send = call::start_video_sending(ex, p.a.link, p.clock.now(), media::kKindCamera);
    const std::vector<std::uint8_t> frame(20000, 9);
    for (int i = 0; i < 10; ++i) send.sink(frame, i == 0);
    EXPECT_EQ(p.a.link.traffic->video_packets_sent.load(), 10u);
    EXPECT_EQ(p.a.link.traffic->video_bytes_sent.load(), 10u * (22 + 20000 + 16));
    // Nobody reads yet: 4 streams are open (and may be acknowledged), the
    // rest wait for stream credit, still counted in flight.
    co_await sleep_for(300ms);
    EXPECT_GE(send.in_flight->load(), 6u);
    EXPECT_EQ(p.b.delivery->video_count(), 0u);
    {
      call::CallReceiveTasks tasks(ex, p.b.link);
      auto cond2 = [&] { return p.b.delivery->video_count() == 10; };
      bool held2 = co_await eventually(cond2);
      EXPECT_TRUE(held2);
      for (int i = 0; i < 5; ++i) send.sink(frame, false);
      auto cond3 = [&] { return p.b.delivery->video_count() == 15; };
      bool held3 = co_await eventually(cond3);
      EXPECT_TRUE(held3);
      auto cond4 = [&] { return send.in_flight->load() == 0; };
      bool held4 = co_await eventually(cond4);
      EXPECT_TRUE(held4);
    }
    std::vector<std::uint32_t> order;
    for (const auto& r : p.b.delivery->video_packets) order.push_back(r.sequence);
    std::vector<std::uint32_t> expected(15);
    for (std::uint32_t i = 0; i < 15; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_EQ(p.b.link.traffic->video_packets_received.load(), 15u);
    EXPECT_EQ(p.b.delivery->video_packets[0].payload, frame);
  });
}

TEST(Transport, StreamReaderLengthLimit) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [client, server] = co_await net.pair();
    for (std::uint32_t length : {media::kMaxStreamPayload + 1, media::kMaxStreamPayload}) {
      auto out = co_await client.open_uni();
      EXPECT_TRUE(out.ok());
      if (!out) co_return;
      auto bytes = header_announcing(length);
      // The refused one carries 1000 bytes after its header, none of them read.
      bytes.resize(bytes.size() + (length > media::kMaxStreamPayload ? 1000 : length), 0x33);
      co_await write_all(*out, bytes, true);
      auto in = co_await server.accept_uni();
      EXPECT_TRUE(in.ok());
      if (!in) co_return;
      call::Packet packet;
      Status st = co_await call::read_stream_packet(*in, packet);
      if (length > media::kMaxStreamPayload) {
        EXPECT_FALSE(st.ok());
        EXPECT_EQ(packet.size(), media::kStreamHeader);
      } else {
        EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.message());
        EXPECT_EQ(packet.size(), media::kStreamHeader + media::kMaxStreamPayload);
        EXPECT_EQ(packet.back(), 0x33);
      }
    }
  });
}

TEST(Transport, AnnouncedEightMiBCostsOneChunkUntilTheTimeLimitStopsIt) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [client, server] = co_await net.pair();
    auto out = co_await client.open_uni();
    EXPECT_TRUE(out.ok());
    if (!out) co_return;
    auto bytes = header_announcing(media::kMaxStreamPayload);
    bytes.resize(bytes.size() + 100, 1);
    co_await write_all(*out, bytes, false);
    auto in = co_await server.accept_uni();
    EXPECT_TRUE(in.ok());
    if (!in) co_return;

    // What the reader holds while it waits for the rest.
    call::Packet packet;
    auto probe = [&]() -> asio::awaitable<void> {
      co_await sleep_for(500ms);
      EXPECT_LE(packet.capacity(), media::kStreamHeader + call::kReadChunk);
    };
    using namespace asio::experimental::awaitable_operators;
    auto read = co_await (quic::within(1000ms, call::read_stream_packet(*in, packet)) && probe());
    EXPECT_FALSE(read.has_value());

    // The receive task stops such a stream at its 5 s limit.
    auto out2 = co_await client.open_uni();
    EXPECT_TRUE(out2.ok());
    if (!out2) co_return;
    co_await write_all(*out2, bytes, false);  // no end: the reader waits for more
    auto in2 = co_await server.accept_uni();
    EXPECT_TRUE(in2.ok());
    if (!in2) co_return;
    CallPair p;
    const auto start = std::chrono::steady_clock::now();
    asio::co_spawn(co_await asio::this_coro::executor,
                   call::receive_stream_packet(std::move(*in2), {}, p.b.link), asio::detached);
    auto ended = co_await quic::within(15000ms, out2->wait_delivered());
    EXPECT_TRUE(ended.has_value());
    if (ended) {
      EXPECT_FALSE(ended->ok());
      if (!ended->ok()) {
        EXPECT_EQ(ended->message(), "stream stopped by peer (code 0)");
      }
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
  });
}

}  // namespace
}  // namespace tovra::calltest
