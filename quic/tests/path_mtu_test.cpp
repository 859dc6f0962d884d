// Path MTU discovery: packets grow past 1,452 bytes where the path carries
// them (loopback), stay at most 1,452 on a 1,500-byte path, and a probe the
// path drops or the kernel refuses loses no stream byte and ends nothing.
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "quic/core.h"
#include "quic/tests/harness.h"

namespace tovra::quic::testing {
namespace {

// The UDP payload a connection's packets have now.
std::size_t packet_size(const Connection& c) { return c.packet_room()->load() + detail::PACKET_OVERHEAD; }

// A kernel in front of a device with a 1,500-byte MTU: a datagram (or a
// segment of a segmented send) larger than 1,452 bytes is refused with
// EMSGSIZE, as a socket that may not fragment refuses it.
class NarrowDevice final : public udp::QuicUdp {
 public:
  using QuicUdp::QuicUdp;
  std::atomic<int> refused{0};

  std::error_code send(std::span<const std::uint8_t> data, const asio::ip::udp::endpoint& to,
                       const std::optional<asio::ip::address>& source, std::uint8_t ecn) override {
    if (data.size() > udp::BASE_PAYLOAD) {
      ++refused;
      return {EMSGSIZE, std::system_category()};
    }
    return QuicUdp::send(data, to, source, ecn);
  }

 protected:
  int send_messages(mmsghdr* messages, unsigned count) override {
    for (unsigned i = 0; i < count; ++i) {
      if (datagram_size(messages[i].msg_hdr) <= udp::BASE_PAYLOAD) continue;
      if (i > 0) return QuicUdp::send_messages(messages, i);
      ++refused;
      errno = EMSGSIZE;
      return -1;
    }
    return QuicUdp::send_messages(messages, count);
  }

 private:
  // The size of each datagram the message makes: its segment size when
  // segmented, else its whole length.
  static std::size_t datagram_size(msghdr& m) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_SEGMENT) {
        std::uint16_t segment = 0;
        std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
        return segment;
      }
    }
    std::size_t n = 0;
    for (std::size_t i = 0; i < m.msg_iovlen; ++i) n += m.msg_iov[i].iov_len;
    return n;
  }
};

// Sends `bytes` from `from` to `to` on a new stream and back again; both
// copies must arrive whole.
asio::awaitable<void> echo(Connection& from, Connection& to, std::size_t bytes, std::uint8_t seed) {
  const auto payload = pattern(bytes, seed);
  auto out = co_await from.open_bidi();
  EXPECT_TRUE(out.ok());
  if (!out.ok()) co_return;
  auto wrote = co_await out->write(payload);
  EXPECT_TRUE(wrote.ok()) << wrote.message();
  auto in = co_await to.accept_bidi();
  EXPECT_TRUE(in.ok());
  if (!in.ok()) co_return;
  std::vector<std::uint8_t> got(payload.size());
  auto read = co_await in->read_exact(got);
  EXPECT_TRUE(read.ok()) << read.message();
  EXPECT_TRUE(got == payload) << "the bytes arrived changed";
  auto back = co_await in->write(got);
  EXPECT_TRUE(back.ok()) << back.message();
  std::vector<std::uint8_t> echoed(payload.size());
  auto read_back = co_await out->read_exact(echoed);
  EXPECT_TRUE(read_back.ok()) << read_back.message();
  EXPECT_TRUE(echoed == payload) << "the bytes sent back arrived changed";
}

// Loopback carries every size: after the handshake both sides' packets grow
// to the largest size tried, bulk data goes in them intact, and datagrams
// keep the size every path carries.
TEST(PathMtu, LoopbackPacketsGrowPastTheUsualSize) {
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto [c, s] = co_await net.pair();
    co_await echo(c, s, 1 << 20, 3);
    // The probes are acknowledged within a few round trips of the handshake.
    const bool client_grew = co_await until([&] { return packet_size(c) == udp::MAX_PAYLOAD; });
    EXPECT_TRUE(client_grew) << packet_size(c);
    const bool server_grew = co_await until([&] { return packet_size(s) == udp::MAX_PAYLOAD; });
    EXPECT_TRUE(server_grew) << packet_size(s);
    const auto before = net.server->traffic();
    co_await echo(c, s, 1 << 20, 4);
    const auto after = net.server->traffic();
    const auto packets = after.packets_out - before.packets_out;
    // A megabyte in packets of the usual size takes over 720 of them.
    EXPECT_LT(packets, 400u) << "bytes per packet " << (after.bytes_out - before.bytes_out) / std::max<std::uint64_t>(packets, 1);

    const std::size_t most = co_await c.max_datagram_size();
    EXPECT_GT(most, 1'000u);
    EXPECT_LT(most, udp::BASE_PAYLOAD);
    const auto datagram = pattern(most, 9);
    const auto sent = co_await c.send_datagram(datagram);
    EXPECT_TRUE(sent.ok()) << sent.message();
    auto got = co_await s.read_datagram();
    EXPECT_TRUE(got.ok());
    if (got.ok()) {
      EXPECT_EQ(*got, datagram);
    }
    EXPECT_FALSE(c.close_info());
    EXPECT_FALSE(s.close_info());
  });
}

