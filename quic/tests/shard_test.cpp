// A server of four shards: connections from many source ports spread over
// the shards, each served whole on its own; a datagram that reaches the
// wrong shard (its sender moved to a new port) still reaches its
// connection; the admission hook's count is one for all shards; a write
// made at once on a connection's own shard thread; a runtime can go while a
// shard still holds one of its operations once the shard threads are
// stopped. With the steering program, a sender's new port changes nothing
// (no hand-off), and taking the program off falls back to the hand-off; a
// connection moved to another shard mid-transfer loses no stream byte and
// no datagram; frames sent on streams of their own from any thread, across
// a move, all arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "quic/tests/harness.h"

namespace tovra::quic {
namespace {

using namespace testing;

constexpr std::size_t kShards = 4;

std::unique_ptr<Endpoint> sharded_server(std::size_t shards = kShards, std::uint64_t send_window = 0,
                                         bool steer = true) {
  ServerConfig config{test_identity()};
  config.shards = shards;
  config.steer_by_connection_id = steer;
  if (send_window > 0) config.transport.send_window = send_window;
  asio::io_context unused;  // a sharded server runs on the shard threads
  auto s = udp::bind_socket(unused.get_executor(), "127.0.0.1:0", config);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.message());
  return s.ok() ? std::move(s->endpoint) : nullptr;
}

// Echoes every bidirectional stream of every accepted connection, on the
// connection's own executor (its shard). `live` counts the echo tasks still
// running there.
asio::awaitable<void> echo_server(std::shared_ptr<Endpoint> server, std::shared_ptr<std::atomic<int>> live) {
  for (;;) {
    auto c = co_await server->accept();
    if (!c) co_return;
    Connection conn = *c;
    ++*live;
    auto shard = conn.executor();
    asio::co_spawn(shard, [c = std::move(conn), live]() mutable -> asio::awaitable<void> {
      struct Done {
        std::shared_ptr<std::atomic<int>> n;
        ~Done() { --*n; }
      } done{live};
      // Declared after `done`, so the connection is let go before the count drops.
      Connection conn = std::move(c);
      for (;;) {
        auto s = co_await conn.accept_bidi();
        if (!s) co_return;
        Stream stream = *s;
        std::vector<std::uint8_t> buf(4096);
        for (;;) {
          auto n = co_await stream.read_some(buf);
          if (!n || *n == 0) break;
          Status w = co_await stream.write(std::span(buf.data(), *n));
          if (!w) break;
        }
        (void)co_await stream.finish();
      }
    }, asio::detached);
  }
}

// The shard threads outlive the test: it ends only once the close took
// effect on every shard and every echo task let go of its connection, so
// nothing of this test's endpoint is left running behind it.
void wait_until_shut(const Endpoint& server, const std::atomic<int>& live) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((!server.closed() || live.load() > 0) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(server.closed());
  EXPECT_EQ(live.load(), 0);
}

// Datagrams the kernel dropped so far at the sockets bound to 127.0.0.1:`port`
// (their receive queue was full: a receiving thread that a busy machine
// kept from running), from the drops column of /proc/net/udp.
std::uint64_t kernel_drops(std::uint16_t port) {
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  std::ifstream in("/proc/net/udp");
  std::string line;
  std::getline(in, line);  // the column names
  std::uint64_t drops = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string f[12];
    std::uint64_t d = 0;
    for (auto& s : f) fields >> s;
    if (fields >> d && f[1] == local) drops += d;
  }
  return drops;
}

// One round trip on a new stream; true when the bytes came back whole.
asio::awaitable<bool> echo_once(Connection& c, std::uint8_t seed) {
  auto s = co_await c.open_bidi();
  if (!s) co_return false;
  const auto msg = pattern(3000, seed);
  Status w = co_await s->write(msg);
  if (!w) co_return false;
  std::vector<std::uint8_t> back(msg.size());
  Status r = co_await s->read_exact(back);
  co_return r.ok() && back == msg;
}

