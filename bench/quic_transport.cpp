// QUIC transport on loopback, beside the raw UDP ceiling of this machine:
// bulk throughput of one stream, datagrams per second one way, handshakes
// per second with and without Retry, and the cost of a refused attempt.
#include <asio.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "quic/config.h"
#include "quic/connection.h"
#include "quic/endpoint.h"
#include "quic/udp_socket.h"
#include "quic/within.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed time as fractional seconds. The clock is a steady one, so a change of the wall clock
// during a run cannot distort a figure.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Raw ceiling: `count` datagrams of `size` bytes from one socket to another,
// sender and receiver interleaved on one thread as the QUIC endpoint is.
// Returns datagrams received per second.
double raw_udp_rate(std::size_t size, std::size_t count) {
  asio::io_context io;
  auto lo = asio::ip::make_address("127.0.0.1");
  asio::ip::udp::socket a(io, asio::ip::udp::endpoint(lo, 0)), b(io, asio::ip::udp::endpoint(lo, 0));
  // Asks for a 4 MiB receive buffer, so that a burst waits in the kernel until the drain below
  // gets to it. One burst of 32 datagrams of 1,200 bytes is 38,400 bytes.
  b.set_option(asio::socket_base::receive_buffer_size(4 << 20));
  std::vector<std::uint8_t> buf(size, 0x5a), in(65536);
  std::size_t got = 0, sent = 0;
  auto t0 = Clock::now();
  // Three things end this loop: every datagram arrived, 20 seconds passed, or all were sent and
  // the socket ran dry. The last matters because UDP may lose datagrams, and then `got` never
  // reaches `count`.
  while (got < count && seconds_since(t0) < 20) {
    // A burst of at most 32 sends, then a drain. `sent` advances whatever the send reports,
    // because only datagrams that arrive count towards the result.
    for (int i = 0; i < 32 && sent < count; ++i, ++sent) {
      std::error_code ec;
      a.send_to(asio::buffer(buf), b.local_endpoint(), 0, ec);
    }
    std::error_code ec;
    // Without this the receive loop would block on the empty socket instead of handing control
    // back to the sending loop.
    b.non_blocking(true);
    while (b.receive(asio::buffer(in), 0, ec) > 0 && !ec) ++got;
    // `ec` still holds the error that ended the drain. With nothing left to send, an empty queue
    // means that no more will come.
    if (sent >= count && ec == asio::error::would_block) break;
  }
  return static_cast<double>(got) / seconds_since(t0);
}

// Raw round trip of one datagram each way (a refused attempt's floor).
double raw_round_trip_us(std::size_t size, int count) {
  asio::io_context io;
  auto lo = asio::ip::make_address("127.0.0.1");
  asio::ip::udp::socket a(io, asio::ip::udp::endpoint(lo, 0)), b(io, asio::ip::udp::endpoint(lo, 0));
  std::vector<std::uint8_t> buf(size, 1), in(65536);
  auto t0 = Clock::now();
  // Strictly one datagram in flight: each blocking receive waits for the send before it. `size`
  // must be at least 200, because the answer is the first 200 bytes of the same buffer.
  for (int i = 0; i < count; ++i) {
    asio::ip::udp::endpoint from;
    a.send_to(asio::buffer(buf), b.local_endpoint());
    b.receive_from(asio::buffer(in), from);
    b.send_to(asio::buffer(buf.data(), 200), from);
    a.receive(asio::buffer(in));
  }
  // Mean microseconds per round trip: 20,000 trips in 0.5 s give 25 us.
  return seconds_since(t0) * 1e6 / count;
}

// A server and a client endpoint on one io_context, so one thread does the work of both sides, as
// in the raw UDP runs. `io` is declared first and therefore destroyed last, after the endpoints
// built on its executor.
struct Net {
  asio::io_context io;
  quic::ServerIdentity id;
  std::unique_ptr<quic::Endpoint> server, client;
  Net() {
    id = *quic::generate_identity();
    server = std::move(udp::bind_socket(io.get_executor(), "127.0.0.1:0", quic::ServerConfig{id})->endpoint);
    client = std::move(udp::bind_socket(io.get_executor(), "127.0.0.1:0")->endpoint);
  }
  // The client's verifier is pinned to the fingerprint of the identity made in the constructor, so
  // this config fits only the server of the same Net.
  quic::ClientConfig config() const {
    quic::ClientConfig c;
    c.verifier = quic::make_pinned_verifier(id.fingerprint, 32);
    return c;
  }
  // Runs one benchmark body to its end and then closes both endpoints, also when the body threw;
  // the exception itself is dropped. `body` is held by value until io.run() returns, which matters
  // because a coroutine made from a lambda keeps using the lambda's captures after each
  // suspension.
  void run(std::function<asio::awaitable<void>()> body) {
    asio::co_spawn(io, body(), [&](std::exception_ptr) {
      server->close(0, "");
      client->close(0, "");
    });
    io.run();
  }
  // Connects before accepting, so that the server has an attempt to hand out, and returns the
  // client's side first and the server's second. Both handshakes are awaited, so setup stays out
  // of the times measured by callers.
  asio::awaitable<std::pair<quic::Connection, quic::Connection>> pair() {
    auto c = co_await client->connect(server->local_address(), config());
    auto s = co_await server->accept();
    auto hc = co_await c->handshake();
    auto hs = co_await s->handshake();
    co_return std::pair{std::move(*c), std::move(*s)};
  }
};

