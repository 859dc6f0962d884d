// The accept loop's admission over loopback QUIC: the total limit from
// TOVRA_MAX_CONNECTIONS, the per-address limit, and slots given back.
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
  for (int i = 0; i < 500 && c.hub->admission_counts().connections != n; ++i) co_await sleep_for(10ms);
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
  Community c;
  c.run([&]() -> asio::awaitable<void> {
    std::vector<quic::Connection> open;
    for (int i = 0; i < 32; ++i) {
      auto [conn, hs] = co_await try_connect(c);
      EXPECT_TRUE(hs.ok()) << i << ": " << (hs.ok() ? "" : hs.message());
      open.push_back(std::move(conn));
    }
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

}  // namespace
}  // namespace tovra::hubtest
