// Connections over loopback: datagrams, application close, the idle timeout,
// stream framing, socket binding and the client's connect step.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "quic/connect.h"
#include "quic/stream_framing.h"
#include "quic/tests/harness.h"

namespace tovra::quic {
namespace {

using namespace testing;
using namespace asio::experimental::awaitable_operators;

TEST(Datagrams, PassBothWaysAndAnOversizedOneIsASendError) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    auto up = pattern(300, 1), down = pattern(900, 2);
    // (Awaited values go into named locals, never into a gtest macro's
    // condition: g++ 12 destroys such temporaries twice.)
    auto sent_up = co_await c.send_datagram(up);
    EXPECT_TRUE(sent_up.ok());
    auto got_up = co_await s.read_datagram();
    EXPECT_TRUE(got_up.ok() && *got_up == up);
    auto sent_down = co_await s.send_datagram(down);
    EXPECT_TRUE(sent_down.ok());
    auto got_down = co_await c.read_datagram();
    EXPECT_TRUE(got_down.ok() && *got_down == down);

    std::size_t max = co_await c.max_datagram_size();
    EXPECT_GT(max, 1000u);
    auto too_big = pattern(max + 1, 3);
    auto st = co_await c.send_datagram(too_big);
    EXPECT_FALSE(st.ok());
    if (!st.ok()) { EXPECT_NE(st.message().find("datagram too large"), std::string::npos); }
    // The largest one still passes, and the connection is unharmed.
    auto largest = pattern(max, 4);
    auto sent_largest = co_await c.send_datagram(largest);
    EXPECT_TRUE(sent_largest.ok());
    auto got = co_await s.read_datagram();
    EXPECT_TRUE(got.ok() && *got == largest);
  });
}

// One shared datagram queued on several connections at once: each peer gets
// the bytes intact; empty handles and ended connections are passed over.
TEST(Datagrams, OneSharedDatagramReachesEveryTarget) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c1, s1] = co_await net.pair();
    auto [c2, s2] = co_await net.pair();
    auto [c3, s3] = co_await net.pair();
    s3.close(0, "gone");
    auto gone = co_await c3.closed();
    EXPECT_TRUE(gone.ok());
    std::vector<Connection> targets{s1, Connection{}, s3, s2};
    auto data = std::make_shared<const std::vector<std::uint8_t>>(pattern(500, 7));
    send_datagram_to(targets, data);
    auto got1 = co_await c1.read_datagram();
    EXPECT_TRUE(got1.ok() && *got1 == *data);
    auto got2 = co_await c2.read_datagram();
    EXPECT_TRUE(got2.ok() && *got2 == *data);
    // A datagram too large for the path is skipped, and the next one passes.
    std::size_t max = co_await s1.max_datagram_size();
    send_datagram_to(targets, std::make_shared<const std::vector<std::uint8_t>>(pattern(max + 1, 8)));
    auto small = std::make_shared<const std::vector<std::uint8_t>>(pattern(20, 9));
    send_datagram_to(targets, small);
    auto next = co_await c1.read_datagram();
    EXPECT_TRUE(next.ok() && *next == *small);
  });
}

TEST(Close, PeerSeesTheApplicationCodeAndReason) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    s.close(5, "too far behind");
    auto info = co_await c.closed();
    EXPECT_TRUE(info.ok());
    if (info.ok()) {
      EXPECT_EQ(info->kind, CloseInfo::Kind::application);
      EXPECT_TRUE(info->by_peer);
      EXPECT_EQ(info->code, 5u);
      EXPECT_EQ(info->reason, "too far behind");
      EXPECT_EQ(info->text(), "closed by peer: too far behind (code 5)");
    }
    EXPECT_EQ(c.close_info()->code, 5u);
    auto local = co_await s.closed();
    EXPECT_TRUE(local.ok());
    if (local.ok()) {
      EXPECT_FALSE(local->by_peer);
      EXPECT_EQ(local->code, 5u);
    }
    // Operations on the ended connection fail with its close text.
    auto st = co_await c.open_bidi();
    EXPECT_FALSE(st.ok());
    if (!st.ok()) { EXPECT_EQ(st.message(), "closed by peer: too far behind (code 5)"); }
  });
}

