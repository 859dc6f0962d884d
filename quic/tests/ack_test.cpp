// Acknowledgements: how many packets of their own they take with the
// transport values of server and client (a floor under the delay, a larger
// threshold, riding on data going the same way) beside the transport's own
// rule, the floor's cap at the advertised maximum delay, a steady one-way
// flow acknowledged every second packet, a sender whose window is full
// never waiting on the delay, and loss recovery under those values.
// Packets are counted, and dropped, by a relay between client and server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "quic/tests/harness.h"

namespace tovra::quic {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

// Packets no larger than this carry no datagram or stream data of these
// tests: with a short header, an ACK frame and the AEAD tag they are well
// under it, while every data packet here is larger.
constexpr std::size_t ACK_SIZED = 100;

// The harness's relay, counting each way by size; `drop_down` may discard a
// server-to-client datagram (its size, its number among those larger than
// ACK_SIZED and among all, both from 1 since the last reset).
class CountingRelay {
 public:
  CountingRelay(asio::io_context& io, asio::ip::udp::endpoint server) : relay_(io, server) {
    relay_.on_up = [this](std::size_t n) {
      ++(n <= ACK_SIZED ? up_small : up_large);
      return true;
    };
    relay_.on_down = [this](std::size_t n) {
      const std::size_t nth = n > ACK_SIZED ? ++down_large : 0;
      ++down_all;
      if (drop_down && drop_down(n, nth, down_all)) {
        ++down_dropped;
        return false;
      }
      return true;
    };
  }
  asio::ip::udp::endpoint address() const { return relay_.address(); }
  void stop() { relay_.stop(); }
  void reset() { up_small = up_large = down_large = down_all = 0; }

  std::size_t up_small = 0, up_large = 0;  // client to server
  std::size_t down_large = 0;              // server to client, data-sized
  std::size_t down_all = 0;                // server to client
  std::size_t down_dropped = 0;
  std::function<bool(std::size_t size, std::size_t nth_large, std::size_t nth)> drop_down;