// `quic` and `raw` must be in the same unit, since the ratio is their plain quotient: 150 against
// 200 prints 0.75.
void line(const char* what, double quic, double raw, const char* unit) {
  std::printf("%-34s %12.1f %-10s raw UDP %12.1f %-10s ratio %.2f\n", what, quic, unit, raw, unit, quic / raw);
}

}  // namespace

int main() {
  // Bulk: one stream carries 256 MiB.
  {
    constexpr std::size_t total = 256u << 20;
    Net net;
    double mbps = 0;
    net.run([&]() -> asio::awaitable<void> {
      auto [c, s] = co_await net.pair();
      auto out = co_await c.open_uni();
      std::vector<std::uint8_t> chunk(1 << 20, 0x42);
      auto t0 = Clock::now();
      // The sender is a coroutine of its own, so that the loop below can read while later chunks
      // are still being written. It makes 256 writes of 1 MiB each, which add up to `total`.
      auto sender = [&]() -> asio::awaitable<void> {
        for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
          auto w = co_await out->write(chunk);
          if (!w) co_return;
        }
        // Ending the stream is what lets the reader stop: its read then yields 0 bytes.
        auto f = co_await out->finish();
        (void)f;
      };
      asio::co_spawn(co_await asio::this_coro::executor, sender(), asio::detached);
      auto in = co_await s.accept_uni();
      std::vector<std::uint8_t> buf(1 << 20);
      std::size_t got = 0;
      for (;;) {
        auto n = co_await in->read_some(buf);
        if (!n || *n == 0) break;
        got += *n;
      }
      // Based on the bytes that arrived, not on those written, so a stream cut short does not
      // count as fully delivered.
      mbps = static_cast<double>(got) / (1 << 20) / seconds_since(t0);
    });
    // The raw packet rate is turned into MiB/s for the comparison: 200,000 datagrams of 1,200
    // bytes per second are 228.9 MiB/s.
    double raw_pps = raw_udp_rate(1200, 200'000);
    line("bulk stream throughput", mbps, raw_pps * 1200 / (1 << 20), "MiB/s");
  }

  // Datagrams one way: 200,000 of 1,000 bytes, counted at the receiver.
  {
    constexpr int count = 200'000;
    Net net;
    double rate = 0;
    net.run([&]() -> asio::awaitable<void> {
      auto [c, s] = co_await net.pair();
      std::vector<std::uint8_t> d(1000, 7);
      int received = 0;
      auto t0 = Clock::now();
      // Counts until a read fails. `received` needs no lock or atomic, because this coroutine and
      // the sending loop share one executor that a single thread runs.
      auto receiver = [&]() -> asio::awaitable<void> {
        for (;;) {
          auto r = co_await s.read_datagram();
          if (!r) co_return;
          ++received;
        }
      };
      asio::co_spawn(co_await asio::this_coro::executor, receiver(), asio::detached);
      asio::steady_timer pause(co_await asio::this_coro::executor);
      for (int i = 0; i < count; ++i) {
        auto st = co_await c.send_datagram(d);
        (void)st;
        // The pause comes after each 64th datagram: 64 of 1,000 bytes are 64,000 bytes, just below
        // the 65,536 of the queue.
        if (i % 64 == 63) {  // let the strand drain its queue (it drops oldest beyond 64 KiB)
          // Even a wait of zero length suspends this coroutine, which gives the receiver and the
          // endpoints their turn on the thread.
          pause.expires_after(std::chrono::microseconds(0));
          co_await pause.async_wait(asio::use_awaitable);
        }
      }
      // Gives datagrams still under way 200 ms to be counted. The same 0.2 s is taken off the time
      // below, so 1.2 s on the clock counts as 1.0 s.
      pause.expires_after(std::chrono::milliseconds(200));
      co_await pause.async_wait(asio::use_awaitable);
      rate = received / (seconds_since(t0) - 0.2);
    });
    line("datagrams one way", rate, raw_udp_rate(1000 + 40, count), "per s");
  }

  // Handshakes one after another, with and without Retry. A step that fails
  // or waits past its time limit ends the run with what the server decided,
  // instead of a wait that never ends.
  auto handshakes = [](quic::AdmissionDecision::Kind first, int count) -> std::optional<double> {
    Net net;
    // With Retry, the first packet comes from an address not yet validated and gets `first`. The
    // client's second try arrives validated and gets the default decision; without that test it
    // would be sent round again.
    net.server->set_admission_hook([first](const asio::ip::address&, bool validated) {
      if (validated || first == quic::AdmissionDecision::Kind::accept) return quic::AdmissionDecision{};
      return quic::AdmissionDecision{first, nullptr};
    });
    constexpr auto limit = std::chrono::seconds(10);
    double rate = 0;
    std::string failure;
    net.run([&]() -> asio::awaitable<void> {
      auto t0 = Clock::now();
      for (int i = 0; i < count && failure.empty(); ++i) {
        auto c = co_await net.client->connect(net.server->local_address(), net.config());
        if (!c) {
          failure = fmt::format("attempt {}: connecting failed: {}", i + 1, c.message());
          break;
        }
        auto handshake = c->handshake();
        // The result has two layers: an empty outer value means that the time limit passed, while
        // an inner error means that the handshake itself failed. The accept below is read in the
        // same way.
        auto hs = co_await quic::within(limit, std::move(handshake));
        if (!hs) {
          failure = fmt::format("attempt {}: no handshake within {} s", i + 1, limit.count());
        } else if (!*hs) {
          failure = fmt::format("attempt {}: handshake failed: {}", i + 1, hs->message());
        } else {
          auto accept = net.server->accept();
          auto s = co_await quic::within(limit, std::move(accept));
          if (!s) {
            failure = fmt::format("attempt {}: the server accepted nothing within {} s", i + 1, limit.count());
          } else if (!*s) {
            failure = fmt::format("attempt {}: accepting failed: {}", i + 1, s->message());
          }
        }
      }
      // Computed from the full `count` even when the loop stopped early; the failure branch below
      // then returns nullopt, so that figure is never reported.
      rate = count / seconds_since(t0);
    });
    if (!failure.empty()) {
      auto st = net.server->admission_stats();
      std::fprintf(stderr,
                   "bench_quic_transport: handshakes%s: %s (server accepted %llu, retried %llu, refused %llu, "
                   "dropped %llu attempts)\n",
                   first == quic::AdmissionDecision::Kind::retry ? " with Retry" : "", failure.c_str(),
                   static_cast<unsigned long long>(st.accepted), static_cast<unsigned long long>(st.retried),
                   static_cast<unsigned long long>(st.refused), static_cast<unsigned long long>(st.dropped));
      return std::nullopt;
    }
    return rate;
  };
  // Measured once and used twice: as the raw rate beside both handshake figures (25 us becomes
  // 40,000 per second) and as the floor printed for a refused attempt.
  double rt_us = raw_round_trip_us(1200, 20'000);
  auto plain = handshakes(quic::AdmissionDecision::Kind::accept, 500);
  if (!plain) return 1;
  auto retried = handshakes(quic::AdmissionDecision::Kind::retry, 500);
  if (!retried) return 1;
  line("handshakes", *plain, 1e6 / rt_us, "per s");
  line("handshakes with Retry", *retried, 1e6 / rt_us, "per s");

  // A refused attempt as the server sees it: one real client Initial sent
  // again and again from a plain socket, each answered by a refusal.
  {
    Net net;
    net.server->set_admission_hook([](const asio::ip::address&, bool) {
      return quic::AdmissionDecision{quic::AdmissionDecision::Kind::refuse, nullptr};
    });
    constexpr int count = 20'000;
    double us = 0;
    net.run([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      auto lo = asio::ip::make_address("127.0.0.1");
      // `sink` is a bare socket with no QUIC endpoint behind it. The client is pointed at it only
      // so that its first packet can be captured as bytes.
      asio::ip::udp::socket sink(ex, asio::ip::udp::endpoint(lo, 0)), attacker(ex, asio::ip::udp::endpoint(lo, 0));
      auto c = co_await net.client->connect(sink.local_endpoint(), net.config());
      std::vector<std::uint8_t> initial(2048), in(2048);
      std::size_t n = co_await sink.async_receive(asio::buffer(initial), asio::use_awaitable);
      // Cut to the received length, so that each resend is exactly the datagram the client
      // produced.
      initial.resize(n);
      auto t0 = Clock::now();
      for (int i = 0; i < count; ++i) {
        attacker.send_to(asio::buffer(initial), net.server->local_address());
        // The wait for the answer is also what lets the server run, since it shares this thread.
        // With one attempt in flight at a time, the figure is a mean round trip and not a peak
        // rate.
        co_await attacker.async_receive(asio::buffer(in), asio::use_awaitable);
      }
      us = seconds_since(t0) * 1e6 / count;
      std::printf("%-34s %12.1f us       raw UDP round trip %8.1f us; server refused %llu, created %llu\n",
                  "refused attempt (server side)", us, rt_us,
                  static_cast<unsigned long long>(net.server->admission_stats().refused),
                  static_cast<unsigned long long>(net.server->admission_stats().accepted));
    });
  }
  return 0;
}