TEST(Close, DataDeliveredBeforeAGracefulCloseIsStillRead) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    auto out = co_await c.open_uni();
    const std::vector<std::uint8_t> first{1};
    co_await write_all(*out, first);
    auto in = co_await s.accept_uni();
    std::uint8_t one = 0;
    EXPECT_TRUE((co_await in->read_exact(std::span<std::uint8_t>(&one, 1))).ok());
    // The last request, its delivery confirmed, then the close; the reader
    // gets to it only after the close has arrived.
    const auto last = pattern(3000, 7);
    co_await write_all(*out, last);
    co_await out->finish();
    EXPECT_TRUE((co_await out->wait_delivered()).ok());
    c.close(0, "bye");
    (void)co_await s.closed();
    auto rest = co_await in->read_to_end(1 << 20);
    EXPECT_TRUE(rest.ok()) << (rest.ok() ? "" : rest.message());
    if (rest.ok()) { EXPECT_EQ(*rest, last); }
    // Past what arrived, the stream reports the ended connection.
    auto more = co_await s.accept_uni();
    EXPECT_FALSE(more.ok());
  });
}

TEST(Close, AVanishedPeerIsDetectedByTheIdleTimeout) {
  TransportConfig quick = server_transport();
  quick.idle_timeout = 300ms;
  quick.keep_alive = 100ms;
  Loopback net(quick);
  Relay relay(net.io, net.server->local_address());
  net.on_done.push_back([&] { relay.stop(); });
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair(std::nullopt, relay.address());
    // Keep-alives hold an idle but reachable connection open.
    asio::steady_timer t(co_await asio::this_coro::executor, 700ms);
    co_await t.async_wait(asio::use_awaitable);
    EXPECT_FALSE(s.close_info().has_value());
    relay.silent = true;
    auto info = co_await s.closed();
    EXPECT_TRUE(info.ok());
    if (info.ok()) { EXPECT_EQ(info->kind, CloseInfo::Kind::timed_out); }
    EXPECT_EQ(net.server->connection_count(), 0u);
  });
}

TEST(Framing, BodyLimitsAndTruncatedPrefixes) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();

    // The largest body passes, followed by an empty one and a clean end.
    auto big = pattern(MAX_FRAME_BODY, 5);
    auto out = co_await c.open_uni();
    auto f1 = frame(big);
    auto f2 = frame({});
    co_await write_all(*out, f1);
    co_await write_all(*out, f2);
    co_await out->finish();
    auto in = co_await s.accept_uni();
    auto r1 = co_await read_frame(*in);
    EXPECT_TRUE(r1.ok() && r1->has_value() && **r1 == big);
    auto r2 = co_await read_frame(*in);
    EXPECT_TRUE(r2.ok() && r2->has_value() && (*r2)->empty());
    auto r3 = co_await read_frame(*in);
    EXPECT_TRUE(r3.ok() && !r3->has_value());

    // One byte more is refused from the prefix alone: no body is ever sent.
    auto over = co_await c.open_uni();
    std::vector<std::uint8_t> prefix{0x00, 0x10, 0x00, 0x01};
    co_await write_all(*over, prefix);
    auto in_over = co_await s.accept_uni();
    auto refused = co_await read_frame(*in_over);
    EXPECT_FALSE(refused.ok());
    if (!refused.ok()) { EXPECT_EQ(refused.message(), "control frame too large (1048577 bytes)"); }

    // An end inside the length prefix is a transport failure, not a clean end.
    auto cut = co_await c.open_uni();
    std::vector<std::uint8_t> half{0x00, 0x00};
    co_await write_all(*cut, half);
    co_await cut->finish();
    auto in_cut = co_await s.accept_uni();
    auto truncated = co_await read_frame(*in_cut);
    EXPECT_FALSE(truncated.ok());
    if (!truncated.ok()) { EXPECT_EQ(truncated.message(), "stream ended early"); }
  });
}