TEST(Shards, ConnectionsFromManyPortsSpreadOverShardsAndAdmissionCountsThemAll) {
  std::shared_ptr<Endpoint> server = sharded_server();
  ASSERT_TRUE(server);
  // The hook admits the first 20 attempts of all shards together.
  constexpr int kAdmitted = 20, kClients = 24;
  auto asked = std::make_shared<std::atomic<int>>(0);
  server->set_admission_hook([asked](const asio::ip::address&, bool) {
    return ++*asked <= kAdmitted ? AdmissionDecision{AdmissionDecision::Kind::accept, nullptr}
                                 : AdmissionDecision{AdmissionDecision::Kind::refuse, nullptr};
  });
  asio::io_context io;
  auto live = std::make_shared<std::atomic<int>>(0);
  asio::co_spawn(io, echo_server(server, live), asio::detached);
  std::vector<std::unique_ptr<Endpoint>> clients;
  for (int i = 0; i < kClients; ++i) {
    auto c = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
    ASSERT_TRUE(c.ok());
    clients.push_back(std::move(c->endpoint));
  }
  int served = 0, refused = 0;
  std::vector<Connection> open;
  run_with_watchdog(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kClients; ++i) {
      auto c = co_await clients[static_cast<std::size_t>(i)]->connect(server->local_address(), test_client_config());
      EXPECT_TRUE(c.ok());
      if (!c) continue;
      Status hs = co_await c->handshake();
      if (!hs) {
        ++refused;
        continue;
      }
      if (co_await echo_once(*c, static_cast<std::uint8_t>(i))) ++served;
      open.push_back(*c);
    }
    const auto per_shard = server->connections_per_shard();
    EXPECT_EQ(per_shard.size(), kShards);
    std::size_t busy = 0, total = 0;
    for (auto n : per_shard) {
      busy += n > 0 ? 1 : 0;
      total += n;
    }
    EXPECT_GE(busy, 2u) << "24 source ports all landed on one shard";
    EXPECT_EQ(total, static_cast<std::size_t>(kAdmitted));
    for (auto& c : open) c.close(0, "");
    for (auto& c : clients) c->close(0, "");
    server->close(0, "");
  });
  wait_until_shut(*server, *live);
  EXPECT_EQ(served, kAdmitted);
  EXPECT_EQ(refused, kClients - kAdmitted);
  EXPECT_EQ(server->admission_stats().accepted, static_cast<std::uint64_t>(kAdmitted));
  EXPECT_EQ(server->admission_stats().refused, static_cast<std::uint64_t>(kClients - kAdmitted));
}

// Forwards between one client and the server; rebind() moves its server
// side to a new port, as a NAT that forgets a mapping does.
class RebindingRelay {
 public:
  RebindingRelay(asio::io_context& io, asio::ip::udp::endpoint server)
      : io_(io), front_(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), server_(server) {
    back_ = std::make_shared<asio::ip::udp::socket>(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::co_spawn(io, pump_front(), asio::detached);
    asio::co_spawn(io, pump_back(back_), asio::detached);
  }
  asio::ip::udp::endpoint address() const { return front_.local_endpoint(); }
  void rebind() {
    std::error_code ec;
    back_->close(ec);
    back_ = std::make_shared<asio::ip::udp::socket>(io_, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::co_spawn(io_, pump_back(back_), asio::detached);
  }
  void stop() {
    std::error_code ec;
    front_.close(ec);
    back_->close(ec);
  }

 private:
  asio::awaitable<void> pump_front() {
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      asio::ip::udp::endpoint from;
      auto [ec, n] = co_await front_.async_receive_from(asio::buffer(buf), from,
                                                         asio::experimental::as_tuple(asio::use_awaitable));
      if (!front_.is_open()) co_return;
      if (ec) continue;
      client_ = from;
      back_->send_to(asio::buffer(buf.data(), n), server_, 0, ec);
    }
  }
  asio::awaitable<void> pump_back(std::shared_ptr<asio::ip::udp::socket> back) {
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      asio::ip::udp::endpoint from;
      auto [ec, n] = co_await back->async_receive_from(asio::buffer(buf), from,
                                                        asio::experimental::as_tuple(asio::use_awaitable));
      if (!back->is_open()) co_return;
      if (ec) continue;
      front_.send_to(asio::buffer(buf.data(), n), client_, 0, ec);
    }
  }
  asio::io_context& io_;
  asio::ip::udp::socket front_;
  std::shared_ptr<asio::ip::udp::socket> back_;
  asio::ip::udp::endpoint server_, client_;
};

