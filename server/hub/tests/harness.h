#pragma once
// A community served in-process on a real UDP socket on loopback, and a test
// client that speaks the protocol over the QUIC layer: control stream,
// preamble, hello, signed login, frames both ways.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/crypto/constants.h"
#include "proto/crypto/identity.h"
#include "proto/framing.h"
#include "quic/config.h"
#include "quic/endpoint.h"
#include "quic/udp_socket.h"
#include "server/hub/conn.h"
#include "server/hub/hub.h"
#include "server/store/db.h"

namespace tovra::hubtest {

using namespace std::chrono_literals;

inline quic::ServerIdentity test_identity() {
  static quic::ServerIdentity id = [] {
    auto r = quic::generate_identity();
    EXPECT_TRUE(r.ok());
    return std::move(r.value());
  }();
  return id;
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-hub-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Log lines of a target, kept in memory for assertions.
struct CapturedLog {
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
  std::shared_ptr<spdlog::logger> logger(const std::string& name) {
    auto l = std::make_shared<spdlog::logger>(name, sink);
    l->set_level(spdlog::level::debug);
    l->set_pattern("%l %n: %v");
    return l;
  }
  bool contains(const std::string& text) const {
    for (const auto& line : sink->last_formatted())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
};

inline hub::HubOptions test_options(CapturedLog& log) {
  hub::HubOptions o;
  o.hub_log = log.logger("tovra_server::hub");
  o.conn_log = log.logger("tovra_server::conn");
  // Generous: a client on a busy machine may take a while for each step,
  // and each of these waits ends as soon as its step is done. A test of
  // the limits themselves sets its own.
  o.timeouts.control_stream = 10s;
  o.timeouts.preamble = 10s;
  o.timeouts.first_frame = 10s;
  o.timeouts.final_pause = 2s;
  o.timeouts.writer_drain = 2s;
  return o;
}

// Runs `body` on `io` (this thread) until it ends, at most `limit`.
inline void run_on(asio::io_context& io, std::function<asio::awaitable<void>()> body,
                   std::chrono::seconds limit = 30s) {
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(io, body(), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + limit;
  io.restart();
  while (!done && std::chrono::steady_clock::now() < deadline) io.run_for(20ms);
  ASSERT_TRUE(done) << "the test body did not finish in time";
  if (failure) std::rethrow_exception(failure);
}

inline constexpr const char* kOwnerCode = "owner-testcode";
inline constexpr std::size_t kTestShards = 4;
inline constexpr const char* kMemberCode = "membercode";

class Community {
 public:
  explicit Community(std::function<void(hub::HubOptions&)> adjust = {}) {
    auto db = db::Db::open(dir.path() / "tovra.db");
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.message());
    EXPECT_TRUE(db->set_meta("name", "Test Community").ok());
    EXPECT_TRUE(db->create_invite(kOwnerCode, "", 1, std::nullopt, MemberRole::Owner).ok());
    EXPECT_TRUE(db->create_invite(kMemberCode, "", std::nullopt, std::nullopt, MemberRole::Member).ok());
    quic::ServerConfig config{test_identity()};
    config.transport.guarded_connection_window = conn::kPreLoginConnectionWindow;  // as the real server
    config.shards = kTestShards;  // connections live on shard threads, as in the real server
    auto s = udp::bind_socket(io.get_executor(), "127.0.0.1:0", config);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.message());
    endpoint = std::shared_ptr<quic::Endpoint>(std::move(s->endpoint));
    auto c = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
    EXPECT_TRUE(c.ok());
    client_endpoint = std::move(c->endpoint);
    hub::HubOptions options = test_options(log);
    if (adjust) adjust(options);
    hub = hub::Hub::create(std::move(*db), test_identity().fingerprint, "127.0.0.1",
                           endpoint->local_address().port(), dir.path() / "files", std::move(options));
    asio::co_spawn(io, conn::accept_loop(hub, endpoint), asio::detached);
  }

  ~Community() {
    endpoint->close(0, "server shutting down");
    client_endpoint->close(0, "");
    io.restart();
    io.run_for(100ms);
  }

  // Runs `body` on the runtime until it ends (at most `limit`).
  void run(std::function<asio::awaitable<void>()> body, std::chrono::seconds limit = 30s) {
    run_on(io, std::move(body), limit);
  }

  asio::io_context io;
  TempDir dir;
  CapturedLog log;
  std::shared_ptr<quic::Endpoint> endpoint;
  std::unique_ptr<quic::Endpoint> client_endpoint;
  std::shared_ptr<hub::Hub> hub;
};

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Checks `done` every `step` until it holds or `limit` has passed (a
// deadline, not a count of naps: a nap runs long on a busy machine); the
// last check's answer.
inline asio::awaitable<bool> until(const std::function<bool()>& done,
                                   std::chrono::milliseconds step = std::chrono::milliseconds(10),
                                   std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) co_return done();
    co_await sleep_for(step);
  }
  co_return true;
}

// One client connection.
class TestClient {
 public:
  // Connects and completes the handshake; no stream yet.
  static asio::awaitable<TestClient> connect(Community& c) {
    co_return co_await connect(*c.client_endpoint, c.endpoint->local_address(),
                               quic::make_pinned_verifier(test_identity().fingerprint, 32));
  }
  static asio::awaitable<TestClient> connect(quic::Endpoint& local, asio::ip::udp::endpoint server,
                                             quic::PinnedVerifier pin) {
    quic::ClientConfig config;
    config.verifier = std::move(pin);
    auto conn = co_await local.connect(server, config);
    EXPECT_TRUE(conn.ok());
    TestClient t;
    t.conn = std::move(*conn);
    auto hs = co_await t.conn.handshake();
    EXPECT_TRUE(hs.ok()) << (hs.ok() ? "" : hs.message());
    co_return t;
  }