// A FrameReader hands out the same frames as read_frame however the bytes
// arrive: many frames in one write (the ones after the first come out of
// what it already read), frames around and above its buffer's size, frames
// cut into single bytes; and the same errors and clean end.
TEST(Framing, AReaderKeepsWhatItReadPastAFrameForTheNext) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    // Sizes about the reader's buffer (1024 bytes with the 4-byte prefix),
    // far above it, and small ones after a large one.
    const std::vector<std::size_t> sizes{0, 1, 3, 1019, 1020, 1021, 1, 5000, 2, 70'000, 7, 0};
    std::vector<std::vector<std::uint8_t>> bodies;
    for (std::size_t i = 0; i < sizes.size(); ++i) bodies.push_back(pattern(sizes[i], static_cast<int>(i) + 10));

    auto out = co_await c.open_uni();
    // Three small frames in one write, then every frame whole in one more
    // write, then all of them again one byte per write.
    std::vector<std::uint8_t> small;
    for (std::size_t i = 0; i < 3; ++i) {
      auto f = frame(bodies[i]);
      small.insert(small.end(), f.begin(), f.end());
    }
    co_await write_all(*out, small);
    std::vector<std::uint8_t> all;
    for (const auto& b : bodies) {
      auto f = frame(b);
      all.insert(all.end(), f.begin(), f.end());
    }
    co_await write_all(*out, all);
    std::vector<std::uint8_t> bytewise;
    for (const auto& b : bodies) {
      if (b.size() > 2000) continue;  // the large ones are covered above
      auto f = frame(b);
      bytewise.insert(bytewise.end(), f.begin(), f.end());
    }
    for (std::uint8_t byte : bytewise) co_await write_all(*out, std::span<const std::uint8_t>(&byte, 1));
    co_await out->finish();

    auto in = co_await s.accept_uni();
    FrameReader reader;
    auto first = co_await reader.next(*in);
    EXPECT_TRUE(first.ok() && first->has_value() && **first == bodies[0]);
    EXPECT_GT(reader.buffered(), 0u);  // the next two frames came with it
    std::vector<std::vector<std::uint8_t>> expected(bodies.begin() + 1, bodies.begin() + 3);
    expected.insert(expected.end(), bodies.begin(), bodies.end());
    for (const auto& b : bodies)
      if (b.size() <= 2000) expected.push_back(b);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      auto got = co_await reader.next(*in);
      EXPECT_TRUE(got.ok() && got->has_value() && **got == expected[i]) << "frame " << i + 1;
    }
    auto end = co_await reader.next(*in);
    EXPECT_TRUE(end.ok() && !end->has_value());
    EXPECT_EQ(reader.buffered(), 0u);

    // Errors, each on a stream of its own: a length above the limit (refused
    // from the prefix), an end inside the prefix, an end inside a body that
    // the buffer would hold and one that it would not.
    struct Case {
      std::vector<std::uint8_t> bytes;
      std::string error;
    };
    const std::vector<Case> cases{
        {{0x00, 0x10, 0x00, 0x01}, "control frame too large (1048577 bytes)"},
        {{0x00, 0x00}, "stream ended early"},
        {{0x00, 0x00, 0x00, 0x10, 'a', 'b'}, "stream ended early"},
        {{0x00, 0x00, 0x10, 0x00, 'a', 'b'}, "stream ended early"},
    };
    for (const auto& k : cases) {
      auto bad = co_await c.open_uni();
      co_await write_all(*bad, k.bytes);
      if (k.error != "control frame too large (1048577 bytes)") co_await bad->finish();
      auto bad_in = co_await s.accept_uni();
      FrameReader r;
      auto got = co_await r.next(*bad_in);
      EXPECT_FALSE(got.ok());
      if (!got.ok()) { EXPECT_EQ(got.message(), k.error); }
    }
  });
}