// A client reaching a four-shard echo server through a RebindingRelay,
// with the steering program or without it.
class ShardsBehindARebindingRelay : public ::testing::Test {
 protected:
  void start(bool steer) {
    server = sharded_server(kShards, 0, steer);
    ASSERT_TRUE(server);
    ASSERT_EQ(server->steered(), steer) << "the kernel refused the steering program";
    asio::co_spawn(io, echo_server(server, live), asio::detached);
    auto bound = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
    ASSERT_TRUE(bound.ok());
    client = std::move(bound->endpoint);
    relay.emplace(io, server->local_address());
  }

  // Runs `body` on a connection that completed its handshake and one echo,
  // then closes everything and waits for the shards to let go.
  void run(std::function<asio::awaitable<void>(Connection&)> body) {
    run_with_watchdog(io, [&]() -> asio::awaitable<void> {
      auto c = co_await client->connect(relay->address(), test_client_config());
      EXPECT_TRUE(c.ok());
      if (!c) co_return;
      EXPECT_TRUE((co_await c->handshake()).ok());
      EXPECT_TRUE(co_await echo_once(*c, 1));
      co_await body(*c);
      EXPECT_TRUE(co_await echo_once(*c, 99));
      EXPECT_FALSE(c->close_info().has_value());
      c->close(0, "");
      relay->stop();
      client->close(0, "");
      server->close(0, "");
    });
    wait_until_shut(*server, *live);
  }

  // Moves the client to a new port and echoes, `moves` times, or until a
  // shard handed a datagram to another when `until_handed_off`.
  asio::awaitable<void> rebind(Connection& c, int moves, std::uint8_t seed, bool until_handed_off) {
    for (int move = 0; move < moves && !(until_handed_off && server->strays_handed_off() > 0); ++move) {
      relay->rebind();
      EXPECT_TRUE(co_await echo_once(c, static_cast<std::uint8_t>(seed + move))) << "after move " << move;
    }
  }

  std::shared_ptr<Endpoint> server;
  asio::io_context io;
  std::shared_ptr<std::atomic<int>> live = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<Endpoint> client;
  std::optional<RebindingRelay> relay;
};

TEST_F(ShardsBehindARebindingRelay, DatagramReachingAnotherShardStillReachesItsConnection) {
  // Without the steering program, as where the kernel refuses it.
  start(false);
  if (HasFatalFailure()) return;
  run([&](Connection& c) -> asio::awaitable<void> {
    // Each new port lands on a shard by the kernel's hash; within a few
    // moves one differs from the connection's, and its datagrams are handed
    // over.
    co_await rebind(c, 32, 2, true);
    EXPECT_GT(server->strays_handed_off(), 0u);
  });
}

TEST_F(ShardsBehindARebindingRelay, SteeredDatagramsReachTheOwningShardWhateverThePortAndFallBackWhenTheProgramGoes) {
  start(true);
  if (HasFatalFailure()) return;
  run([&](Connection& c) -> asio::awaitable<void> {
    // 16 ports: by the kernel's hash most would land on other shards
    // (the fallback test above sees a hand-off within a few).
    co_await rebind(c, 16, 2, false);
    EXPECT_EQ(server->strays_handed_off(), 0u);

    // The program goes: datagrams spread by hash again, and the shard that
    // gets them hands them to the owner.
    server->stop_steering();
    EXPECT_FALSE(server->steered());
    co_await rebind(c, 32, 40, true);
    EXPECT_GT(server->strays_handed_off(), 0u);
  });
}

