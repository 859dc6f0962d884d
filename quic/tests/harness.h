#pragma once
// Test harness: a server and a client endpoint on loopback UDP, a runner for
// test coroutines with a watchdog, and a UDP relay that can go silent.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <functional>
#include <memory>

#include "quic/config.h"
#include "quic/connection.h"
#include "quic/endpoint.h"
#include "quic/udp_socket.h"

namespace tovra::quic::testing {

using namespace std::chrono_literals;

inline ServerIdentity test_identity() {
  static ServerIdentity id = [] {
    auto r = generate_identity();
    EXPECT_TRUE(r.ok());
    return std::move(r.value());
  }();
  return id;
}

// A client's config that trusts test_identity(), pinned.
inline ClientConfig test_client_config() {
  ClientConfig c;
  c.verifier = make_pinned_verifier(test_identity().fingerprint, 32, std::make_shared<SeenSlot>());
  return c;
}

inline std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return v;
}

// Forwards datagrams between a client and the server; `silent` drops all,
// and `on_up` / `on_down` (client to server / back) see each datagram's size
// and drop it by answering false.
class Relay {
 public:
  Relay(asio::io_context& io, asio::ip::udp::endpoint server)
      : front_(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        back_(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
        server_(server) {
    asio::co_spawn(io, pump_front(), asio::detached);
    asio::co_spawn(io, pump_back(), asio::detached);
  }
  asio::ip::udp::endpoint address() const { return front_.local_endpoint(); }
  void stop() {
    front_.close();
    back_.close();
  }
  bool silent = false;
  std::function<bool(std::size_t size)> on_up, on_down;

 private:
  asio::awaitable<void> pump_front() {
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      asio::ip::udp::endpoint from;
      auto [ec, n] = co_await front_.async_receive_from(asio::buffer(buf), from,
                                                         asio::experimental::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || !front_.is_open()) co_return;
      if (ec) continue;
      client_ = from;
      if (!silent && (!on_up || on_up(n))) back_.send_to(asio::buffer(buf.data(), n), server_, 0, ec);
    }
  }
  asio::awaitable<void> pump_back() {
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      asio::ip::udp::endpoint from;
      auto [ec, n] = co_await back_.async_receive_from(asio::buffer(buf), from,
                                                        asio::experimental::as_tuple(asio::use_awaitable));
      if (ec == asio::error::operation_aborted || !back_.is_open()) co_return;
      if (ec) continue;
      if (!silent && (!on_down || on_down(n))) front_.send_to(asio::buffer(buf.data(), n), client_, 0, ec);
    }
  }
  asio::ip::udp::socket front_, back_;
  asio::ip::udp::endpoint server_, client_;
};

// Waits `d` on the calling coroutine's executor.
inline asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Checks `done` every `step` until it holds or `limit` has passed (a
// deadline, not a count of naps: a nap runs long on a busy machine); the
// last check's answer.
inline asio::awaitable<bool> until(const std::function<bool()>& done, std::chrono::milliseconds step = 2ms,
                                   std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) co_return done();
    co_await pause(step);
  }
  co_return true;
}

// Runs `body` on `io` until the context runs dry, failing the test when the
// body has not finished within `limit`; `after` runs once the body ended.
inline void run_with_watchdog(asio::io_context& io, std::function<asio::awaitable<void>()> body,
                              std::chrono::seconds limit = 60s, std::function<void()> after = {}) {
  bool done = false;
  asio::steady_timer watchdog(io, limit);
  watchdog.async_wait([&](std::error_code ec) {
    if (ec) return;
    ADD_FAILURE() << "test coroutine did not finish in time";
    io.stop();
  });
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    done = true;
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        ADD_FAILURE() << "exception: " << ex.what();
      }
    }
    watchdog.cancel();
    if (after) after();
  });
  io.run();
  EXPECT_TRUE(done);
}

// A server endpoint on the process's shard threads (`config.shards` of
// them) and a client endpoint on `io`, both on loopback UDP.
struct ShardedLoopback {
  ShardedLoopback(asio::io_context& io, const ServerConfig& config) {
    auto s = udp::bind_socket(unused_.get_executor(), "127.0.0.1:0", config);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.message());
    if (s.ok()) server = std::move(s->endpoint);
    auto c = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
    EXPECT_TRUE(c.ok());
    if (c.ok()) client = std::move(c->endpoint);
  }
  bool ok() const { return server && client; }

 private:
  asio::io_context unused_;  // a sharded endpoint runs on the shard threads; declared first, it goes last

 public:
  std::shared_ptr<Endpoint> server;
  std::unique_ptr<Endpoint> client;
};

class Loopback {
 public:
  explicit Loopback(TransportConfig server_transport = quic::server_transport(),
                    ServerIdentity identity = test_identity())
      : identity_(std::move(identity)) {
    auto s = udp::bind_socket(io.get_executor(), "127.0.0.1:0", ServerConfig{identity_, server_transport});
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.message());
    server = std::move(s->endpoint);
    auto c = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
    EXPECT_TRUE(c.ok());
    client = std::move(c->endpoint);
  }

  ClientConfig client_config() const {
    ClientConfig c;
    c.verifier = make_pinned_verifier(identity_.fingerprint, 32, std::make_shared<SeenSlot>());
    return c;
  }

  // Connects the client and accepts on the server; both handshakes done.
  asio::awaitable<std::pair<Connection, Connection>> pair(std::optional<ClientConfig> config = std::nullopt,
                                                          std::optional<asio::ip::udp::endpoint> via = std::nullopt) {
    auto c = co_await client->connect(via.value_or(server->local_address()), config.value_or(client_config()));
    EXPECT_TRUE(c.ok());
    auto s = co_await server->accept();
    EXPECT_TRUE(s.ok());
    auto hc = co_await c->handshake();
    EXPECT_TRUE(hc.ok()) << hc.message();
    auto hs = co_await s->handshake();
    EXPECT_TRUE(hs.ok()) << hs.message();
    co_return std::pair{std::move(*c), std::move(*s)};
  }

  // Runs `body` to completion (at most `limit`), then shuts both endpoints
  // and lets every pending operation finish.
  void run(std::function<asio::awaitable<void>()> body, std::chrono::seconds limit = 60s) {
    run_with_watchdog(io, std::move(body), limit, [this] {
      server->close(0, "");
      client->close(0, "");
      for (auto& f : on_done) f();
    });
  }

  asio::io_context io;
  std::unique_ptr<Endpoint> server, client;
  std::vector<std::function<void()>> on_done;

 private:
  ServerIdentity identity_;
};

}  // namespace tovra::quic::testing
