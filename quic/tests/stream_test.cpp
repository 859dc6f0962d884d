// Streams over loopback: sizes, both kinds, stop and reset, flow control and
// stream credit.
#include <gtest/gtest.h>

#include "quic/tests/harness.h"

namespace tovra::quic {
namespace {

using namespace testing;
using namespace asio::experimental::awaitable_operators;

asio::awaitable<Status> send_all(Stream s, std::vector<std::uint8_t> data) {
  auto w = co_await s.write(data);
  if (!w) co_return w;
  auto f = co_await s.finish();
  if (!f) co_return f;
  co_return co_await s.wait_delivered();
}

TEST(Streams, CarryEverySizeIntactWithFin) {
  struct Case {
    bool bidi;
    std::size_t size;
  };
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    for (Case k : {Case{true, 0}, Case{true, 1}, Case{true, 10 << 20}, Case{false, 0}, Case{false, 1},
                   Case{false, 10 << 20}}) {
      SCOPED_TRACE(::testing::Message() << (k.bidi ? "bidi " : "uni ") << k.size);
      auto data = pattern(k.size, static_cast<std::uint8_t>(k.size));
      // (No conditional operator inside co_await: g++ 12 destroys such
      // temporaries twice.)
      Result<Stream> out = make_error("none");
      if (k.bidi) {
        out = co_await c.open_bidi();
      } else {
        out = co_await c.open_uni();
      }
      EXPECT_TRUE(out.ok());
      if (!out) co_return;
      // The receiver reads while the sender is still writing: a 10 MiB
      // upload only passes the 8 MiB stream window if the window slides.
      auto receive = [&]() -> asio::awaitable<Result<std::vector<std::uint8_t>>> {
        Result<Stream> in = make_error("none");
        if (k.bidi) {
          in = co_await s.accept_bidi();
        } else {
          in = co_await s.accept_uni();
        }
        if (!in) co_return in.error();
        co_return co_await in->read_to_end(16 << 20);
      };
      auto [sent, got] = co_await (send_all(*out, data) && receive());
      EXPECT_TRUE(sent.ok()) << (sent.ok() ? "" : sent.message());
      EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.message());
      if (got.ok()) { EXPECT_TRUE(*got == data); }
    }
  });
}

TEST(Streams, BidirectionalEchoBothWays) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    // The server opens this one, the client answers on it.
    auto out = co_await s.open_bidi();
    auto msg = pattern(5000, 3);
    co_await out->write(msg);
    co_await out->finish();
    auto in = co_await c.accept_bidi();
    auto got = co_await in->read_to_end(1 << 20);
    EXPECT_TRUE(got.ok() && *got == msg);
    auto reply = pattern(7000, 4);
    co_await in->write(reply);
    co_await in->finish();
    auto back = co_await out->read_to_end(1 << 20);
    EXPECT_TRUE(back.ok() && *back == reply);
  });
}

TEST(Streams, ReadExactAndReadToEndReportShortAndLongStreams) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    auto a = co_await c.open_uni();
    co_await a->write(pattern(3));
    co_await a->finish();
    auto ra = co_await s.accept_uni();
    std::uint8_t buf[4];
    auto r = co_await ra->read_exact(buf);
    EXPECT_FALSE(r.ok());
    if (!r.ok()) { EXPECT_EQ(r.message(), "stream ended early"); }

    auto b = co_await c.open_uni();
    co_await b->write(pattern(101));
    co_await b->finish();
    auto rb = co_await s.accept_uni();
    auto all = co_await rb->read_to_end(100);
    EXPECT_FALSE(all.ok());
    if (!all.ok()) { EXPECT_EQ(all.message(), "stream longer than 100 bytes"); }
  });
}

TEST(Streams, StopSendingAndResetReachThePeer) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    // Reset: the reader's next read fails with the code.
    auto a = co_await c.open_uni();
    co_await a->write(pattern(10));
    auto ra = co_await s.accept_uni();
    std::uint8_t first[10];
    auto read_first = co_await ra->read_exact(first);
    EXPECT_TRUE(read_first.ok());
    a->reset(0);
    std::uint8_t buf[16];
    auto r = co_await ra->read_some(buf);
    EXPECT_FALSE(r.ok());
    if (!r.ok()) { EXPECT_EQ(r.message(), "stream reset by peer (code 0)"); }

    // Stop sending: the writer's writes and delivery wait fail.
    auto b = co_await c.open_bidi();
    co_await b->write(pattern(10));
    auto rb = co_await s.accept_bidi();
    rb->stop_sending(0);
    co_await rb->finish();
    auto rest = co_await b->read_to_end(10);
    EXPECT_TRUE(rest.ok());
    auto delivered = co_await b->wait_delivered();
    EXPECT_FALSE(delivered.ok());
    if (!delivered.ok()) { EXPECT_EQ(delivered.message(), "stream stopped by peer (code 0)"); }
    auto w = co_await b->write(pattern(10));
    EXPECT_FALSE(w.ok());
  });
}

