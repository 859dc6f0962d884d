// Idle sessions of the client engine beside bare QUIC connections.
//
// For N = 10 and 100 saved servers (each an in-process server with its own
// certificate on its own UDP socket on loopback, speaking the greeting and
// answering the login with a small ready), one measurement runs the engine
// with those N servers saved (one identity, N sessions, logged in and idle)
// and another opens N bare quic/ connections (handshake only) to the same
// kind of endpoints. Each measurement runs in a child process of its own, so
// allocator state does not carry over. Printed per mode: heap in use and
// resident memory per connection, and process CPU time per idle minute
// (client and in-process servers together, over the idle window).
//
// Usage: bench_engine_sessions [idle seconds, default 10]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "proto/base64.h"
#include "proto/crypto/constants.h"
#include "proto/framing.h"
#include "quic/connect.h"
#include "quic/endpoint.h"
#include "quic/stream_framing.h"
#include "quic/udp_socket.h"
#include "server/codec/control_frames.h"

using namespace tovra;
using namespace std::chrono_literals;

namespace {

struct Sample {
  double heap = 0;  // bytes in use by malloc
  double rss = 0;   // resident bytes
  double cpu = 0;   // process CPU seconds
};

Sample sample() {
  Sample s;
  s.heap = static_cast<double>(mallinfo2().uordblks);
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  s.rss = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  s.cpu = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  return s;
}

// N minimal servers on one thread: hello, read the login, a small ready,
// then read until the client goes.
class Servers {
 public:
  explicit Servers(int n) {
    for (int i = 0; i < n; ++i) {
      auto id = quic::generate_identity();
      if (!id) throw std::runtime_error(id.message());
      auto s = udp::bind_socket(io_.get_executor(), "127.0.0.1:0", quic::ServerConfig{*id});
      if (!s) throw std::runtime_error(s.message());
      Server srv{std::shared_ptr<quic::Endpoint>(std::move(s->endpoint)), id->fingerprint};
      asio::co_spawn(io_, accept_loop(srv.endpoint), asio::detached);
      servers_.push_back(std::move(srv));
    }
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Servers() {
    for (auto& s : servers_) asio::post(io_, [ep = s.endpoint] { ep->close(0, ""); });
    std::this_thread::sleep_for(50ms);
    work_.reset();
    io_.stop();
    thread_.join();
  }
  struct Server {
    std::shared_ptr<quic::Endpoint> endpoint;
    quic::Fingerprint fingerprint;
  };
  const std::vector<Server>& list() const { return servers_; }

 private:
  asio::awaitable<void> accept_loop(std::shared_ptr<quic::Endpoint> ep) {
    for (;;) {
      auto c = co_await ep->accept();
      if (!c) co_return;
      asio::co_spawn(io_, serve(std::move(*c)), asio::detached);
    }
  }
  static asio::awaitable<void> serve(quic::Connection conn) {
    if (!(co_await conn.handshake()).ok()) co_return;
    auto s = co_await conn.accept_bidi();
    if (!s) co_return;
    std::array<std::uint8_t, 4> pre{};
    if (!(co_await s->read_exact(pre)).ok()) co_return;
    auto hello = framing::encode_server_frame(0, ev::Hello{1, "Bench", Bytes(32, 1)});
    if (!(co_await quic::write_all(*s, hello.bytes())).ok()) co_return;
    if (auto login = co_await quic::read_frame(*s); !login || !*login) co_return;
    ev::Ready ready;
    ready.server.name = "Bench";
    ready.features = {"friends", "channel_newest"};
    for (int i = 1; i <= 5; ++i) ready.channels.push_back(Channel{i, ChannelKind::Text, "general", "", i, i * 10, "x"});
    auto r = framing::encode_server_frame(1, Event(std::move(ready)));
    if (!(co_await quic::write_all(*s, r.bytes())).ok()) co_return;
    for (;;) {
      auto f = co_await quic::read_frame(*s);
      if (!f || !*f) break;
    }
    (void)co_await conn.closed();
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::vector<Server> servers_;
  std::thread thread_;
};

// One measurement: prints "heap_per rss_per cpu_per_min".
int measure(const std::string& mode, int n, int idle_seconds) {
  spdlog::set_level(spdlog::level::warn);
  Servers servers(n);
  std::this_thread::sleep_for(200ms);
  const Sample before = sample();
  Sample settled, after;
  if (mode == "engine") {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("tovra-bench-{}", ::getpid());
    Config config;
    for (const auto& s : servers.list())
      config.servers.push_back(
          ServerEntry{base64::encode(s.fingerprint), "127.0.0.1", s.endpoint->local_address().port(), {}, "Bench"});
    if (!Config::save(dir, config)) return 1;
    EngineOptions options;
    options.data_folder = dir;
    auto engine = Engine::start(std::move(options));
    if (!engine) return 1;
    const auto keys = config.servers;
    for (int i = 0; i < 600; ++i) {
      int up = 0;
      {
        auto st = engine->shared().read();
        for (const auto& s : st->servers) up += s.status.state == state::ConnState::Connected;
      }
      if (up == n) break;
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1s);
    settled = sample();
    std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
    after = sample();
    engine->shutdown();
    std::filesystem::remove_all(dir);
  } else {
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { io.run(); });
    {
      net::ClientEndpoints endpoints(io.get_executor());
      std::vector<quic::Connection> conns;
      std::atomic<int> done{0};
      std::mutex mu;
      for (const auto& s : servers.list())
        asio::co_spawn(
            io,
            [&, port = s.endpoint->local_address().port(), fp = s.fingerprint]() -> asio::awaitable<void> {
              auto c = co_await net::connect(endpoints, "127.0.0.1", port, fp);
              if (c) {
                std::lock_guard lock(mu);
                conns.push_back(std::move(*c));
              }
              ++done;
            },
            asio::detached);
      while (done < n) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(1s);
      settled = sample();
      std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
      after = sample();
      for (auto& c : conns) c.close(0, "");
      std::this_thread::sleep_for(100ms);
    }
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }
  std::printf("%f %f %f\n", (settled.heap - before.heap) / n, (settled.rss - before.rss) / n,
              (after.cpu - settled.cpu) * 60.0 / idle_seconds);
  std::fflush(stdout);
  return 0;
}

// Runs one measurement in a child process and reads its line.
bool run_child(const char* self, const std::string& mode, int n, int idle, double out[3]) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    execl(self, self, "--child", mode.c_str(), std::to_string(n).c_str(), std::to_string(idle).c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  char buf[256];
  for (ssize_t k; (k = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(k));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return std::sscanf(text.c_str(), "%lf %lf %lf", &out[0], &out[1], &out[2]) == 3;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") return measure(argv[2], std::stoi(argv[3]), std::stoi(argv[4]));
  const int idle = argc > 1 ? std::stoi(argv[1]) : 10;
  std::printf("Idle sessions: engine (logged in, idle) beside bare QUIC connections (handshake only)\n");
  std::printf("%6s %-8s %16s %16s %18s\n", "N", "mode", "heap/conn (KiB)", "RSS/conn (KiB)", "CPU ms/idle min");
  for (int n : {10, 100}) {
    double e[3], b[3];
    const bool ok_e = run_child("/proc/self/exe", "engine", n, idle, e);
    const bool ok_b = run_child("/proc/self/exe", "bare", n, idle, b);
    if (ok_e) std::printf("%6d %-8s %16.1f %16.1f %18.1f\n", n, "engine", e[0] / 1024, e[1] / 1024, e[2] * 1000);
    if (ok_b) std::printf("%6d %-8s %16.1f %16.1f %18.1f\n", n, "bare", b[0] / 1024, b[1] / 1024, b[2] * 1000);
    if (ok_e && ok_b)
      std::printf("%6d engine share beyond the transport: heap %.1f KiB/session, CPU %.1f ms/idle min\n", n,
                  (e[0] - b[0]) / 1024, (e[2] - b[2]) * 1000);
  }
  return 0;
}
