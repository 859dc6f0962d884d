// Admission before the handshake: refusal, Retry, and hostile datagrams.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

#include "quic/tests/harness.h"

namespace tovra::quic {
namespace {

using namespace testing;

// Records what the hook was asked and answers with `answer`.
struct HookLog {
  std::vector<bool> validated;
  std::vector<asio::ip::address> remotes;
};

// One stream from `from` to `to`, its bytes read back whole on the other side.
asio::awaitable<void> expect_stream_delivered(Connection& from, Connection& to, std::vector<std::uint8_t> msg) {
  auto out = co_await from.open_bidi();
  EXPECT_TRUE(out.ok());
  if (!out) co_return;
  co_await out->write(msg);
  co_await out->finish();
  auto in = co_await to.accept_bidi();
  EXPECT_TRUE(in.ok());
  if (!in) co_return;
  auto got = co_await in->read_to_end(1000);
  EXPECT_TRUE(got.ok() && *got == msg);
}

TEST(Admission, RefusedAttemptGetsConnectionRefusedAndLeavesNoState) {
  Loopback net;
  auto log = std::make_shared<HookLog>();
  net.server->set_admission_hook([log](const asio::ip::address& remote, bool validated) {
    log->remotes.push_back(remote);
    log->validated.push_back(validated);
    return AdmissionDecision{AdmissionDecision::Kind::refuse, nullptr};
  });
  net.run([&]() -> asio::awaitable<void> {
    auto c = co_await net.client->connect(net.server->local_address(), net.client_config());
    EXPECT_TRUE(c.ok());
    if (!c) co_return;
    auto hs = co_await c->handshake();
    EXPECT_FALSE(hs.ok());
    auto info = c->close_info();
    EXPECT_TRUE(info.has_value());
    if (info) {
      EXPECT_TRUE(info->by_peer);
      EXPECT_EQ(info->kind, CloseInfo::Kind::transport);
      EXPECT_EQ(info->code, 0x2u);  // CONNECTION_REFUSED
    }
    EXPECT_EQ(net.server->connection_count(), 0u);
    auto stats = net.server->admission_stats();
    EXPECT_EQ(stats.accepted, 0u);
    EXPECT_GE(stats.refused, 1u);
    EXPECT_FALSE(log->validated.empty());
    if (!log->validated.empty()) {
      EXPECT_FALSE(log->validated.front());
      EXPECT_EQ(log->remotes.front(), asio::ip::make_address("127.0.0.1"));
    }
  });
}

TEST(Admission, RetriedAttemptCompletesAfterOneRoundTripAsValidated) {
  Loopback net;
  auto log = std::make_shared<HookLog>();
  auto released = std::make_shared<int>(0);
  net.server->set_admission_hook([log, released](const asio::ip::address&, bool validated) {
    log->validated.push_back(validated);
    if (!validated) return AdmissionDecision{AdmissionDecision::Kind::retry, nullptr};
    // The ticket's deleter counts how often it is given back.
    std::shared_ptr<void> ticket(new int(7), [released](void* p) {
      ++*released;
      delete static_cast<int*>(p);
    });
    return AdmissionDecision{AdmissionDecision::Kind::accept, std::move(ticket)};
  });
  net.run([&]() -> asio::awaitable<void> {
    {
      auto [c, s] = co_await net.pair();
      EXPECT_EQ(log->validated, (std::vector<bool>{false, true}));
      EXPECT_EQ(net.server->admission_stats().retried, 1u);
      auto ticket = s.take_admission_ticket();
      EXPECT_TRUE(ticket != nullptr);
      if (ticket) { EXPECT_EQ(*static_cast<int*>(ticket.get()), 7); }
      EXPECT_TRUE(s.take_admission_ticket() == nullptr);
      // The connection works as any other.
      auto out = co_await c.open_uni();
      auto msg = pattern(2000);
      co_await out->write(msg);
      co_await out->finish();
      auto in = co_await s.accept_uni();
      auto got = co_await in->read_to_end(4000);
      EXPECT_TRUE(got.ok() && *got == msg);
      EXPECT_EQ(*released, 0);
    }
    EXPECT_EQ(*released, 1);
  });
}

TEST(Admission, TicketOfAnUntakenConnectionIsReleasedWithIt) {
  auto released = std::make_shared<int>(0);
  {
    Loopback net;
    net.server->set_admission_hook([released](const asio::ip::address&, bool) {
      std::shared_ptr<void> ticket(new int(1), [released](void* p) {
        ++*released;
        delete static_cast<int*>(p);
      });
      return AdmissionDecision{AdmissionDecision::Kind::accept, std::move(ticket)};
    });
    net.run([&]() -> asio::awaitable<void> {
      auto c = co_await net.client->connect(net.server->local_address(), net.client_config());
      auto hs = co_await c->handshake();
      EXPECT_TRUE(hs.ok());
    });
  }
  EXPECT_EQ(*released, 1);
}

// Captures the first datagram a client sends: a real client Initial.
std::vector<std::uint8_t> capture_initial(Loopback& net) {
  asio::ip::udp::socket sink(net.io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::vector<std::uint8_t> out;
  net.run([&]() -> asio::awaitable<void> {
    auto c = co_await net.client->connect(sink.local_endpoint(), net.client_config());
    std::vector<std::uint8_t> buf(2048);
    asio::ip::udp::endpoint from;
    std::size_t n = co_await sink.async_receive_from(asio::buffer(buf), from, asio::use_awaitable);
    out.assign(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  });
  return out;
}

// Captures the first Initial of each of `count` client connections (each
// with its own destination id), as a sink that never answers receives them.
std::vector<std::vector<std::uint8_t>> capture_initials(Loopback& net, std::size_t count) {
  asio::ip::udp::socket sink(net.io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::vector<std::vector<std::uint8_t>> out;
  net.run([&]() -> asio::awaitable<void> {
    std::vector<Connection> clients;
    std::set<std::string> ids;
    std::vector<std::uint8_t> buf(2048);
    while (out.size() < count) {
      auto c = co_await net.client->connect(sink.local_endpoint(), net.client_config());
      EXPECT_TRUE(c.ok());
      if (!c) co_return;
      clients.push_back(std::move(*c));
      // Until this connection's Initial came (a resent one of an earlier
      // connection carries an id already seen).
      while (out.size() < clients.size()) {
        asio::ip::udp::endpoint from;
        std::size_t n = co_await sink.async_receive_from(asio::buffer(buf), from, asio::use_awaitable);
        if (n < 6 || n < 6u + buf[5]) continue;
        if (!ids.insert(std::string(buf.begin() + 6, buf.begin() + 6 + buf[5])).second) continue;
        out.emplace_back(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
      }
    }
  }, 90s);
  return out;
}

// The half-open limit is about handshake work: attempts in their handshake
// count, and one that ended gives its place back at once, though it lingers
// for a while to answer the peer's late packets.
TEST(Admission, HalfOpenLimitCountsAttemptsInTheirHandshakeNotClosedOnes) {
  std::vector<std::vector<std::uint8_t>> initials;
  {
    Loopback probe;
    initials = capture_initials(probe, Endpoint::MAX_HALF_OPEN);
  }
  ASSERT_EQ(initials.size(), Endpoint::MAX_HALF_OPEN);

  // The attempts that never finish must not time out while the test runs.
  TransportConfig transport = server_transport();
  transport.idle_timeout = 300s;
  Loopback net(transport);
  auto validated_asks = std::make_shared<int>(0);
  net.server->set_admission_hook([validated_asks](const asio::ip::address&, bool validated) {
    if (validated) ++*validated_asks;
    return AdmissionDecision{};
  });
  net.run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // A peer that sends first Initials and never answers: each attempt stays
    // in its handshake.
    asio::ip::udp::socket silent(ex, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::vector<Connection> attempts;
    for (auto& initial : initials) {
      silent.send_to(asio::buffer(initial), net.server->local_address());
      auto s = co_await net.server->accept();
      EXPECT_TRUE(s.ok());
      if (!s) co_return;
      attempts.push_back(std::move(*s));
    }
    EXPECT_EQ(net.server->admission_stats().accepted, Endpoint::MAX_HALF_OPEN);

    // At the limit, a new attempt must validate and is then refused.
    {
      auto c = co_await net.client->connect(net.server->local_address(), net.client_config());
      EXPECT_TRUE(c.ok());
      if (!c) co_return;
      auto hs = co_await c->handshake();
      EXPECT_FALSE(hs.ok());
      auto info = c->close_info();
      EXPECT_TRUE(info && info->code == 0x2u);  // CONNECTION_REFUSED
      auto stats = net.server->admission_stats();
      EXPECT_EQ(stats.retried, 1u);
      EXPECT_EQ(stats.refused, 1u);
      EXPECT_EQ(*validated_asks, 1);
    }

    // The server ends every attempt before its handshake completes; each
    // lingers, closed.
    for (auto& s : attempts) s.close(0, "");
    for (auto& s : attempts) {
      for (int i = 0; i < 10'000 && !s.close_info(); ++i) co_await pause(1ms);
      EXPECT_TRUE(s.close_info().has_value());
    }

    // A new attempt is admitted as the first ones were: no Retry.
    auto c = co_await net.client->connect(net.server->local_address(), net.client_config());
    EXPECT_TRUE(c.ok());
    if (!c) co_return;
    auto hc = co_await c->handshake();
    EXPECT_TRUE(hc.ok()) << hc.message();
    if (!hc) co_return;
    auto s = co_await net.server->accept();
    EXPECT_TRUE(s.ok());
    auto stats = net.server->admission_stats();
    EXPECT_EQ(stats.accepted, Endpoint::MAX_HALF_OPEN + 1);
    EXPECT_EQ(stats.retried, 1u);
    EXPECT_EQ(*validated_asks, 1);
  }, 90s);
}

TEST(Admission, HostileDatagramsLeaveBoundedStateAndAWellBehavedClientIsServed) {
  std::vector<std::uint8_t> initial;
  {
    Loopback probe;
    initial = capture_initial(probe);
  }
  ASSERT_GE(initial.size(), 1200u);

  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [c, s] = co_await net.pair();
    asio::ip::udp::socket attacker(ex, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto target = net.server->local_address();
    std::mt19937 rng(12345);
    std::vector<std::uint8_t> d;
    constexpr int TOTAL = 100'000;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int sent = 0, exchanges = 0;
    while (sent < TOTAL && std::chrono::steady_clock::now() < deadline) {
      for (int i = 0; i < 500 && sent < TOTAL; ++i, ++sent) {
        switch (rng() % 5) {
          case 0:  // random bytes of random length
            d.resize(1 + rng() % 1500);
            for (auto& b : d) b = static_cast<std::uint8_t>(rng());
            break;
          case 1:  // truncated Initial
            d.assign(initial.begin(), initial.begin() + static_cast<std::ptrdiff_t>(1 + rng() % (initial.size() - 1)));
            break;
          case 2: {  // Initial with a few flipped bytes
            d = initial;
            for (int k = 0; k < 3; ++k) d[rng() % d.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
            break;
          }
          case 3:  // oversized datagram that starts like the Initial
            d = initial;
            d.resize(4000, 0);
            break;
          default: {  // unknown version, or a short header with an unknown id
            d = initial;
            if (rng() % 2) {
              d[1] = 0x1a;
              d[2] = 0x2a;
            } else {
              d[0] = 0x40;
            }
            break;
          }
        }
        std::error_code ec;
        attacker.send_to(asio::buffer(d), target, 0, ec);
      }
      // The well-behaved client keeps being served meanwhile.
      auto msg = pattern(100, static_cast<std::uint8_t>(exchanges));
      co_await expect_stream_delivered(c, s, std::move(msg));
      ++exchanges;
      // Mutated Initials may at most fill the half-open bound.
      EXPECT_LE(net.server->connection_count(), Endpoint::MAX_HALF_OPEN + 1);
    }
    EXPECT_GT(sent, 10'000);
    EXPECT_GT(exchanges, 20);
    auto stats = net.server->admission_stats();
    EXPECT_GT(stats.dropped, 0u);
    // Attempts that got state died with their first undecryptable packet.
    EXPECT_LE(net.server->connection_count(), Endpoint::MAX_HALF_OPEN + 1);
    // The good connection survived it all.
    auto final_out = co_await c.open_uni();
    EXPECT_TRUE(final_out.ok());
  }, 90s);
}

TEST(Admission, DatagramsWithNoBytesOrOverlongIdsAreDroppedByServerAndClient) {
  // An empty datagram, and version negotiation packets (version 0, whose
  // ids the decoder does not bound) with destination ids of 21 and 255
  // bytes, reach both endpoints of a live connection: each is dropped, and
  // the connection goes on.
  auto vn = [](std::size_t dcid_len) {
    std::vector<std::uint8_t> d{0x80, 0, 0, 0, 0, static_cast<std::uint8_t>(dcid_len)};
    d.resize(d.size() + dcid_len, 0x5A);
    d.push_back(8);  // source id length
    d.resize(d.size() + 8, 0x33);
    d.insert(d.end(), {0, 0, 0, 1});  // the one version offered
    d.resize(1200, 0);
    return d;
  };
  const std::vector<std::vector<std::uint8_t>> hostile{{}, vn(21), vn(255), vn(20)};
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [c, s] = co_await net.pair();
    asio::ip::udp::socket attacker(ex, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto dropped_before = net.server->admission_stats().dropped;
    for (const auto& d : hostile) {
      std::error_code ec;
      attacker.send_to(asio::buffer(d), net.server->local_address(), 0, ec);
      attacker.send_to(asio::buffer(d), net.client->local_address(), 0, ec);
    }
    co_await pause(50ms);
    for (int round = 0; round < 2; ++round) {
      auto msg = pattern(300, static_cast<std::uint8_t>(round));
      co_await expect_stream_delivered(c, s, std::move(msg));
    }
    EXPECT_GE(net.server->admission_stats().dropped, dropped_before + hostile.size());
    EXPECT_FALSE(c.close_info().has_value());
    EXPECT_FALSE(s.close_info().has_value());
  });
}

}  // namespace
}  // namespace tovra::quic
