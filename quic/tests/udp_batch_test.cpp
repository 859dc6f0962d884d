// Batched UDP: datagrams read and sent in batches, segmented sends cut up by
// the kernel, and the fallback when the kernel refuses segmentation.
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "quic/tests/harness.h"

namespace tovra::quic::testing {
namespace {

asio::ip::udp::endpoint loopback_any() { return {asio::ip::make_address("127.0.0.1"), 0}; }

// A receiving socket with room for every datagram a test sends before it
// reads (the default buffer holds only about a hundred).
asio::ip::udp::socket roomy_socket(asio::io_context& io) {
  asio::ip::udp::socket s(io, loopback_any());
  s.non_blocking(true);
  s.set_option(asio::socket_base::receive_buffer_size(4 << 20));
  return s;
}

asio::ip::udp::socket quic_ready_socket(asio::io_context& io) {
  asio::ip::udp::socket s = roomy_socket(io);
  EXPECT_FALSE(udp::detail::apply_quic_options(s));
  return s;
}

// A kernel that refuses every segmented send, as one without the offload
// does (EIO), and counts what it was asked.
class RefusingKernel final : public udp::QuicUdp {
 public:
  using QuicUdp::QuicUdp;
  int refused_calls = 0;

 protected:
  int send_messages(mmsghdr* messages, unsigned count) override {
    msghdr& first = messages[0].msg_hdr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&first); c; c = CMSG_NXTHDR(&first, c)) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_SEGMENT) {
        ++refused_calls;
        errno = EIO;
        return -1;
      }
    }
    return QuicUdp::send_messages(messages, count);
  }
};

// Counts the messages (segmented or single) each send call carries.
class CountingKernel final : public udp::QuicUdp {
 public:
  using QuicUdp::QuicUdp;
  unsigned messages = 0;

 protected:
  int send_messages(mmsghdr* m, unsigned count) override {
    const int sent = QuicUdp::send_messages(m, count);
    if (sent > 0) messages += static_cast<unsigned>(sent);
    return sent;
  }
};

