// The accept loop's admission over loopback QUIC: the total limit from
// TOVRA_MAX_CONNECTIONS, the per-address limit, and slots given back.
#include <asio/experimental/as_tuple.hpp>

#include <cstdlib>

#include "server/hub/tests/harness.h"

namespace tovra::hubtest {
namespace {

using namespace std::chrono_literals;

// Sets TOVRA_MAX_CONNECTIONS for one test.
class MaxConnections {
 public:
  explicit MaxConnections(const char* value) { ::setenv("TOVRA_MAX_CONNECTIONS", value, 1); }
  ~MaxConnections() { ::unsetenv("TOVRA_MAX_CONNECTIONS"); }
};

// Connects without expecting success; returns the handshake's outcome.
asio::awaitable<std::pair<quic::Connection, Status>> try_connect(Community& c) {
  quic::ClientConfig config;
  config.verifier = quic::make_pinned_verifier(test_identity().fingerprint, 32);
  auto conn = co_await c.client_endpoint->connect(c.endpoint->local_address(), config);
  EXPECT_TRUE(conn.ok());
  auto hs = co_await conn->handshake();
  co_return std::pair{std::move(*conn), std::move(hs)};
}

bool refused(const quic::Connection& conn) {
  auto info = conn.close_info();
  return info && info->by_peer && info->kind == quic::CloseInfo::Kind::transport && info->code == 0x2;
}

asio::awaitable<void> wait_for_connections(Community& c, std::uint64_t n) {
  (void)co_await until([&] { return c.hub->admission_counts().connections == n; });
}

TEST(AdmissionLoop, ZeroRefusesEveryAttemptBeforeAnyConnectionExists) {
  MaxConnections zero("0");
  Community c;
  c.run([&]() -> asio::awaitable<void> {
    auto [conn, hs] = co_await try_connect(c);
    EXPECT_FALSE(hs.ok());
    EXPECT_TRUE(refused(conn)) << (conn.close_info() ? conn.close_info()->text() : "open");
    EXPECT_EQ(c.endpoint->connection_count(), 0u);
    EXPECT_EQ(c.endpoint->admission_stats().accepted, 0u);
    auto counts = c.hub->admission_counts();
    EXPECT_EQ(counts.connections, 0u);
    EXPECT_TRUE(counts.per_address.empty());
  });
}

TEST(AdmissionLoop, FourthOfThreeIsRefusedAndANewOneIsAdmittedAfterOneCloses) {
  MaxConnections three("+3");
  Community c;
  c.run([&]() -> asio::awaitable<void> {
    std::vector<quic::Connection> open;
    for (int i = 0; i < 3; ++i) {
      auto [conn, hs] = co_await try_connect(c);
      EXPECT_TRUE(hs.ok()) << (hs.ok() ? "" : hs.message());
      open.push_back(std::move(conn));
    }
    auto [fourth, hs4] = co_await try_connect(c);
    EXPECT_FALSE(hs4.ok());
    EXPECT_TRUE(refused(fourth));
    EXPECT_EQ(c.hub->admission_counts().connections, 3u);

    open.front().close(0, "");
    co_await wait_for_connections(c, 2);
    EXPECT_EQ(c.hub->admission_counts().connections, 2u);
    auto [fifth, hs5] = co_await try_connect(c);
    EXPECT_TRUE(hs5.ok()) << (hs5.ok() ? "" : hs5.message());
    EXPECT_EQ(c.hub->admission_counts().connections, 3u);
  });
}

TEST(AdmissionLoop, ThirtyThirdFromOneAddressIsRefused) {
  // The connections open no control stream: they must outlast the setup of
  // all 32 on a slow machine.
  Community c([](hub::HubOptions& o) { o.timeouts.control_stream = std::chrono::seconds(60); });
  c.run([&]() -> asio::awaitable<void> {
    std::vector<quic::Connection> open;
    for (int i = 0; i < 32; ++i) {
      auto [conn, hs] = co_await try_connect(c);
      EXPECT_TRUE(hs.ok()) << i << ": " << (hs.ok() ? "" : hs.message());
      open.push_back(std::move(conn));
    }
    // Every handshake counted as finished on the server's side too (until
    // then an unvalidated one is only half-open and counts apart).
    (void)co_await until([&] { return c.hub->admission_counts().handshakes == 0; });
    auto [extra, hs] = co_await try_connect(c);
    EXPECT_FALSE(hs.ok());
    EXPECT_TRUE(refused(extra));
    EXPECT_EQ(c.hub->admission_counts().count_for(hub::IpAddress::v4({127, 0, 0, 1})), 32u);

    // Every slot comes back when the connections end.
    for (auto& conn : open) conn.close(0, "");
    co_await wait_for_connections(c, 0);
    auto counts = c.hub->admission_counts();
    EXPECT_EQ(counts.connections, 0u);
    EXPECT_EQ(counts.handshakes, 0u);
    EXPECT_TRUE(counts.per_address.empty());
  });
}

// Hub::admit step by step. Unvalidated attempts in handshake count apart
// from the address's 32: past 4 of them an unvalidated attempt is asked to
// retry, and a validated one is still admitted.
TEST(Admit, UnvalidatedHalfOpenAttemptsCountApart) {
  Community c;
  using K = hub::Admission::Kind;
  const auto a = hub::IpAddress::v4({127, 0, 0, 1});
  const auto b = hub::IpAddress::v4({127, 0, 0, 2});
  std::vector<hub::AdmissionSlot> slots;
  struct Step {
    const char* what;
    hub::IpAddress from;
    bool validated;
    K expect;
    std::uint32_t counted, half_open;  // of `from` afterwards
  };
  auto apply = [&](const Step& s) {
    SCOPED_TRACE(s.what);
    hub::Admission r = c.hub->admit(s.from, s.validated);
    EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(s.expect));
    if (r.slot) slots.push_back(std::move(*r.slot));
    auto counts = c.hub->admission_counts();
    EXPECT_EQ(counts.count_for(s.from), s.counted);
    EXPECT_EQ(counts.half_open_for(s.from), s.half_open);
  };
  for (const Step& s : {Step{"1st unvalidated", a, false, K::Accept, 0, 1}, Step{"2nd unvalidated", a, false, K::Accept, 0, 2},
                        Step{"3rd unvalidated", a, false, K::Accept, 0, 3}, Step{"4th unvalidated", a, false, K::Accept, 0, 4},
                        Step{"5th unvalidated retries", a, false, K::Retry, 0, 4},
                        Step{"validated is admitted", a, true, K::Accept, 1, 4},
                        Step{"another address is not affected", b, false, K::Accept, 0, 1}})
    apply(s);