TEST(Streams, SeventeenthBidirectionalStreamWaitsForCredit) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    std::vector<Stream> open;
    for (int i = 0; i < 16; ++i) {
      auto st = co_await c.open_bidi();
      EXPECT_TRUE(st.ok());
      if (!st) co_return;
      co_await st->write(pattern(1));
      open.push_back(*st);
    }
    // No credit for the 17th: it is still waiting after a round trip.
    bool seventeenth_open = false;
    auto opener = [&]() -> asio::awaitable<Result<Stream>> {
      auto st = co_await c.open_bidi();
      seventeenth_open = true;
      co_return st;
    };
    auto closer = [&]() -> asio::awaitable<void> {
      auto first = co_await s.accept_bidi();
      std::uint8_t b;
      co_await first->read_exact(std::span(&b, 1));
      // Still blocked after a full exchange on another stream.
      auto probe = co_await s.accept_bidi();
      co_await probe->read_exact(std::span(&b, 1));
      EXPECT_FALSE(seventeenth_open);
      // Close the first stream both ways: its credit goes back to the client.
      co_await first->finish();
      co_await open[0].finish();
      auto rest = co_await open[0].read_to_end(10);
      EXPECT_TRUE(rest.ok());
      auto drained = co_await first->read_to_end(10);
      EXPECT_TRUE(drained.ok());
    };
    auto st = co_await (opener() && closer());
    EXPECT_TRUE(st.ok());
    EXPECT_TRUE(seventeenth_open);
    if (st.ok()) {
      co_await st->write(pattern(5));
      co_await st->finish();
      Result<Stream> in = make_error("none");
      for (int i = 2; i < 16; ++i) in = co_await s.accept_bidi();  // the rest of the first 16
      in = co_await s.accept_bidi();
      EXPECT_TRUE(in.ok());
      if (in.ok()) {
        EXPECT_EQ(in->id(), st->id());
        auto got = co_await in->read_to_end(10);
        EXPECT_TRUE(got.ok() && *got == pattern(5));
      }
    }
  });
}

TEST(Streams, ReadCanBeCancelledWithATimer) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    auto out = co_await c.open_bidi();
    co_await out->write(pattern(1));
    auto in = co_await s.accept_bidi();
    std::uint8_t b[2];
    asio::steady_timer t(co_await asio::this_coro::executor, 50ms);
    auto r = co_await (in->read_exact(b) || t.async_wait(asio::use_awaitable));
    EXPECT_EQ(r.index(), 1u);
    // The connection stays usable.
    auto again = co_await c.open_bidi();
    EXPECT_TRUE(again.ok());
  });
}

TEST(Streams, DroppingAStreamFinishesItsSendingSide) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    {
      auto out = co_await c.open_uni();
      co_await out->write(pattern(100));
    }
    auto in = co_await s.accept_uni();
    auto got = co_await in->read_to_end(1000);
    EXPECT_TRUE(got.ok() && *got == pattern(100));
  });
}


// Many more streams than the server's limit of 64, one after another: each
// one's credit must come back to the client however the server ends it.
TEST(Streams, SequentialUniStreamsBeyondTheLimitAllOpen) {
  enum class End { read_to_end, read_payload_only, drop_unread, peer_resets };
  struct Case {
    const char* name;
    End end;
    bool fin_apart;  // FIN sent after the data has been delivered
  };
  for (Case k : {Case{"read to end", End::read_to_end, false}, Case{"read payload only", End::read_payload_only, false},
                 Case{"read payload only, late FIN", End::read_payload_only, true},
                 Case{"dropped unread", End::drop_unread, false}, Case{"reset by the client", End::peer_resets, false}}) {
    SCOPED_TRACE(k.name);
    constexpr int kStreams = 300;
    Loopback net;
    net.run([&]() -> asio::awaitable<void> {
      auto [c, s] = co_await net.pair();
      int served = 0;
      auto server = [&]() -> asio::awaitable<void> {
        for (;;) {
          auto in = co_await s.accept_uni();
          if (!in) co_return;
          if (k.end == End::read_to_end) {
            auto got = co_await in->read_to_end(1000);
            EXPECT_TRUE(got.ok() && got->size() == 100);
          } else if (k.end == End::read_payload_only) {
            std::array<std::uint8_t, 100> b{};
            Status st = co_await in->read_exact(b);
            EXPECT_TRUE(st.ok());
          } else if (k.end == End::peer_resets) {
            auto got = co_await in->read_to_end(1000);
            EXPECT_FALSE(got.ok());
          }
          ++served;
        }
      };
      asio::co_spawn(co_await asio::this_coro::executor, server(), asio::detached);
      int opened = 0;
      for (int i = 0; i < kStreams; ++i) {
        asio::steady_timer t(co_await asio::this_coro::executor, 30s);
        auto r = co_await (c.open_uni() || t.async_wait(asio::use_awaitable));
        if (r.index() == 1) break;  // no credit came back
        auto& out = std::get<0>(r);
        EXPECT_TRUE(out.ok());
        if (!out) break;
        ++opened;
        co_await out->write(pattern(100, static_cast<std::uint8_t>(i)));
        // Late FIN: only once the server has read the payload and let go.
        while (k.fin_apart && served <= i) {
          asio::steady_timer pause(co_await asio::this_coro::executor, 1ms);
          co_await pause.async_wait(asio::use_awaitable);
        }
        if (k.end == End::peer_resets) {
          out->reset(7);
        } else {
          co_await out->finish();
        }
      }
      EXPECT_EQ(opened, kStreams);
      // Let the server finish the last ones before the connection goes.
      (void)co_await until([&] { return served >= opened; }, 1ms);
      EXPECT_EQ(served, opened);
      // The transport keeps no record of finished streams (ngtcp2 0.12 as
      // packaged kept every one until the connection ended).
      (void)co_await until([&] { return s.open_peer_streams() == 0; }, 1ms);
      EXPECT_EQ(s.open_peer_streams(), 0u);
    });
  }
}