// The server's half of the move test: echoes the first connection's
// datagrams and its streams, on the connection's executor as it is when each
// task starts, and hands the connection to the test.
asio::awaitable<void> echo_everything(std::shared_ptr<Endpoint> server, std::shared_ptr<std::atomic<int>> live,
                                      std::shared_ptr<std::optional<Connection>> accepted) {
  auto c = co_await server->accept();
  if (!c) co_return;
  *accepted = *c;
  Connection conn = *c;
  live->fetch_add(2);
  asio::co_spawn(conn.executor(), [conn, live]() mutable -> asio::awaitable<void> {
    for (;;) {
      auto d = co_await conn.read_datagram();
      if (!d) break;
      if (Status st = co_await conn.send_datagram(*d); !st) break;
    }
    conn = Connection();
    --*live;
  }, asio::detached);
  asio::co_spawn(conn.executor(), [conn, live]() mutable -> asio::awaitable<void> {
    for (;;) {
      auto s = co_await conn.accept_bidi();
      if (!s) break;
      Stream stream = *s;
      std::vector<std::uint8_t> buf(16384);
      for (;;) {
        auto n = co_await stream.read_some(buf);
        if (!n || *n == 0) break;
        if (Status w = co_await stream.write(std::span(buf.data(), *n)); !w) break;
      }
      (void)co_await stream.finish();
    }
    conn = Connection();
    --*live;
  }, asio::detached);
}

