#pragma once
// A community whose connections serve only file streams: a real store file
// and files folder in a temp dir (the loopback harness's identity, temp dir,
// captured log and runner), a server endpoint on loopback UDP, and
// clients that open file streams on real QUIC connections. Each accepted
// connection is served as the member the test named when it connected.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "proto/crypto/constants.h"
#include "proto/crypto/identity.h"
#include "proto/framing.h"
#include "quic/config.h"
#include "quic/endpoint.h"
#include "quic/udp_socket.h"
#include "server/codec/file_frames.h"
#include "server/hub/file_streams.h"
#include "server/hub/hub.h"
#include "server/hub/quotas.h"
#include "server/hub/tests/harness.h"
#include "server/rules/hub_utils.h"
#include "server/store/db.h"

namespace tovra::filetest {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Sets an environment variable for the life of the guard.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The three quota variables unset, so a developer's environment can't leak in.
struct DefaultQuotas {
  EnvVar a{hub::kEnvStorage, nullptr};
  EnvVar b{hub::kEnvUserStorage, nullptr};
  EnvVar c{hub::kEnvUserUploadPerHour, nullptr};
};

// A member's user id (43 characters) made from a fixed seed.
inline std::string user_id_of(std::uint8_t seed) {
  std::array<std::uint8_t, 32> s{};
  s.fill(seed);
  return crypto::identity_from_seed(s).user_id();
}

// PNG bytes of exactly `total` bytes (at least 24) whose header states
// width x height; the rest is filler that depends on `salt`.
inline Bytes png(std::size_t total, std::uint32_t width = 64, std::uint32_t height = 48, std::uint8_t salt = 0) {
  Bytes b(std::max<std::size_t>(total, 24));
  const std::uint8_t head[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  std::copy(std::begin(head), std::end(head), b.begin());
  for (int i = 0; i < 4; ++i) {
    b[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    b[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  for (std::size_t i = 24; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 31 + salt);
  return b;
}

// JPEG bytes with a start-of-frame marker stating width x height.
inline Bytes jpeg(std::size_t total, std::uint32_t width = 40, std::uint32_t height = 30) {
  Bytes b(std::max<std::size_t>(total, 16), 0);
  const std::uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08};
  std::copy(std::begin(head), std::end(head), b.begin());
  b[7] = static_cast<std::uint8_t>(height >> 8);
  b[8] = static_cast<std::uint8_t>(height);
  b[9] = static_cast<std::uint8_t>(width >> 8);
  b[10] = static_cast<std::uint8_t>(width);
  return b;
}

inline std::span<const std::uint8_t> text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// What came back on one file stream.
struct Transfer {
  std::optional<FileReply> reply;  // none: the stream ended without a reply
  Bytes data;                      // the bytes after the reply
  std::string failure;             // a read failure, if any
};

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Reads the reply frame and everything after it.
inline asio::awaitable<Transfer> read_transfer(quic::Stream& stream) {
  Transfer t;
  std::array<std::uint8_t, 4> header{};
  std::size_t got = 0;
  while (got < 4) {
    auto n = co_await stream.read_some(std::span(header).subspan(got));
    if (!n) {
      t.failure = n.message();
      co_return t;
    }
    if (*n == 0) {
      if (got) t.failure = "ended inside the length";
      co_return t;
    }
    got += *n;
  }
  const std::uint32_t len = (std::uint32_t(header[0]) << 24) | (std::uint32_t(header[1]) << 16) |
                            (std::uint32_t(header[2]) << 8) | header[3];
  Bytes body(len);
  if (auto st = co_await stream.read_exact(body); !st) {
    t.failure = st.message();
    co_return t;
  }
  auto reply = framing::decode_file_reply(std::span<const std::uint8_t>(body));
  if (!reply) {
    t.failure = reply.error().text();
    co_return t;
  }
  t.reply = std::move(reply).value();
  auto rest = co_await stream.read_to_end(32u << 20);
  if (rest) t.data = std::move(*rest);
  else t.failure = rest.message();
  co_return t;
}

class FileClient {
 public:
  quic::Connection conn;

  // Opens a stream and writes `preamble` (nothing when empty).
  asio::awaitable<quic::Stream> open(std::string_view preamble = protocol::FILE_PREAMBLE) {
    auto s = co_await conn.open_bidi();
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.message());
    quic::Stream stream = std::move(*s);
    if (!preamble.empty()) {
      auto w = co_await stream.write(text_bytes(preamble));
      EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.message());
    }
    co_return stream;
  }

  // Writes the request frame on an open stream.
  static asio::awaitable<void> send_request(quic::Stream& stream, const FileRequest& request) {
    const Bytes frame = framing::encode_file_request(request);
    auto w = co_await stream.write(frame);
    EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.message());
  }

  // One whole exchange: preamble, request, `payload` (written beside the
  // reading, so a refusal before the bytes doesn't hold it up), finish, then
  // the reply and the bytes after it.
  //
  // Note: these helpers take views and build their own values: g++ 12 may
  // destroy a temporary with a destructor twice when it is made inside a
  // co_await expression, so callers pass named values or literals only.
  asio::awaitable<Transfer> exchange(const FileRequest& request, std::span<const std::uint8_t> payload = {}) {
    quic::Stream stream = co_await open();
    co_await send_request(stream, request);
    auto ex = co_await asio::this_coro::executor;
    Bytes owned(payload.begin(), payload.end());
    asio::co_spawn(ex, write_payload(stream, std::move(owned)), asio::detached);
    co_return co_await read_transfer(stream);
  }

  asio::awaitable<Transfer> get(std::string_view id) {
    const FileRequest request{file::Get{std::string(id)}};
    co_return co_await exchange(request);
  }

  asio::awaitable<Transfer> put(FileKind kind, std::span<const std::uint8_t> bytes,
                                std::string_view name = "picture.png", std::string_view mime = "image/png") {
    const FileRequest request{file::Put{kind, std::string(name), std::string(mime), bytes.size()}};
    co_return co_await exchange(request, bytes);
  }

  asio::awaitable<Transfer> backup(std::string_view item) {
    const FileRequest request{file::Backup{std::string(item)}};
    co_return co_await exchange(request);
  }

 private:
  static asio::awaitable<void> write_payload(quic::Stream stream, Bytes payload) {
    if (!payload.empty()) {
      Status written = co_await stream.write(payload);
      if (!written) co_return;  // refused: stopped by the server
    }
    (void)co_await stream.finish();
  }
};

class FileCommunity {
 public:
  FileCommunity() {
    auto db = db::Db::open(dir.path() / "tovra.db", [this] { return wall_ms.load(); });
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.message());
    EXPECT_TRUE(db->set_meta("name", "File Community").ok());
    auto s = udp::bind_socket(io.get_executor(), "127.0.0.1:0", quic::ServerConfig{hubtest::test_identity()});
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.message());
    endpoint = std::shared_ptr<quic::Endpoint>(std::move(s->endpoint));
    auto c = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
    EXPECT_TRUE(c.ok());
    client_endpoint = std::move(c->endpoint);
    hub::HubOptions options;
    options.hub_log = log.logger("tovra_server::hub");
    options.conn_log = log.logger("tovra_server::conn");
    options.clock = [this] { return mono_now(); };
    hub = hub::Hub::create(std::move(*db), hubtest::test_identity().fingerprint, "127.0.0.1",
                           endpoint->local_address().port(), dir.path() / "files", std::move(options));
    uploads = std::make_shared<hub::UploadTally>([this] { return mono_now(); });
    timeouts.preamble = 2s;
    timeouts.request = 2s;
    timeouts.upload = 20s;
    timeouts.linger = 2s;
    asio::co_spawn(io, serve(), asio::detached);
  }

  ~FileCommunity() {
    streams.clear();
    connections.clear();
    endpoint->close(0, "server shutting down");
    client_endpoint->close(0, "");
    io.restart();
    io.run_for(100ms);
  }

  // Members with a role, as the store knows them.
  std::string add_member(std::uint8_t seed, MemberRole role = MemberRole::Member) {
    const std::string id = user_id_of(seed);
    EXPECT_TRUE(hub->db().upsert_member(id, fmt::format("member{}", seed), role).ok());
    return id;
  }

  // Connects a client that the server serves as `user_id`.
  asio::awaitable<FileClient> connect(std::string_view user_id) {
    {
      std::lock_guard lock(mu);
      pending_users.emplace_back(user_id);
    }
    quic::ClientConfig config;
    config.verifier = quic::make_pinned_verifier(hubtest::test_identity().fingerprint, 32);
    auto conn = co_await client_endpoint->connect(endpoint->local_address(), config);
    EXPECT_TRUE(conn.ok());
    FileClient c;
    c.conn = std::move(*conn);
    auto hs = co_await c.conn.handshake();
    EXPECT_TRUE(hs.ok()) << (hs.ok() ? "" : hs.message());
    co_return c;
  }

  // Runs `body` on the runtime until it ends (at most `limit`).
  void run(std::function<asio::awaitable<void>()> body, std::chrono::seconds limit = 60s) {
    hubtest::run_on(io, std::move(body), limit);
  }

  // Writes a stored file with its row, as an upload would leave it.
  std::string plant_file(std::string_view owner, FileKind kind, const Bytes& bytes, std::string id) {
    db::StoredFile row;
    row.id = id;
    row.owner = std::string(owner);
    row.kind = kind;
    row.name = "planted.png";
    row.mime = "image/png";
    row.size = static_cast<std::int64_t>(bytes.size());
    EXPECT_TRUE(hub->db().insert_file(row).ok());
    std::FILE* f = std::fopen((files_dir() / id).c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return id;
  }

  std::filesystem::path files_dir() const { return dir.path() / "files"; }

  // Names in the files folder.
  std::vector<std::string> folder_names() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(files_dir())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  hub::MonoTime mono_now() const { return hub::MonoTime{} + std::chrono::hours(1000) + mono_offset.load(); }

  DefaultQuotas quotas;
  asio::io_context io;
  hubtest::TempDir dir;
  hubtest::CapturedLog log;
  std::atomic<std::int64_t> wall_ms{1'700'000'000'000};
  std::atomic<std::chrono::nanoseconds> mono_offset{std::chrono::nanoseconds{0}};
  std::shared_ptr<quic::Endpoint> endpoint;
  std::unique_ptr<quic::Endpoint> client_endpoint;
  std::shared_ptr<hub::Hub> hub;
  std::shared_ptr<hub::UploadTally> uploads;
  conn::FileStreamTimeouts timeouts;
  std::mutex mu;
  std::deque<std::string> pending_users;
  std::vector<conn::FileStreams> streams;
  std::vector<quic::Connection> connections;

 private:
  asio::awaitable<void> serve() {
    for (;;) {
      auto attempt = co_await endpoint->accept();
      if (!attempt) co_return;
      quic::Connection connection = std::move(*attempt);
      std::string user;
      {
        std::lock_guard lock(mu);
        if (pending_users.empty()) continue;
        user = pending_users.front();
        pending_users.pop_front();
      }
      if (!(co_await connection.handshake())) continue;
      auto ex = co_await asio::this_coro::executor;
      streams.push_back(conn::start_file_streams(ex, connection, conn::FileStreamContext{hub, uploads, user, timeouts}));
      connections.push_back(connection);  // as the connection task would hold it
    }
  }
};

}  // namespace tovra::filetest