// Receives `count` datagrams on a plain socket (waiting at most 30 s).
std::vector<std::vector<std::uint8_t>> receive(asio::ip::udp::socket& s, std::size_t count) {
  std::vector<std::vector<std::uint8_t>> out;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::vector<std::uint8_t> buf(65536);
  while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    asio::ip::udp::endpoint from;
    const std::size_t n = s.receive_from(asio::buffer(buf), from, 0, ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    if (ec) break;
    out.emplace_back(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

// Two runs of equal-sized datagrams to one receiver (each ending with a
// shorter one), one run longer than a segmented send may be, and a few to a
// second receiver in between.
struct Plan {
  std::vector<std::vector<std::uint8_t>> to_a, to_b;
  udp::SendBatch batch;
};

Plan make_plan(const asio::ip::udp::endpoint& a, const asio::ip::udp::endpoint& b) {
  Plan p;
  auto add = [&](std::vector<std::vector<std::uint8_t>>& list, const asio::ip::udp::endpoint& to, std::size_t n) {
    list.push_back(pattern(n, static_cast<std::uint8_t>(list.size() + (&list == &p.to_b ? 100 : 1))));
    p.batch.add(list.back(), to, std::nullopt, 0);
  };
  for (int i = 0; i < 10; ++i) add(p.to_a, a, 1200);
  add(p.to_a, a, 500);
  add(p.to_b, b, 1200);
  add(p.to_b, b, 1300);
  for (std::size_t i = 0; i < udp::QuicUdp::MAX_SEGMENTS + 6; ++i) add(p.to_a, a, 1000);
  add(p.to_a, a, 17);
  add(p.to_b, b, 1);
  return p;
}

TEST(UdpBatch, ABatchArrivesDatagramByDatagramInOrder) {
  asio::io_context io;
  asio::ip::udp::socket a = roomy_socket(io), b = roomy_socket(io);
  udp::QuicUdp sender(quic_ready_socket(io));
  Plan plan = make_plan(a.local_endpoint(), b.local_endpoint());
  sender.send_batch(plan.batch);
  EXPECT_EQ(receive(a, plan.to_a.size()), plan.to_a);
  EXPECT_EQ(receive(b, plan.to_b.size()), plan.to_b);
  EXPECT_EQ(sender.segmentation_refusals(), 0u);
}

TEST(UdpBatch, ASegmentedSendCarriesOneConnectionsDatagramsOnly) {
  asio::io_context io;
  asio::ip::udp::socket a = roomy_socket(io);
  CountingKernel sender(quic_ready_socket(io));
  if (!sender.segments()) GTEST_SKIP() << "this kernel has no UDP segmentation offload";
  // One address, one size: runs of three connections' datagrams, and
  // datagrams of no connection.
  const int first = 0, second = 0;
  struct Case {
    const void* flow;
    int count;
  };
  const Case cases[] = {{&first, 4}, {&second, 3}, {&first, 2}, {nullptr, 5}};
  udp::SendBatch batch;
  std::vector<std::vector<std::uint8_t>> sent;
  for (const auto& c : cases)
    for (int i = 0; i < c.count; ++i) {
      sent.push_back(pattern(1000, static_cast<std::uint8_t>(sent.size() + 1)));
      batch.add(sent.back(), a.local_endpoint(), std::nullopt, 0, c.flow);
    }
  sender.send_batch(batch);
  EXPECT_EQ(receive(a, sent.size()), sent);
  EXPECT_EQ(sender.messages, std::size(cases)) << "one segmented send per run of one connection";
}

TEST(UdpBatch, ARefusedSegmentedSendGoesOutOneByOneAndSegmentationStops) {
  asio::io_context io;
  asio::ip::udp::socket a = roomy_socket(io), b = roomy_socket(io);
  RefusingKernel sender(quic_ready_socket(io));
  if (!sender.segments()) GTEST_SKIP() << "this kernel has no UDP segmentation offload";
  Plan plan = make_plan(a.local_endpoint(), b.local_endpoint());
  sender.send_batch(plan.batch);
  EXPECT_EQ(receive(a, plan.to_a.size()), plan.to_a);
  EXPECT_EQ(receive(b, plan.to_b.size()), plan.to_b);
  EXPECT_FALSE(sender.segments());
  EXPECT_GE(sender.segmentation_refusals(), 1u);

  // Later batches are not segmented at all.
  const int refused = sender.refused_calls;
  Plan again = make_plan(a.local_endpoint(), b.local_endpoint());
  sender.send_batch(again.batch);
  EXPECT_EQ(receive(a, again.to_a.size()), again.to_a);
  EXPECT_EQ(receive(b, again.to_b.size()), again.to_b);
  EXPECT_EQ(sender.refused_calls, refused);
}

TEST(UdpBatch, ReceiveBatchReadsEveryQueuedDatagramWithItsAddresses) {
  asio::io_context io;
  udp::QuicUdp receiver(quic_ready_socket(io));
  asio::ip::udp::socket peer(io, loopback_any());
  const auto to = receiver.handle().local_endpoint();
  std::vector<std::vector<std::uint8_t>> sent;
  for (std::size_t i = 0; i < 100; ++i) {
    sent.push_back(pattern(1 + i * 13, static_cast<std::uint8_t>(i)));
    peer.send_to(asio::buffer(sent.back()), to);
  }
  udp::RecvBatch batch(64, 2048);
  std::vector<std::vector<std::uint8_t>> got;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (got.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    auto ec = receiver.receive_batch(batch);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_LE(batch.size(), 64u);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      got.emplace_back(batch.data(i).begin(), batch.data(i).end());
      EXPECT_EQ(batch.meta(i).from, peer.local_endpoint());
      EXPECT_EQ(batch.meta(i).local, std::optional(to.address()));
    }
  }
  EXPECT_EQ(got, sent);
}

// A whole connection over a server socket whose kernel refuses segmentation:
// bulk data both ways arrives intact.
TEST(UdpBatch, AConnectionWorksWhenTheKernelRefusesSegmentation) {
  asio::io_context io;
  auto id = test_identity();
  auto socket = std::make_unique<RefusingKernel>(quic_ready_socket(io));
  RefusingKernel* kernel = socket.get();
  auto server = Endpoint::create(io.get_executor(), std::move(socket), ServerConfig{id});
  ASSERT_TRUE(server.ok());
  auto client = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(client.ok());
  const auto payload = pattern(3 << 20, 7);
  run_with_watchdog(
      io,
      [&]() -> asio::awaitable<void> {
        ClientConfig config;
        config.verifier = make_pinned_verifier(id.fingerprint, 32);
        auto c = co_await client->endpoint->connect((*server)->local_address(), config);
        EXPECT_TRUE(c.ok());
        auto s = co_await (*server)->accept();
        EXPECT_TRUE(s.ok());
        auto hs = co_await c->handshake();
        EXPECT_TRUE(hs.ok());
        auto up = co_await c->open_bidi();
        EXPECT_TRUE(up.ok());
        auto wrote = co_await up->write(payload);
        EXPECT_TRUE(wrote.ok());
        auto in = co_await s->accept_bidi();
        EXPECT_TRUE(in.ok());
        std::vector<std::uint8_t> got(payload.size());
        auto read = co_await in->read_exact(got);
        EXPECT_TRUE(read.ok());
        EXPECT_EQ(got, payload);
        // The server sends the bytes back: its packets are the ones the
        // kernel refuses to segment.
        auto back = co_await in->write(got);
        EXPECT_TRUE(back.ok());
        std::vector<std::uint8_t> echoed(payload.size());
        auto read_back = co_await up->read_exact(echoed);
        EXPECT_TRUE(read_back.ok());
        EXPECT_EQ(echoed, payload);
      },
      60s,
      [&] {
        (*server)->close(0, "");
        client->endpoint->close(0, "");
      });
  EXPECT_FALSE(kernel->segments());
  EXPECT_GE(kernel->segmentation_refusals(), 1u);
}

// A batch counts the connections it serves by their runs, so the endpoint
// can let a fan-out leave a few dozen connections at a time without ever
// cutting one connection's run.
TEST(UdpBatch, FlowsCountRunsOfOneConnectionAndLoneDatagrams) {
  const int a = 0, b = 0;
  struct Case {
    std::vector<const void*> flows;
    std::size_t want;
  };
  const Case cases[] = {
      {{}, 0},
      {{&a, &a, &a}, 1},
      {{&a, &b, &a}, 3},
      {{nullptr, nullptr}, 2},
      {{&a, nullptr, &a, &a, &b}, 4},
  };
  const auto to = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 9);
  const std::vector<std::uint8_t> bytes(100, 7);
  for (const auto& c : cases) {
    udp::SendBatch batch;
    for (const void* f : c.flows) batch.add(bytes, to, std::nullopt, 0, f);
    EXPECT_EQ(batch.flows(), c.want) << c.flows.size() << " datagrams";
    batch.clear();
    EXPECT_EQ(batch.flows(), 0u);
  }
}

TEST(UdpBatch, DatagramsWrittenInPlaceAndCopiedInKeepTheirBytesAsTheBatchGrows) {
  // A packet is sealed into room() over several write calls, so the room
  // must stay put until the packet is taken; packets copied in and written
  // in place mix, and growing the buffer (far past its first size) keeps
  // every earlier datagram's bytes where items() says they are.
  const auto to = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 9);
  udp::SendBatch batch;
  std::vector<std::vector<std::uint8_t>> sent;
  for (std::size_t i = 0; i < 300; ++i) {
    auto bytes = pattern(i % 7 == 0 ? udp::MAX_PAYLOAD : 200 + i, static_cast<std::uint8_t>(i));
    if (i % 2 == 0) {
      batch.add(bytes, to, std::nullopt, 0);
    } else {
      auto room = batch.room(udp::MAX_PAYLOAD);
      ASSERT_GE(room.size(), udp::MAX_PAYLOAD);
      std::memcpy(room.data(), bytes.data(), bytes.size() / 2);
      auto again = batch.room(udp::MAX_PAYLOAD);  // the rest in a second call
      ASSERT_EQ(again.data(), room.data());
      std::memcpy(again.data() + bytes.size() / 2, bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
      batch.add_written(bytes.size(), to, std::nullopt, 0);
    }
    sent.push_back(std::move(bytes));
  }
  ASSERT_EQ(batch.size(), sent.size());
  std::size_t total = 0;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto d = batch.data(batch.items()[i]);
    EXPECT_TRUE(std::equal(d.begin(), d.end(), sent[i].begin(), sent[i].end())) << "datagram " << i;
    total += sent[i].size();
  }
  EXPECT_EQ(batch.bytes(), total);
  // A cleared batch starts again at the front of the room it has.
  batch.clear();
  EXPECT_EQ(batch.bytes(), 0u);
  batch.add(sent[1], to, std::nullopt, 0);
  EXPECT_EQ(batch.items()[0].offset, 0u);
  const auto d = batch.data(batch.items()[0]);
  EXPECT_TRUE(std::equal(d.begin(), d.end(), sent[1].begin(), sent[1].end()));
}

}  // namespace
}  // namespace tovra::quic::testing