TEST(Shards, ConnectionMovedToAnotherShardMidTransferLosesNoByteAndNoDatagram) {
  std::shared_ptr<Endpoint> server = sharded_server();
  ASSERT_TRUE(server);
  asio::io_context io;
  auto live = std::make_shared<std::atomic<int>>(0);
  auto accepted = std::make_shared<std::optional<Connection>>();
  asio::co_spawn(io, echo_everything(server, live, accepted), asio::detached);
  auto bound = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(bound.ok());
  std::unique_ptr<Endpoint> client = std::move(bound->endpoint);
  run_with_watchdog(io, [&]() -> asio::awaitable<void> {
    auto c = co_await client->connect(server->local_address(), test_client_config());
    EXPECT_TRUE(c.ok());
    if (!c) co_return;
    EXPECT_TRUE((co_await c->handshake()).ok());
    EXPECT_TRUE(co_await echo_once(*c, 1));
    EXPECT_TRUE(accepted->has_value());
    if (!accepted->has_value()) co_return;
    Connection sc = **accepted;
    const std::size_t origin = sc.shard();
    const auto dropped = [&] {
      return kernel_drops(server->local_address().port()) + kernel_drops(client->local_address().port());
    };
    const std::uint64_t drops_before = dropped();

    // A stream of 4 MiB going out and coming back, and a datagram every
    // millisecond, while the connection moves twice.
    constexpr std::size_t kBytes = 4 << 20, kDatagrams = 300;
    auto s = co_await c->open_bidi();
    EXPECT_TRUE(s.ok());
    if (!s) co_return;
    Stream stream = *s;
    const auto sent = pattern(kBytes, 7);
    std::vector<std::uint8_t> back(kBytes);
    bool read_ok = false, write_ok = false;
    auto reader = [&]() -> asio::awaitable<void> { read_ok = (co_await stream.read_exact(back)).ok(); };
    auto writer = [&]() -> asio::awaitable<void> {
      for (std::size_t off = 0; off < kBytes; off += 64 << 10) {
        if (!(co_await stream.write(std::span(sent).subspan(off, 64 << 10)))) co_return;
        co_await pause(2ms);
      }
      write_ok = (co_await stream.finish()).ok();
    };
    std::set<std::uint32_t> echoed;
    auto datagram_reader = [&]() -> asio::awaitable<void> {
      while (echoed.size() < kDatagrams) {
        auto d = co_await c->read_datagram();
        if (!d || d->size() != 4) co_return;
        echoed.insert(std::uint32_t((*d)[0]) << 24 | std::uint32_t((*d)[1]) << 16 | std::uint32_t((*d)[2]) << 8 |
                      (*d)[3]);
      }
    };
    auto ex = co_await asio::this_coro::executor;
    auto read_done = asio::co_spawn(ex, reader, asio::use_awaitable);
    auto write_done = asio::co_spawn(ex, writer, asio::use_awaitable);
    auto dgram_done = asio::co_spawn(ex, datagram_reader, asio::use_awaitable);
    std::vector<std::size_t> where;
    for (std::uint32_t i = 0; i < kDatagrams; ++i) {
      std::vector<std::uint8_t> d{std::uint8_t(i >> 24), std::uint8_t(i >> 16), std::uint8_t(i >> 8), std::uint8_t(i)};
      EXPECT_TRUE((co_await c->send_datagram(d)).ok());
      if (i == 100 || i == 200) {
        const std::size_t to = (sc.shard() + 1) % kShards;
        sc.move_to_shard(to);
        where.push_back(to);
      }
      co_await pause(1ms);
    }
    co_await std::move(write_done);
    co_await std::move(read_done);
    asio::steady_timer limit(ex, 30s);
    using namespace asio::experimental::awaitable_operators;
    co_await (std::move(dgram_done) || limit.async_wait(asio::use_awaitable));
    EXPECT_TRUE(write_ok);
    EXPECT_TRUE(read_ok);
    EXPECT_TRUE(back == sent) << "the stream came back changed";
    // A datagram is never sent again, so one in a packet that the kernel
    // dropped at a full socket is gone whatever the moves did; the stream's
    // bytes came back all the same. Only a loss without such a drop is the
    // moves' fault.
    if (const std::uint64_t kernel = dropped() - drops_before; kernel > 0)
      std::printf("the kernel dropped %llu packets at full sockets; %zu of %zu datagrams came back\n",
                  static_cast<unsigned long long>(kernel), echoed.size(), static_cast<std::size_t>(kDatagrams));
    else
      EXPECT_EQ(echoed.size(), kDatagrams) << "datagrams lost in the moves" << [&] {
        std::string missing;
        for (std::uint32_t i = 0; i < kDatagrams; ++i)
          if (!echoed.count(i)) missing += " " + std::to_string(i);
        return " (missing:" + missing + "; drops " + std::to_string(dropped()) + " before " + std::to_string(drops_before) + ")";
      }();
    EXPECT_EQ(sc.shard(), where.back());
    EXPECT_NE(sc.shard(), origin);
    const auto per_shard = server->connections_per_shard();
    EXPECT_EQ(per_shard[sc.shard()], 1u);
    EXPECT_EQ(per_shard[origin], 0u);

    // The client took the new ids: its packets go straight to the new shard.
    const std::uint64_t strays = server->strays_handed_off();
    EXPECT_TRUE(co_await echo_once(*c, 3));
    EXPECT_TRUE(co_await echo_once(*c, 4));
    EXPECT_EQ(server->strays_handed_off(), strays);
    EXPECT_FALSE(c->close_info().has_value());
    c->close(0, "");
    accepted->reset();
    client->close(0, "");
    server->close(0, "");
  });
  wait_until_shut(*server, *live);
}