  // A finished handshake moves its attempt from half-open to the address's
  // count, which makes room for one more unvalidated attempt.
  EXPECT_TRUE(slots[0].complete_handshake());
  auto counts = c.hub->admission_counts();
  EXPECT_EQ(counts.count_for(a), 2u);
  EXPECT_EQ(counts.half_open_for(a), 3u);
  apply(Step{"room again", a, false, K::Accept, 2, 4});
  // A half-open attempt that never finishes gives its place back.
  slots.erase(slots.begin() + 1);
  apply(Step{"after a half-open one ended", a, false, K::Accept, 2, 4});

  // 32 counted connections: the 33rd is refused, validated or not.
  while (c.hub->admission_counts().count_for(a) < 32) {
    hub::Admission r = c.hub->admit(a, true);
    ASSERT_EQ(static_cast<int>(r.kind), static_cast<int>(K::Accept));
    slots.push_back(std::move(*r.slot));
  }
  apply(Step{"33rd validated", a, true, K::Refuse, 32, 4});
  apply(Step{"33rd unvalidated", a, false, K::Refuse, 32, 4});

  // 32 handshakes open in all: unvalidated attempts retry everywhere.
  EXPECT_GE(c.hub->admission_counts().handshakes, 32u);
  apply(Step{"busy: unvalidated retries", hub::IpAddress::v4({127, 0, 0, 3}), false, K::Retry, 0, 0});
  apply(Step{"busy: validated is admitted", hub::IpAddress::v4({127, 0, 0, 3}), true, K::Accept, 1, 0});

  // Everything given back leaves nothing.
  slots.clear();
  counts = c.hub->admission_counts();
  EXPECT_EQ(counts.connections, 0u);
  EXPECT_EQ(counts.handshakes, 0u);
  EXPECT_TRUE(counts.per_address.empty());
  EXPECT_TRUE(counts.half_open.empty());

  // The total limit and its refusal are unchanged.
  MaxConnections one("1");
  apply(Step{"first of one", a, false, K::Accept, 0, 1});
  apply(Step{"second of one", b, true, K::Refuse, 0, 0});
}

// Forwards datagrams from a client to the server and drops every answer:
// attempts through it never get past their first packets.
class OneWay {
 public:
  OneWay(asio::io_context& io, asio::ip::udp::endpoint server)
      : sock_(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), server_(server) {
    asio::co_spawn(io, pump(), asio::detached);
  }
  ~OneWay() { sock_.close(); }
  asio::ip::udp::endpoint address() const { return sock_.local_endpoint(); }

 private:
  asio::awaitable<void> pump() {
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      asio::ip::udp::endpoint from;
      auto [ec, n] = co_await sock_.async_receive_from(asio::buffer(buf), from,
                                                        asio::experimental::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || !sock_.is_open()) co_return;
      if (ec || from == server_) continue;
      sock_.send_to(asio::buffer(buf.data(), n), server_, 0, ec);
    }
  }
  asio::ip::udp::socket sock_;
  asio::ip::udp::endpoint server_;
};

// 32 first packets from 127.0.0.1 that never complete (as a spoofer would
// send) don't lock the address out: a real client from it gets one Retry and
// then its connection.
TEST(AdmissionLoop, UnansweredFirstPacketsDoNotLockAnAddressOut) {
  Community c;
  OneWay spoofer(c.io, c.endpoint->local_address());
  auto other = udp::bind_socket(c.io.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(other.ok());
  c.run([&]() -> asio::awaitable<void> {
    quic::ClientConfig config;
    config.verifier = quic::make_pinned_verifier(test_identity().fingerprint, 32);
    std::vector<quic::Connection> attempts;
    for (int i = 0; i < 32; ++i) {
      auto conn = co_await other->endpoint->connect(spoofer.address(), config);
      EXPECT_TRUE(conn.ok());
      if (conn) attempts.push_back(std::move(*conn));
    }
    const auto a = hub::IpAddress::v4({127, 0, 0, 1});
    (void)co_await until([&] { return c.endpoint->admission_stats().retried >= 28; });
    EXPECT_EQ(c.hub->admission_counts().half_open_for(a), 4u);
    EXPECT_GE(c.endpoint->admission_stats().retried, 28u);

    const auto retried_before = c.endpoint->admission_stats().retried;
    auto [conn, hs] = co_await try_connect(c);
    EXPECT_TRUE(hs.ok()) << (hs.ok() ? "" : hs.message());
    EXPECT_GE(c.endpoint->admission_stats().retried, retried_before + 1);
    EXPECT_EQ(c.hub->admission_counts().count_for(a), 1u);
    for (auto& x : attempts) x.close(0, "");
    conn.close(0, "");
  });
  other->endpoint->close(0, "");
}

}  // namespace
}  // namespace tovra::hubtest