TEST(BindSocket, AddressInUseFailsAtOnceAndRefusedOptionsFallBack) {
  asio::io_context io;
  auto first = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->fallback_reason.has_value());
  auto taken = first->endpoint->local_address();
  bool setup_called = false;
  auto second = udp::detail::bind_socket_with(io.get_executor(), taken, std::nullopt, [&](auto&) {
    setup_called = true;
    return std::error_code{};
  });
  EXPECT_FALSE(second.ok());
  EXPECT_FALSE(setup_called);

  auto plain = udp::detail::bind_socket_with(io.get_executor(), asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0),
                                             std::nullopt, [](auto&) {
                                               return std::make_error_code(std::errc::protocol_not_supported);
                                             });
  ASSERT_TRUE(plain.ok());
  EXPECT_TRUE(plain->fallback_reason.has_value());

  EXPECT_FALSE(udp::bind_socket(io.get_executor(), "not an address").ok());
  EXPECT_EQ(udp::parse_socket_address("[::1]:7766"),
            asio::ip::udp::endpoint(asio::ip::make_address("::1"), 7766));
  EXPECT_FALSE(udp::parse_socket_address("127.0.0.1:65536").has_value());
}

TEST(BindSocket, AConnectionWorksOverThePlainFallbackSocket) {
  asio::io_context io;
  auto id = test_identity();
  auto refuse = [](auto&) { return std::make_error_code(std::errc::protocol_not_supported); };
  auto any = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0);
  auto server = udp::detail::bind_socket_with(io.get_executor(), any, ServerConfig{id}, refuse);
  auto client = udp::detail::bind_socket_with(io.get_executor(), any, std::nullopt, refuse);
  ASSERT_TRUE(server.ok() && client.ok());
  bool done = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    ClientConfig config;
    config.verifier = make_pinned_verifier(id.fingerprint, 32);
    auto c = co_await client->endpoint->connect(server->endpoint->local_address(), config);
    EXPECT_TRUE(c.ok());
    auto hs = co_await c->handshake();
    EXPECT_TRUE(hs.ok());
    done = true;
    server->endpoint->close(0, "");
    client->endpoint->close(0, "");
  }, asio::detached);
  io.run_for(10s);
  EXPECT_TRUE(done);
}

TEST(Connect, ReportsMismatchAndSilence) {
  Loopback net;
  auto shared = std::make_unique<net::ClientEndpoints>(net.io.get_executor());
  auto& endpoints = *shared;
  Relay relay(net.io, net.server->local_address());
  relay.silent = true;
  net.on_done.push_back([&] {
    relay.stop();
    shared.reset();  // closes its endpoints
  });
  auto id = test_identity();
  net.run([&]() -> asio::awaitable<void> {
    auto port = net.server->local_address().port();
    auto ok = co_await net::connect(endpoints, "127.0.0.1", port, id.fingerprint);
    EXPECT_TRUE(ok.ok()) << (ok.ok() ? "" : ok.error().message);

    Fingerprint wrong = id.fingerprint;
    wrong[31] ^= 1;
    auto mismatch = co_await net::connect(endpoints, "127.0.0.1", port, wrong);
    EXPECT_FALSE(mismatch.ok());
    if (!mismatch.ok()) { EXPECT_EQ(mismatch.error().message, net::IDENTITY_MISMATCH); }

    auto fp = co_await net::fetch_fingerprint(endpoints, "127.0.0.1", port, id.fingerprint, 9);
    EXPECT_TRUE(fp.ok() && *fp == id.fingerprint);

    auto silent = co_await net::connect(endpoints, "127.0.0.1", relay.address().port(), id.fingerprint, 200ms);
    EXPECT_FALSE(silent.ok());
    if (!silent.ok()) {
      EXPECT_EQ(silent.error().message, fmt::format("the server didn't answer (is it running, and is UDP port {} open?)",
                                              relay.address().port()));
    }
  });
}

}  // namespace
}  // namespace tovra::quic