// A guarded server connection takes its first bidirectional stream only;
// every other stream the peer opens is stopped at once and its bytes are
// not kept. Lifting the guard lets later streams in.
TEST(Streams, GuardedConnectionTakesOnlyItsFirstBidirectionalStream) {
  TransportConfig guarded = server_transport();
  guarded.guarded_connection_window = 64 << 10;
  Loopback net(guarded);
  net.run([&]() -> asio::awaitable<void> {
    ClientConfig small = net.client_config();
    small.transport.send_window = 1 << 20;  // this side's buffers stay small
    auto [c, s] = co_await net.pair(small);
    auto control = co_await c.open_bidi();
    EXPECT_TRUE(control.ok());
    if (!control) co_return;
    EXPECT_TRUE((co_await control->write(pattern(10))).ok());
    auto first = co_await s.accept_bidi();
    EXPECT_TRUE(first.ok());
    if (!first) co_return;

    // A second bidirectional stream and eight unidirectional ones, 8 MiB
    // each: every one is stopped long before its bytes are through.
    std::vector<Stream> extra;
    for (int i = 0; i < 9; ++i) {
      Result<Stream> o = make_error("not opened");
      if (i == 0) {
        o = co_await c.open_bidi();
      } else {
        o = co_await c.open_uni();
      }
      EXPECT_TRUE(o.ok());
      if (o) extra.push_back(std::move(*o));
    }
    const auto chunk = pattern(256 << 10);
    for (auto& x : extra) {
      for (int written = 0; written < 32; ++written)
        if (!(co_await x.write(chunk)).ok()) break;
      Status delivered = co_await x.wait_delivered();
      EXPECT_FALSE(delivered.ok());
      if (!delivered) {
        EXPECT_NE(delivered.message().find("stopped by peer"), std::string::npos) << delivered.message();
      }
    }
    // The second bidirectional stream was also reset towards the client.
    std::array<std::uint8_t, 1> one{};
    auto r = co_await extra[0].read_some(one);
    EXPECT_FALSE(r.ok());
    // Nothing of them reached the application; only the first stream is left.
    (void)co_await until([&] { return s.open_peer_streams() <= 1; }, 1ms);
    EXPECT_EQ(s.open_peer_streams(), 1u);
    std::array<std::uint8_t, 10> head{};
    EXPECT_TRUE((co_await first->read_exact(head)).ok());

    // More than the guarded window on the first stream still passes as it
    // is read (the window slides).
    const auto big = pattern(1 << 20, 3);
    asio::co_spawn(co_await asio::this_coro::executor, send_all(*control, big), asio::detached);
    std::vector<std::uint8_t> got(big.size());
    EXPECT_TRUE((co_await first->read_exact(got)).ok());
    EXPECT_TRUE(got == big);

    s.lift_guard();
    auto later = co_await c.open_uni();
    EXPECT_TRUE(later.ok());
    if (!later) co_return;
    EXPECT_TRUE((co_await send_all(*later, pattern(3 << 20, 4))).ok());
    auto in = co_await s.accept_uni();
    EXPECT_TRUE(in.ok());
    if (!in) co_return;
    auto all = co_await in->read_to_end(4 << 20);
    EXPECT_TRUE(all.ok() && *all == pattern(3 << 20, 4));
  });
}

}  // namespace
}  // namespace tovra::quic