 private:
  Relay relay_;
};

TransportConfig transports_own_rule(TransportConfig t) {
  t.max_ack_delay = std::chrono::milliseconds(25);
  t.ack_delay_floor = std::chrono::microseconds(0);
  t.ack_thresh = 2;
  t.ack_thresh_bytes = 0;
  return t;
}

struct Rule {
  const char* name;
  bool own_rule;  // the transport's own: no floor, threshold 2
};

// A receiver that sends nothing: the server sends N datagrams 2 ms apart
// (each read on its own), and every packet the client sends back is an
// acknowledgement. With the project's values it takes at most one packet
// per threshold's worth or per floor's time; under the transport's own rule
// nearly one per datagram.
TEST(Acks, AnIdleReceiverAcknowledgesOncePerSeveralPackets) {
  constexpr std::size_t N = 60;
  for (Rule rule : {Rule{"the project's values", false}, Rule{"the transport's own rule", true}}) {
    SCOPED_TRACE(rule.name);
    TransportConfig server = server_transport(), client = client_transport();
    if (rule.own_rule) {
      server = transports_own_rule(server);
      client = transports_own_rule(client);
    }
    Loopback net(server);
    CountingRelay relay(net.io, net.server->local_address());
    net.on_done.push_back([&] { relay.stop(); });
    net.run([&]() -> asio::awaitable<void> {
      auto config = net.client_config();
      config.transport = client;
      auto [c, s] = co_await net.pair(config, relay.address());
      co_await pause(100ms);  // the handshake's last packets and their acknowledgements
      relay.reset();
      auto t0 = Clock::now();
      auto data = pattern(200, 5);
      for (std::size_t i = 0; i < N; ++i) {
        auto sent = co_await s.send_datagram(data);
        EXPECT_TRUE(sent.ok());
        auto got = co_await c.read_datagram();
        EXPECT_TRUE(got.ok());
        co_await pause(2ms);
      }
      co_await pause(100ms);  // past the floor: whatever is pending has left
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
      EXPECT_EQ(relay.up_large, 0u);
      std::size_t acks = relay.up_small;
      EXPECT_GE(acks, 1u);
      if (rule.own_rule) {
        EXPECT_GE(acks, N / 4) << "acknowledgements: " << acks;
      } else {
        auto floor = std::chrono::duration_cast<std::chrono::milliseconds>(client.ack_delay_floor);
        std::size_t bound = N / client.ack_thresh + static_cast<std::size_t>(elapsed / floor) + 2;
        EXPECT_LE(acks, bound) << "acknowledgements: " << acks << " in " << elapsed.count() << " ms";
      }
    });
  }
}

// Both sides sending: the client sends a datagram every 5 ms while the
// server sends two in between. With the project's values the client's
// acknowledgements ride on its own datagrams (at most the last one leaves
// alone); under the transport's own rule most leave in packets of their own.
TEST(Acks, RideOnDataGoingTheSameWay) {
  constexpr std::size_t ROUNDS = 50;
  for (Rule rule : {Rule{"the project's values", false}, Rule{"the transport's own rule", true}}) {
    SCOPED_TRACE(rule.name);
    TransportConfig server = server_transport(), client = client_transport();
    if (rule.own_rule) {
      server = transports_own_rule(server);
      client = transports_own_rule(client);
    }
    Loopback net(server);
    CountingRelay relay(net.io, net.server->local_address());
    net.on_done.push_back([&] { relay.stop(); });
    net.run([&]() -> asio::awaitable<void> {
      auto config = net.client_config();
      config.transport = client;
      auto [c, s] = co_await net.pair(config, relay.address());
      co_await pause(100ms);
      relay.reset();
      auto down = pattern(200, 6), up = pattern(200, 7);
      for (std::size_t i = 0; i < ROUNDS; ++i) {
        for (int k = 0; k < 2; ++k) {
          auto sent = co_await s.send_datagram(down);
          EXPECT_TRUE(sent.ok());
          auto got = co_await c.read_datagram();
          EXPECT_TRUE(got.ok());
          co_await pause(2ms);
        }
        auto sent = co_await c.send_datagram(up);
        EXPECT_TRUE(sent.ok());
        auto got = co_await s.read_datagram();
        EXPECT_TRUE(got.ok());
        co_await pause(1ms);
      }
      co_await pause(100ms);
      EXPECT_EQ(relay.up_large, ROUNDS);
      if (rule.own_rule) {
        EXPECT_GE(relay.up_small, ROUNDS / 2) << "acknowledgements alone: " << relay.up_small;
      } else {
        EXPECT_LE(relay.up_small, 3u) << "acknowledgements alone: " << relay.up_small;
      }
    });
  }
}

// A floor above the advertised maximum delay (50 ms) is capped at it: a
// lone packet is still acknowledged, long before the floor asked for.
TEST(Acks, TheFloorIsCappedAtTheAdvertisedMaximumDelay) {
  TransportConfig client = client_transport();
  client.ack_delay_floor = std::chrono::seconds(30);
  client.ack_thresh = 1000;
  client.ack_thresh_bytes = 0;
  Loopback net;
  CountingRelay relay(net.io, net.server->local_address());
  net.on_done.push_back([&] { relay.stop(); });
  net.run(
      [&]() -> asio::awaitable<void> {
        auto config = net.client_config();
        config.transport = client;
        auto [c, s] = co_await net.pair(config, relay.address());
        co_await pause(100ms);
        relay.reset();
        auto sent = co_await s.send_datagram(pattern(200, 8));
        EXPECT_TRUE(sent.ok());
        auto got = co_await c.read_datagram();
        EXPECT_TRUE(got.ok());
        // Far beyond 50 ms and far short of the 30 s asked for; and short of
        // the 4 s keep-alive, whose lone packet would count too.
        (void)co_await until([&] { return relay.up_small > 0; }, 10ms, 3s);
        EXPECT_GE(relay.up_small, 1u);
      },
      20s);
}

// Loss under the project's values, the bytes arriving whole each time:
// - a packet lost in the middle of a stream (the gap makes the receiver
//   acknowledge at once) and a lone packet lost at the tail (found by the
//   probe timeout) are both sent again;
// - small writes one at a time, each leaving as its own packet (the
//   fan-out's pattern, where a flush ends with the packet that took a
//   stream's last bytes): lost ones are resent with later packets or, for
//   the last one, by the probe after a timeout, and the peer reads every
//   byte in order.
// The sender's loss counts say how each loss was found: declared lost with
// a congestion event when a later packet (the FIN's, say) was acknowledged,
// a probe timeout when the whole tail was lost; with nothing dropped nothing
// is declared lost.
TEST(Acks, LostPacketsAreStillRecovered) {
  constexpr std::size_t WRITES = 40, EACH = 150;
  struct Case {
    const char* name;
    std::size_t writes;  // one after another, 2 ms apart
    std::size_t each;    // bytes
    // By its number among the server's data-sized packets and among all.
    std::function<bool(std::size_t nth_large, std::size_t nth)> drop;
    bool exactly_one;    // one packet dropped in all (else: some)
    bool found_by_ack;   // declared lost from later acknowledgements (a congestion event)
    bool found_by_probe; // a probe timeout fired
  };
  // A small write's packet is dropped once: a resent copy counts past WRITES.
  const Case cases[] = {
      {"a packet in the middle of 300 KB", 1, 300'000, [](std::size_t nth, std::size_t) { return nth == 20; }, true,
       true, false},
      {"the one packet of 900 bytes", 1, 900, [](std::size_t nth, std::size_t) { return nth == 1; }, true, true, false},
      {"every fourth small write", WRITES, EACH,
       [](std::size_t nth, std::size_t) { return nth <= WRITES && nth % 4 == 3; }, false, true, false},
      {"the last two small writes", WRITES, EACH,
       [](std::size_t nth, std::size_t) { return nth <= WRITES && nth >= WRITES - 1; }, false, true, false},
      // Its data and its FIN, whether they share a packet or not: nothing
      // after them is acknowledged, so only the probe timeout finds them.
      {"a write of 900 bytes and its FIN", 1, 900, [](std::size_t, std::size_t all) { return all <= 2; }, false, false,
       true},
      {"nothing dropped", WRITES, EACH, [](std::size_t, std::size_t) { return false; }, false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Loopback net;
    CountingRelay relay(net.io, net.server->local_address());
    net.on_done.push_back([&] { relay.stop(); });
    net.run([&]() -> asio::awaitable<void> {
      auto [c, s] = co_await net.pair(std::nullopt, relay.address());
      co_await pause(100ms);
      relay.reset();
      const LossStats before = s.loss_stats();
      relay.drop_down = [&](std::size_t, std::size_t nth, std::size_t all) { return k.drop(nth, all); };
      auto data = pattern(k.writes * k.each, 9);
      auto out = co_await s.open_uni();
      EXPECT_TRUE(out.ok());
      if (!out.ok()) co_return;
      for (std::size_t i = 0; i < k.writes; ++i) {
        auto w = co_await out->write(std::span<const std::uint8_t>(data).subspan(i * k.each, k.each));
        EXPECT_TRUE(w.ok());
        if (k.writes > 1) co_await pause(2ms);
      }
      auto f = co_await out->finish();
      EXPECT_TRUE(f.ok());
      auto in = co_await c.accept_uni();
      EXPECT_TRUE(in.ok());
      if (!in.ok()) co_return;
      std::vector<std::uint8_t> got(data.size());
      auto r = co_await in->read_exact(got);
      EXPECT_TRUE(r.ok());
      EXPECT_TRUE(got == data);
      auto delivered = co_await out->wait_delivered();
      EXPECT_TRUE(delivered.ok());
      const bool dropped_any = relay.down_dropped > 0;
      if (k.exactly_one) {
        EXPECT_EQ(relay.down_dropped, 1u);
      } else {
        EXPECT_EQ(dropped_any, k.found_by_ack || k.found_by_probe);
      }
      const LossStats after = s.loss_stats();
      const std::uint64_t lost = after.lost_packets - before.lost_packets;
      const std::uint64_t probes = after.probe_timeouts - before.probe_timeouts;
      const std::uint64_t cuts = after.congestion_events - before.congestion_events;
      if (k.found_by_ack) {
        EXPECT_GE(lost, 1u);
        EXPECT_LE(lost, relay.down_dropped);
        EXPECT_GE(cuts, 1u);
      }
      if (k.found_by_probe) EXPECT_GE(probes, 1u);
      if (!dropped_any) {
        // (A probe timeout may still fire on a slow machine: an
        // acknowledgement may wait 40 ms of the peer's 50 ms allowance.)
        EXPECT_EQ(lost, 0u);
        EXPECT_EQ(cuts, 0u);
      }
      // The server's endpoint sums what its connections counted.
      const LossStats total = net.server->loss();
      EXPECT_GE(total.lost_packets, after.lost_packets);
      EXPECT_GE(total.probe_timeouts, after.probe_timeouts);
    });
  }
}


// The fan-out's pattern at a busy member: one packet of about 7 KB every
// 30 ms, and nothing sent back but acknowledgements.
constexpr std::size_t FLOW_WRITE = 7'000;
constexpr auto FLOW_SPACING = 30ms;

// A 20 ms floor below that spacing, without the byte threshold: each
// packet was acknowledged on its own.
TransportConfig floor_below_the_spacing(TransportConfig t) {
  t.max_ack_delay = std::chrono::milliseconds(25);
  t.ack_delay_floor = std::chrono::milliseconds(20);
  t.ack_thresh_bytes = 0;
  return t;
}

// A steady one-way flow of one packet per write: with the project's values
// the receiver acknowledges two packets at once (the second holds, with the
// first, more than the smallest window a sender may have), about one
// acknowledgement per two packets; with a floor below the spacing, one per
// packet. Counted at the relay, the server's packets once path MTU
// discovery let each write go in one.
TEST(Acks, ASteadyOneWayFlowIsAcknowledgedEverySecondPacket) {
  constexpr std::size_t WRITES = 40;
  struct Case {
    const char* name;
    bool project_values;
  };
  for (const Case k : {Case{"the project's values", true}, Case{"a floor below the spacing", false}}) {
    SCOPED_TRACE(k.name);
    TransportConfig server = server_transport(), client = client_transport();
    if (!k.project_values) {
      server = floor_below_the_spacing(server);
      client = floor_below_the_spacing(client);
    }
    Loopback net(server);
    CountingRelay relay(net.io, net.server->local_address());
    net.on_done.push_back([&] { relay.stop(); });
    net.run([&]() -> asio::awaitable<void> {
      auto config = net.client_config();
      config.transport = client;
      auto [c, s] = co_await net.pair(config, relay.address());
      const bool grown = co_await until([&] { return s.packet_room()->load() > FLOW_WRITE; });
      EXPECT_TRUE(grown) << "a write does not fit one packet: " << s.packet_room()->load();
      auto out = co_await s.open_uni();
      EXPECT_TRUE(out.ok());
      if (!out.ok()) co_return;
      auto first = co_await out->write(pattern(10, 1));
      EXPECT_TRUE(first.ok());
      auto in = co_await c.accept_uni();
      EXPECT_TRUE(in.ok());
      if (!in.ok()) co_return;
      std::vector<std::uint8_t> got(10);
      (void)co_await in->read_exact(got);
      co_await pause(100ms);  // whatever the stream's opening left pending has gone
      relay.reset();
      const auto data = pattern(WRITES * FLOW_WRITE, 2);
      std::size_t received = 0;
      std::vector<std::uint8_t> back(data.size());
      for (std::size_t i = 0; i < WRITES; ++i) {
        auto w = co_await out->write(std::span<const std::uint8_t>(data).subspan(i * FLOW_WRITE, FLOW_WRITE));
        EXPECT_TRUE(w.ok());
        auto r = co_await in->read_exact(std::span<std::uint8_t>(back).subspan(received, FLOW_WRITE));
        EXPECT_TRUE(r.ok());
        received += FLOW_WRITE;
        co_await pause(FLOW_SPACING);
      }
      co_await pause(100ms);  // past the floor: whatever is pending has left
      EXPECT_TRUE(back == data);
      const std::size_t packets = relay.down_large, acks = relay.up_small;
      EXPECT_GE(packets, WRITES);
      EXPECT_LE(packets, WRITES + 2) << "a write left in more than one packet";
      EXPECT_EQ(relay.up_large, 0u);
      if (k.project_values) {
        EXPECT_LE(acks, packets * 6 / 10) << acks << " acknowledgements of " << packets << " packets";
        EXPECT_GE(acks, packets * 4 / 10) << acks << " acknowledgements of " << packets << " packets";
      } else {
        EXPECT_GE(acks, packets * 85 / 100) << acks << " acknowledgements of " << packets << " packets";
      }
    });
  }
}

// A sender whose congestion window is full never waits on the delay: the
// receiver's floor (and the maximum it advertises) is 16 s and its count
// threshold out of reach, so only the byte threshold acknowledges at once,
// and a transfer far larger than the window still arrives within seconds,
// on a path of 1,500-byte packets (the forwarder drops larger ones: the
// path-size probes) and on loopback's 9,000. An acknowledgement left to the
// delay would hold the sender 16 s.
TEST(Acks, ASenderWhoseWindowIsFullNeverWaitsOnTheDelay) {
  constexpr std::size_t BYTES = 400'000;
  struct Case {
    const char* name;
    std::size_t largest;  // datagrams above this are dropped on the way
  };
  for (const Case k : {Case{"a 1,500-byte path", udp::BASE_PAYLOAD}, Case{"loopback", udp::MAX_PAYLOAD}}) {
    SCOPED_TRACE(k.name);
    TransportConfig client = client_transport();
    client.max_ack_delay = std::chrono::milliseconds(16'000);
    client.ack_delay_floor = std::chrono::milliseconds(16'000);
    client.ack_thresh = 1'000'000;
    Loopback net;
    CountingRelay relay(net.io, net.server->local_address());
    net.on_done.push_back([&] { relay.stop(); });
    relay.drop_down = [&](std::size_t size, std::size_t, std::size_t) { return size > k.largest; };
    net.run([&]() -> asio::awaitable<void> {
      auto config = net.client_config();
      config.transport = client;
      auto [c, s] = co_await net.pair(config, relay.address());
      if (k.largest == udp::MAX_PAYLOAD) {
        const bool grown = co_await until([&] { return s.packet_room()->load() > udp::BASE_PAYLOAD; });
        EXPECT_TRUE(grown);
      }
      auto out = co_await s.open_uni();
      EXPECT_TRUE(out.ok());
      if (!out.ok()) co_return;
      const auto data = pattern(BYTES, 3);
      auto w = co_await out->write(data);
      EXPECT_TRUE(w.ok());
      auto in = co_await c.accept_uni();
      EXPECT_TRUE(in.ok());
      if (!in.ok()) co_return;
      std::vector<std::uint8_t> got(BYTES);
      std::size_t received = 0;
      auto reading = [&]() -> asio::awaitable<void> {
        while (received < BYTES) {
          auto r = co_await in->read_some(std::span<std::uint8_t>(got).subspan(received));
          if (!r.ok()) co_return;
          received += *r;
        }
      };
      asio::co_spawn(co_await asio::this_coro::executor, reading(), asio::detached);
      const bool arrived = co_await until([&] { return received == BYTES; }, 2ms, 10s);
      EXPECT_TRUE(arrived) << received << " of " << BYTES << " bytes";
      EXPECT_TRUE(got == data);
      EXPECT_GT(relay.up_small, 1u);
    });
  }
}


// A stream's end is acknowledged at once, so its sender learns of the
// delivery without the delay (the video relay and a publisher count a
// frame's stream as in flight until then): with the receiver's floor at
// 16 s, a one-packet stream and its FIN are delivered within seconds.
TEST(Acks, AStreamsEndIsAcknowledgedAtOnce) {
  TransportConfig client = client_transport();
  client.max_ack_delay = std::chrono::milliseconds(16'000);
  client.ack_delay_floor = std::chrono::milliseconds(16'000);
  client.ack_thresh = 1'000'000;
  Loopback net;
  net.run([&]() -> asio::awaitable<void> {
    auto config = net.client_config();
    config.transport = client;
    auto [c, s] = co_await net.pair(config);
    for (std::uint8_t i = 0; i < 3; ++i) {
      auto out = co_await s.open_uni();
      EXPECT_TRUE(out.ok());
      if (!out.ok()) co_return;
      const auto data = pattern(500, i);
      auto w = co_await out->write(data);
      EXPECT_TRUE(w.ok());
      auto f = co_await out->finish();
      EXPECT_TRUE(f.ok());
      bool delivered = false;
      auto waiting = [&, out = *out]() mutable -> asio::awaitable<void> {
        auto d = co_await out.wait_delivered();
        EXPECT_TRUE(d.ok());
        delivered = true;
      };
      asio::co_spawn(co_await asio::this_coro::executor, waiting(), asio::detached);
      const bool done = co_await until([&] { return delivered; }, 2ms, 10s);
      EXPECT_TRUE(done) << "stream " << int(i) << " not acknowledged";
    }
  });
}

// Loss under the fan-out's pattern on a path of 1,500-byte packets: the
// forwarder drops one data packet in 16 (and the path-size probes), the
// losses cut the server's window again and again, and the flow still keeps
// pace with its writes, whatever the floor: before each write the reader
// lags by at most a few writes, and every byte arrives in order. (A window
// cut to a few packets and left to timed acknowledgements, a flight per
// 100 ms, would fall further behind with every write.)
TEST(Acks, ALossyOneWayFlowKeepsPace) {
  constexpr std::size_t WRITES = 60, MOST_BEHIND = 6 * FLOW_WRITE;
  struct Case {
    const char* name;
    std::chrono::milliseconds floor, most;  // the receiver's floor and advertised maximum
  };
  const TransportConfig project = client_transport();
  const Case cases[] = {
      {"the project's values", std::chrono::duration_cast<std::chrono::milliseconds>(project.ack_delay_floor),
       project.max_ack_delay},
      {"a floor of 100 ms", 100ms, 110ms},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TransportConfig client = client_transport();
    client.ack_delay_floor = k.floor;
    client.max_ack_delay = k.most;
    Loopback net;
    CountingRelay relay(net.io, net.server->local_address());
    net.on_done.push_back([&] { relay.stop(); });
    net.run([&]() -> asio::awaitable<void> {
      auto config = net.client_config();
      config.transport = client;
      auto [c, s] = co_await net.pair(config, relay.address());
      auto out = co_await s.open_uni();
      EXPECT_TRUE(out.ok());
      if (!out.ok()) co_return;
      const auto data = pattern(WRITES * FLOW_WRITE, 4);
      auto w = co_await out->write(std::span<const std::uint8_t>(data).first(FLOW_WRITE));
      EXPECT_TRUE(w.ok());
      auto in = co_await c.accept_uni();
      EXPECT_TRUE(in.ok());
      if (!in.ok()) co_return;
      std::vector<std::uint8_t> got(data.size());
      std::size_t received = 0;
      auto reading = [&]() -> asio::awaitable<void> {
        while (received < got.size()) {
          auto r = co_await in->read_some(std::span<std::uint8_t>(got).subspan(received));
          if (!r.ok()) co_return;
          received += *r;
        }
      };
      asio::co_spawn(co_await asio::this_coro::executor, reading(), asio::detached);
      const LossStats before = s.loss_stats();
      relay.reset();
      relay.drop_down = [&](std::size_t size, std::size_t nth, std::size_t) {
        return size > udp::BASE_PAYLOAD || (nth > 0 && nth % 16 == 0);
      };
      std::size_t most_behind = 0;
      for (std::size_t i = 1; i < WRITES; ++i) {
        co_await pause(FLOW_SPACING);
        most_behind = std::max(most_behind, i * FLOW_WRITE - received);
        auto wi = co_await out->write(std::span<const std::uint8_t>(data).subspan(i * FLOW_WRITE, FLOW_WRITE));
        EXPECT_TRUE(wi.ok());
      }
      const bool arrived = co_await until([&] { return received == data.size(); }, 2ms, 10s);
      EXPECT_TRUE(arrived) << received << " of " << data.size() << " bytes";
      EXPECT_TRUE(got == data);
      EXPECT_LE(most_behind, MOST_BEHIND) << "the reader fell " << most_behind << " bytes behind the writes";
      const LossStats after = s.loss_stats();
      EXPECT_GE(relay.down_dropped, WRITES * 4 / 16);
      EXPECT_GE(after.lost_packets - before.lost_packets, relay.down_dropped / 2);
      EXPECT_GE(after.congestion_events - before.congestion_events, 5u) << "the window was cut fewer times";
    });
  }
}

}  // namespace
}  // namespace tovra::quic