// Paths that carry 1,500-byte IP packets at most: a forwarder that drops
// larger datagrams (the probes go missing on the way), and a kernel that
// refuses to send them from the server (EMSGSIZE). The packets stay at most
// 1,452 bytes on that way, the probes are given up, and no byte is lost.
TEST(PathMtu, APathOfFifteenHundredBytesKeepsTheUsualSize) {
  struct Case {
    const char* name;
    bool forwarder;  // else the server's kernel refuses
  };
  const Case cases[] = {{"a forwarder drops what is larger", true}, {"the kernel refuses what is larger", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    asio::io_context io;
    auto id = test_identity();
    NarrowDevice* device = nullptr;
    bool segmented = false;
    std::unique_ptr<Endpoint> server;
    if (k.forwarder) {
      auto b = udp::bind_socket(io.get_executor(), "127.0.0.1:0", ServerConfig{id});
      ASSERT_TRUE(b.ok());
      server = std::move(b->endpoint);
    } else {
      asio::ip::udp::socket raw(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      raw.non_blocking(true);
      ASSERT_FALSE(udp::detail::apply_quic_options(raw));
      auto socket = std::make_unique<NarrowDevice>(std::move(raw));
      device = socket.get();
      segmented = device->segments();
      auto e = Endpoint::create(io.get_executor(), std::move(socket), ServerConfig{id});
      ASSERT_TRUE(e.ok());
      server = std::move(*e);
    }
    auto client = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
    ASSERT_TRUE(client.ok());
    // 1,472 bytes of UDP payload: a 1,500-byte IPv4 packet.
    constexpr std::size_t kPath = 1'500 - 28;
    Relay relay(io, server->local_address());
    std::size_t largest = 0, dropped_up = 0, dropped_down = 0;
    auto keep = [&](std::size_t& dropped) {
      return [&, k](std::size_t n) {
        if (k.forwarder && n > kPath) {
          ++dropped;
          return false;
        }
        largest = std::max(largest, n);
        return true;
      };
    };
    relay.on_up = keep(dropped_up);
    relay.on_down = keep(dropped_down);
    run_with_watchdog(
        io,
        [&]() -> asio::awaitable<void> {
          ClientConfig config;
          config.verifier = make_pinned_verifier(id.fingerprint, 32);
          auto c = co_await client->endpoint->connect(relay.address(), config);
          EXPECT_TRUE(c.ok());
          auto s = co_await server->accept();
          EXPECT_TRUE(s.ok());
          if (!c.ok() || !s.ok()) co_return;
          const auto shaken = co_await c->handshake();
          EXPECT_TRUE(shaken.ok());
          co_await echo(*c, *s, 1 << 20, 5);
          // Each side gives the larger size up after three lost probes.
          std::function<bool()> probes_lost = [&] { return device->refused >= 3; };
          if (k.forwarder) probes_lost = [&] { return dropped_up >= 3 && dropped_down >= 3; };
          const bool given_up = co_await until(probes_lost);
          EXPECT_TRUE(given_up);
          co_await echo(*c, *s, 1 << 20, 6);
          EXPECT_LE(packet_size(*s), udp::BASE_PAYLOAD);
          EXPECT_GT(packet_size(*s), 1'200u);  // the probes that fit were taken
          if (k.forwarder) {
            EXPECT_LE(packet_size(*c), udp::BASE_PAYLOAD);
          } else {
            EXPECT_EQ(packet_size(*c), udp::MAX_PAYLOAD);  // its own way carries them
            EXPECT_EQ(device->segments(), segmented) << "a refused probe must not end segmented sends";
          }
          EXPECT_FALSE(c->close_info());
          EXPECT_FALSE(s->close_info());
        },
        60s,
        [&] {
          server->close(0, "");
          client->endpoint->close(0, "");
          relay.stop();
        });
    if (k.forwarder) {
      EXPECT_LE(largest, kPath);
    } else {
      EXPECT_EQ(dropped_up + dropped_down, 0u);
    }
  }
}

}  // namespace
}  // namespace tovra::quic::testing
