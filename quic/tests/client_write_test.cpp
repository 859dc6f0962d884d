// A client's write leaves while it is being made: the bytes are sent before
// the rest of the client's executor queue runs, not after it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "quic/tests/harness.h"

namespace tovra::quic {
namespace {

using namespace testing;

// A server on a thread of its own that reads one stream to its end. (The
// bytes of each case fit the first congestion window: more would wait for
// acknowledgements, which the blocked client thread could not read.)
class ReadingServer {
 public:
  ReadingServer() {
    auto s = udp::bind_socket(io_.get_executor(), "127.0.0.1:0", ServerConfig{test_identity(), server_transport()});
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.message());
    endpoint_ = std::move(s->endpoint);
  }
  ~ReadingServer() {
    asio::post(io_, [this] { endpoint_->close(0, ""); });
    work_.reset();
    if (thread_.joinable()) thread_.join();
  }

  // Accepts one connection and reads its first stream: `got` counts the
  // bytes as they come, `fin` tells its end arrived.
  void start() {
    asio::co_spawn(io_, [this]() -> asio::awaitable<void> {
      auto c = co_await endpoint_->accept();
      if (!c) co_return;
      conn_ = *c;
      auto s = co_await c->accept_bidi();
      if (!s) co_return;
      std::vector<std::uint8_t> buf(64 << 10);
      for (;;) {
        auto n = co_await s->read_some(buf);
        if (!n || *n == 0) break;
        got += *n;
      }
      fin = true;
    }, asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  asio::ip::udp::endpoint address() const { return endpoint_->local_address(); }
  std::atomic<std::size_t> got{0};
  std::atomic<bool> fin{false};

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::unique_ptr<Endpoint> endpoint_;
  std::optional<Connection> conn_;
  std::thread thread_;
};

// Blocks the calling thread until `done` holds, at most 10 s; whether it did.
bool wait_blocking(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  return done();
}

TEST(ClientWrites, LeaveBeforeTheWorkQueuedBehindThem) {
  struct Case {
    const char* what;
    std::size_t bytes;
    bool finish;  // the FIN goes with them (written by finish())
  };
  for (const Case k : {Case{"one small frame", 60, false}, Case{"several packets' worth", 8000, false},
                       Case{"bytes and their end", 300, true}}) {
    SCOPED_TRACE(k.what);
    ReadingServer server;
    server.start();
    asio::io_context io;  // the client's: one thread, this one
    auto c = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
    ASSERT_TRUE(c.ok());
    std::unique_ptr<Endpoint> client = std::move(c->endpoint);
    bool bytes_in_time = false;
    bool fin_in_time = true;
    run_with_watchdog(io, [&]() -> asio::awaitable<void> {
      auto conn = co_await client->connect(server.address(), test_client_config());
      EXPECT_TRUE(conn.ok());
      if (!conn) co_return;
      EXPECT_TRUE((co_await conn->handshake()).ok());
      auto stream = co_await conn->open_bidi();
      EXPECT_TRUE(stream.ok());
      if (!stream) co_return;
      // Queued ahead of whatever the write leaves for later: this handler
      // holds the client's only thread until the server has every byte.
      const std::size_t want = k.bytes;
      asio::post(io, [&, want] { bytes_in_time = wait_blocking([&] { return server.got >= want; }); });
      const auto data = pattern(k.bytes);
      Status w = co_await stream->write(data);
      EXPECT_TRUE(w.ok());
      if (k.finish) {
        // The same for the end of the stream, behind a handler of its own.
        fin_in_time = false;
        asio::post(io, [&] { fin_in_time = wait_blocking([&] { return server.fin.load(); }); });
        EXPECT_TRUE((co_await stream->finish()).ok());
      }
      EXPECT_TRUE(co_await until([&] { return server.got >= want && (!k.finish || server.fin); }));
      conn->close(0, "");
    }, 60s, [&] { client->close(0, ""); });
    EXPECT_TRUE(bytes_in_time) << "the bytes waited for the work queued after the write";
    EXPECT_TRUE(fin_in_time) << "the end waited for the work queued after finish()";
    EXPECT_EQ(server.got.load(), k.bytes);
  }
}

}  // namespace
}  // namespace tovra::quic
