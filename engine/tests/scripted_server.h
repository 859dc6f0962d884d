#pragma once
// A scripted community server on a real UDP socket on loopback, for what a
// real server never sends (another protocol version, chosen refusals, replies
// out of order). It runs on a thread of its own; each accepted connection runs
// the test's script.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "engine/engine.h"
#include "engine/frames.h"
#include "engine_fixture.h"
#include "proto/base64.h"
#include "proto/crypto/constants.h"
#include "proto/framing.h"
#include "quic/config.h"
#include "quic/endpoint.h"
#include "quic/identity.h"
#include "quic/stream_framing.h"
#include "quic/udp_socket.h"
#include "server/codec/control_frames.h"

namespace tovra::enginetest {

inline quic::ServerIdentity scripted_identity() {
  static quic::ServerIdentity id = [] {
    auto r = quic::generate_identity();
    EXPECT_TRUE(r.ok());
    return std::move(r.value());
  }();
  return id;
}

// One accepted connection, seen from the server's side.
struct ScriptedConn {
  quic::Connection conn;
  quic::Stream control;
  int index = 0;  // 0 for the first connection of the server, then 1, ...

  // Accepts the control stream and reads its preamble; false when either fails.
  asio::awaitable<bool> accept_control() {
    auto s = co_await conn.accept_bidi();
    if (!s) co_return false;
    control = std::move(*s);
    std::array<std::uint8_t, 4> pre{};
    auto st = co_await control.read_exact(pre);
    co_return st.ok() && std::memcmp(pre.data(), protocol::CONTROL_PREAMBLE.data(), 4) == 0;
  }

  // Callers pass named events: g++ 12 destroys some temporaries made inside
  // a co_await expression twice.
  asio::awaitable<bool> send(std::uint64_t re, const Event& ev) {
    auto frame = framing::encode_server_frame(re, ev);
    auto st = co_await quic::write_all(control, frame.bytes());
    co_return st.ok();
  }

  asio::awaitable<bool> send_raw(const std::vector<std::uint8_t>& bytes) {
    auto st = co_await quic::write_all(control, bytes);
    co_return st.ok();
  }

  // The next client frame; none at the end of the stream or on a fault.
  asio::awaitable<std::optional<ClientFrame>> next() {
    auto body = co_await quic::read_frame(control);
    if (!body || !*body) co_return std::nullopt;
    auto f = framing::decode_client_frame(std::span<const std::uint8_t>(**body));
    if (!f) co_return std::nullopt;
    co_return std::move(f).value();
  }

  // Greets with `proto` and reads the login (none when it does not come).
  asio::awaitable<std::optional<req::Login>> greet(std::uint32_t proto = 1) {
    if (!co_await accept_control()) co_return std::nullopt;
    const Event hello = ev::Hello{proto, "Scripted", Bytes(32, 7)};
    co_await send(0, hello);
    auto f = co_await next();
    if (!f) co_return std::nullopt;
    auto* login = std::get_if<req::Login>(&f->req);
    if (!login) co_return std::nullopt;
    co_return *login;
  }

  // A minimal ready for the login (re 1).
  static ev::Ready ready_event(const std::string& name = "Scripted Community") {
    ev::Ready r;
    r.server.name = name;
    r.me.name = "me";
    return r;
  }

  // Waits until the connection ended.
  asio::awaitable<quic::CloseInfo> ended() {
    (void)co_await conn.closed();
    co_return conn.close_info().value_or(quic::CloseInfo{});
  }
};

class ScriptedServer {
 public:
  using Script = std::function<asio::awaitable<void>(ScriptedConn&)>;

  explicit ScriptedServer(Script script, quic::ServerIdentity id = scripted_identity())
      : identity_(std::move(id)), script_(std::move(script)) {
    auto s = udp::bind_socket(io_.get_executor(), "127.0.0.1:0", quic::ServerConfig{identity_});
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.message());
    endpoint_ = std::shared_ptr<quic::Endpoint>(std::move(s->endpoint));
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ScriptedServer() {
    asio::post(io_, [ep = endpoint_] { ep->close(0, "server shutting down"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    work_.reset();
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return endpoint_->local_address().port(); }
  const quic::Fingerprint& fingerprint() const { return identity_.fingerprint; }
  int connections() const { return accepted_.load(); }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto c = co_await endpoint_->accept();
      if (!c) co_return;
      auto sc = std::make_shared<ScriptedConn>();
      sc->conn = std::move(*c);
      sc->index = accepted_.fetch_add(1);
      asio::co_spawn(
          io_,
          [sc, this]() -> asio::awaitable<void> {
            if ((co_await sc->conn.handshake()).ok()) co_await script_(*sc);
            // Keep the connection until the client is done with it.
            (void)co_await sc->conn.closed();
          },
          asio::detached);
    }
  }

  quic::ServerIdentity identity_;
  Script script_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::shared_ptr<quic::Endpoint> endpoint_;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A full-fingerprint link to the scripted server: joining it never probes.
inline std::string link_to(const ScriptedServer& s) {
  return "tovra://127.0.0.1:" + std::to_string(s.port()) + "/-/" + base64::encode(s.fingerprint());
}

struct Joined {
  TempDir tmp;
  Engine engine;
  std::string key;

  explicit Joined(const ScriptedServer& s, std::function<void(EngineOptions&)> adjust = {})
      : engine(make(tmp, adjust)) {
    auto k = engine.join(link_to(s));
    EXPECT_TRUE(k.ok()) << (k.ok() ? "" : k.message());
    if (k) key = *k;
  }
  static Engine make(TempDir& tmp, const std::function<void(EngineOptions&)>& adjust) {
    auto o = test_options(tmp.path());
    o.session_timing.retry_delay = [](std::uint32_t) { return std::chrono::milliseconds(20); };
    if (adjust) adjust(o);
    return start_engine(std::move(o));
  }
  state::ConnStatus status() const { return status_of(engine, key); }
  SessionHandle session() const { return *Engine::session(*engine.record(), key); }
};

}  // namespace tovra::enginetest