TEST(Shards, WriteNowQueuesOnlyOnTheConnectionsOwnThreadAndOnlyWhatFitsTheWindow) {
  constexpr std::uint64_t kWindow = 64 << 10;
  std::shared_ptr<Endpoint> server = sharded_server(kShards, kWindow);
  ASSERT_TRUE(server);
  asio::io_context io;
  auto bound = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(bound.ok());
  std::unique_ptr<Endpoint> client = std::move(bound->endpoint);
  run_with_watchdog(io, [&]() -> asio::awaitable<void> {
    auto c = co_await client->connect(server->local_address(), test_client_config());
    EXPECT_TRUE(c.ok());
    if (!c) co_return;
    auto accepted = co_await server->accept();
    EXPECT_TRUE(accepted.ok());
    if (!accepted) co_return;
    Connection sc = *accepted;
    auto cs = co_await c->open_bidi();
    EXPECT_TRUE(cs.ok());
    if (!cs) co_return;
    const std::vector<std::uint8_t> hello{1};
    EXPECT_TRUE((co_await cs->write(hello)).ok());
    auto ss = co_await sc.accept_bidi();
    EXPECT_TRUE(ss.ok());
    if (!ss) co_return;
    Stream stream = *ss;
    std::vector<std::uint8_t> first(1);
    EXPECT_TRUE((co_await stream.read_exact(first)).ok());

    const auto small = pattern(3000, 7);
    const auto too_big = pattern(kWindow + 1, 8);
    // Off the connection's shard thread nothing is queued.
    EXPECT_FALSE(stream.write_now(small));
    // On it: what fits goes at once; more than the window, nothing.
    auto on_shard = [stream, &small, &too_big]() -> asio::awaitable<std::pair<bool, bool>> {
      Stream s = stream;
      const bool fits = s.write_now(small);
      const bool over = s.write_now(too_big);
      co_return std::pair{fits, over};
    };
    auto shard_op = asio::co_spawn(sc.executor(), on_shard, asio::use_awaitable);
    const auto [fits, over] = co_await std::move(shard_op);
    EXPECT_TRUE(fits);
    EXPECT_FALSE(over);
    EXPECT_TRUE((co_await stream.finish()).ok());
    // The peer gets exactly the bytes that fitted, then the end.
    auto got = co_await cs->read_to_end(1 << 20);
    EXPECT_TRUE(got.ok());
    if (got) {
      EXPECT_EQ(*got, small);
    }
    c->close(0, "");
    client->close(0, "");
    server->close(0, "");
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server->closed() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(server->closed());
}

// Counts the outcomes of frames by tag.
struct FrameTally final : FrameObserver {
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
  std::mutex mu;
  std::map<std::uint64_t, std::vector<FrameOutcome>> told;
};

TEST(Shards, FramesSentOnTheShardElsewhereAndAcrossAMoveAreAllDelivered) {
  // Frames sent on a stream each from the connection's own shard thread
  // (taken there and then) and from the test's thread (handed over), with
  // the connection moved to another shard half-way: every frame arrives
  // whole and is told delivered once.
  constexpr std::uint64_t kFrames = 60;
  std::shared_ptr<Endpoint> server = sharded_server();
  ASSERT_TRUE(server);
  asio::io_context io;
  auto bound = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(bound.ok());
  std::unique_ptr<Endpoint> client = std::move(bound->endpoint);
  auto tally = std::make_shared<FrameTally>();
  run_with_watchdog(io, [&]() -> asio::awaitable<void> {
    auto c = co_await client->connect(server->local_address(), test_client_config());
    EXPECT_TRUE(c.ok());
    if (!c) co_return;
    EXPECT_TRUE((co_await c->handshake()).ok());
    auto accepted = co_await server->accept();
    EXPECT_TRUE(accepted.ok());
    if (!accepted) co_return;
    Connection sc = *accepted;
    std::vector<std::shared_ptr<const std::vector<std::uint8_t>>> frames;
    for (std::uint64_t i = 0; i < kFrames; ++i)
      frames.push_back(std::make_shared<const std::vector<std::uint8_t>>(pattern(2000 + 10 * i, std::uint8_t(i))));
    auto send = [&](std::uint64_t i) { sc.send_frame_stream(frames[i], 10s, tally, i); };
    auto on_shard = [&](std::uint64_t from, std::uint64_t to) {
      std::promise<void> done;
      asio::post(sc.executor(), [&] {
        for (std::uint64_t i = from; i < to; ++i) send(i);
        done.set_value();
      });
      done.get_future().wait();
    };
    const std::size_t origin = sc.shard();
    on_shard(0, 20);
    for (std::uint64_t i = 20; i < 30; ++i) send(i);
    sc.move_to_shard((origin + 1) % kShards);
    for (std::uint64_t i = 30; i < 40; ++i) send(i);  // some while it moves
    while (sc.shard() == origin) co_await pause(1ms);
    on_shard(40, kFrames);
    std::map<std::size_t, int> got;  // frames differ in size
    for (std::uint64_t i = 0; i < kFrames; ++i) {
      auto in = co_await c->accept_uni();
      EXPECT_TRUE(in.ok());
      if (!in) co_return;
      auto bytes = co_await in->read_to_end(1 << 20);
      EXPECT_TRUE(bytes.ok());
      if (!bytes) co_return;
      const std::size_t k = (bytes->size() - 2000) / 10;
      EXPECT_TRUE(k < kFrames && *bytes == *frames[k]) << bytes->size() << " bytes";
      ++got[bytes->size()];
    }
    EXPECT_EQ(got.size(), kFrames);
    while (tally->count() < kFrames) co_await pause(2ms);
    for (std::uint64_t i = 0; i < kFrames; ++i)
      EXPECT_EQ(tally->told[i], std::vector<FrameOutcome>{FrameOutcome::delivered}) << "frame " << i;
    EXPECT_NE(sc.shard(), origin);
    c->close(0, "");
    client->close(0, "");
    server->close(0, "");
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server->closed() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(server->closed());
}

// A server's end: its runtime stops while one of its tasks has just asked a
// shard for an operation (a read on a stream of a closed connection). With
// the shard threads stopped before the runtime is destroyed, the request
// goes with them instead of completing into the freed runtime later (which
// the sanitizer build reports), and a later server gets threads of its own.
TEST(Shards, StoppedShardThreadsDropWhatARuntimeAskedOfThemAndStartAgain) {
  {
    asio::io_context runtime;
    std::shared_ptr<Endpoint> server = sharded_server(2);
    ASSERT_TRUE(server);
    auto client = udp::bind_socket(runtime.get_executor(), "127.0.0.1:0");
    ASSERT_TRUE(client.ok());
    std::optional<Stream> served;
    asio::any_io_executor shard;
    run_with_watchdog(runtime, [&]() -> asio::awaitable<void> {
      auto c = co_await client->endpoint->connect(server->local_address(), test_client_config());
      if (!c || !(co_await c->handshake()).ok()) co_return;
      auto s = co_await c->open_bidi();
      const std::array<std::uint8_t, 1> one{7};
      if (!s || !(co_await s->write(one)).ok()) co_return;
      auto accepted = co_await server->accept();
      if (!accepted) co_return;
      shard = accepted->executor();
      auto stream = co_await accepted->accept_bidi();
      if (!stream) co_return;
      std::array<std::uint8_t, 1> got{};
      if (!(co_await stream->read_exact(got)).ok()) co_return;
      served = *stream;
      server->close(0, "");
      client->endpoint->close(0, "");
      while (!server->closed()) co_await pause(std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(served.has_value());

    // The shard is kept busy, so the read asked for next waits in its queue.
    std::promise<void> release;
    std::atomic<bool> busy{false};
    asio::post(shard, [&busy, wait = release.get_future()]() mutable {
      busy = true;
      wait.wait();
    });
    while (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool asked = false;
    asio::co_spawn(runtime, [&]() -> asio::awaitable<void> {
      std::array<std::uint8_t, 1> got{};
      asked = true;
      (void)co_await served->read_exact(got);
      ADD_FAILURE() << "the read completed into a stopped runtime";
    }, asio::detached);
    runtime.restart();
    runtime.poll();
    ASSERT_TRUE(asked);
    runtime.stop();
    std::thread releaser([&release] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      release.set_value();
    });
    stop_shard_threads();
    releaser.join();
    served.reset();
  }
  std::shared_ptr<Endpoint> server = sharded_server(2);
  ASSERT_TRUE(server);
  asio::io_context io;
  auto live = std::make_shared<std::atomic<int>>(0);
  asio::co_spawn(io, echo_server(server, live), asio::detached);
  auto client = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
  ASSERT_TRUE(client.ok());
  run_with_watchdog(io, [&]() -> asio::awaitable<void> {
    auto c = co_await client->endpoint->connect(server->local_address(), test_client_config());
    EXPECT_TRUE(c.ok());
    if (!c) co_return;
    EXPECT_TRUE((co_await c->handshake()).ok());
    EXPECT_TRUE(co_await echo_once(*c, 5));
    c->close(0, "");
    client->endpoint->close(0, "");
    server->close(0, "");
  });
  wait_until_shut(*server, *live);
}

}  // namespace
}  // namespace tovra::quic