  // Opens the control stream and writes `preamble`.
  asio::awaitable<void> open(std::string_view preamble = protocol::CONTROL_PREAMBLE) {
    auto s = co_await conn.open_bidi();
    EXPECT_TRUE(s.ok());
    stream = std::move(*s);
    auto w = co_await stream.write(std::span(reinterpret_cast<const std::uint8_t*>(preamble.data()), preamble.size()));
    EXPECT_TRUE(w.ok());
  }

  // The next frame; none at the end of the stream; an error text otherwise.
  asio::awaitable<Result<std::optional<ServerFrame>>> next() {
    std::array<std::uint8_t, 4> header{};
    std::size_t got = 0;
    while (got < 4) {
      auto n = co_await stream.read_some(std::span(header).subspan(got));
      if (!n) co_return n.error();
      if (*n == 0) co_return std::optional<ServerFrame>{};
      got += *n;
    }
    const std::uint32_t len = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                              (std::uint32_t(header[2]) << 8) | header[3];
    std::vector<std::uint8_t> body(len);
    if (auto st = co_await stream.read_exact(body); !st) co_return st.error();
    auto f = framing::decode_server_frame(body);
    if (!f) co_return make_error(f.error().text());
    co_return std::optional<ServerFrame>(std::move(f).value());
  }

  // The next frame, which must be there.
  asio::awaitable<ServerFrame> expect_frame() {
    auto f = co_await next();
    EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.message());
    if (!f.ok() || !*f) {
      ADD_FAILURE() << "no frame";
      co_return ServerFrame{0, ev::Unknown{}};
    }
    co_return std::move(**f);
  }

  asio::awaitable<void> send(std::uint64_t id, Request req) {
    auto bytes = framing::encode_client_frame(ClientFrame{id, std::move(req)});
    auto st = co_await stream.write(bytes);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.message());
  }

  // Reads hello and keeps its nonce.
  asio::awaitable<ev::Hello> read_hello() {
    ServerFrame f = co_await expect_frame();
    auto* h = std::get_if<ev::Hello>(&f.ev);
    EXPECT_NE(h, nullptr);
    if (!h) co_return ev::Hello{};
    nonce = h->nonce;
    co_return *h;
  }

  // A login request signed over this connection's nonce and exporter
  // value (or over `exporter` when given).
  asio::awaitable<req::Login> signed_login(const crypto::IdentityKey& id, std::optional<std::string> invite,
                                           std::string name = "Tester",
                                           std::optional<std::array<std::uint8_t, 32>> exporter = std::nullopt) {
    if (!exporter) {
      auto e = co_await conn.export_keying_material(std::string(protocol::TLS_EXPORTER_LABEL));
      EXPECT_TRUE(e.ok());
      exporter = *e;
    }
    req::Login l;
    l.proto = 1;
    l.user_id = id.user_id();
    auto msg = crypto::login_proof_message(nonce, *exporter, l.user_id);
    EXPECT_TRUE(msg.ok());
    auto sig = id.sign(*msg);
    l.sig.assign(sig.begin(), sig.end());
    l.name = std::move(name);
    l.invite = std::move(invite);
    l.client = std::string(protocol::CLIENT_DESCRIPTION);
    co_return l;
  }

  // Opens, reads hello, logs in with request id 1 and returns the reply.
  asio::awaitable<ServerFrame> login(const crypto::IdentityKey& id, std::optional<std::string> invite,
                                     std::string name = "Tester") {
    co_await open();
    co_await read_hello();
    co_await send(1, co_await signed_login(id, std::move(invite), std::move(name)));
    co_return co_await expect_frame();
  }

  // Waits for the connection's end and tells how it ended.
  asio::awaitable<quic::CloseInfo> ended() {
    (void)co_await conn.closed();
    co_return conn.close_info().value_or(quic::CloseInfo{});
  }

  quic::Connection conn;
  quic::Stream stream;
  Bytes nonce;
};

inline bool is_ready(const ServerFrame& f) { return std::holds_alternative<ev::Ready>(f.ev); }

inline std::optional<ev::Error> error_of(const ServerFrame& f) {
  if (auto* e = std::get_if<ev::Error>(&f.ev)) return *e;
  return std::nullopt;
}

// The next frame that is not a member coming online or going offline.
inline asio::awaitable<ServerFrame> next_relevant(TestClient& t) {
  for (;;) {
    ServerFrame f = co_await t.expect_frame();
    if (!std::holds_alternative<ev::MemberUpserted>(f.ev)) co_return f;
  }
}

// Sends a request and reads up to its reply; the events before the reply
// are returned with it (reply last).
inline asio::awaitable<std::vector<ServerFrame>> call(TestClient& t, std::uint64_t id, Request r) {
  co_await t.send(id, std::move(r));
  std::vector<ServerFrame> out;
  for (;;) {
    ServerFrame f = co_await next_relevant(t);
    out.push_back(f);
    if (f.re == id || std::holds_alternative<ev::Unknown>(f.ev)) co_return out;
  }
}

}  // namespace tovra::hubtest
