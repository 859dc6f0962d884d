// Call-media relay: a voice room of 10 and of 25 participants, each sending
// 50 audio datagrams per second of 120 bytes through an in-process server
// over loopback QUIC, beside a plain UDP forwarder doing the same fan-out
// (the floor for this work). Prints the server's CPU time and heap
// allocations per relayed datagram and the added latency (median, 99th
// percentile). Then one publisher sends 3 Mbit/s of video to 10
// subscribers, one of which never reads, and the delivered rate of the
// healthy ones is printed.
#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>
#include <vector>

#include "proto/base64.h"
#include "proto/crypto/constants.h"
#include "proto/crypto/identity.h"
#include "proto/framing.h"
#include "quic/config.h"
#include "quic/endpoint.h"
#include "quic/udp_socket.h"
#include "server/hub/conn.h"
#include "server/hub/hub.h"
#include "server/store/db.h"

// ---- Allocation count of the server thread ----
namespace {
thread_local bool g_count = false;
std::atomic<std::uint64_t> g_allocs{0};
}  // namespace
void* operator new(std::size_t n) {
  if (g_count) g_allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tovra {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDatagramBytes = 120;
constexpr int kPerSecond = 50;
constexpr auto kRunTime = 3s;

double thread_cpu_seconds(pthread_t t) {
  clockid_t id;
  if (pthread_getcpuclockid(t, &id) != 0) return 0;
  timespec ts{};
  clock_gettime(id, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::uint64_t now_ns() {
  return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

struct Latencies {
  std::vector<double> us;
  void add(std::uint64_t sent) { us.push_back(double(now_ns() - sent) / 1000.0); }
  std::pair<double, double> median_p99() {
    if (us.empty()) return {0, 0};
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
  }
};

// ---- The in-process community ----
struct Server {
  Server() {
    dir = std::filesystem::temp_directory_path() / fmt::format("tovra-bench-{}", ::getpid());
    std::filesystem::create_directories(dir);
    auto db = db::Db::open(dir / "tovra.db");
    if (!db) std::abort();
    (void)db->create_invite("bench", "", std::nullopt, std::nullopt, MemberRole::Member);
    channel = db->create_channel("Bench", static_cast<std::uint8_t>(ChannelKind::Voice))->id;
    auto id = quic::generate_identity();
    identity = *id;
    auto s = udp::bind_socket(io.get_executor(), "127.0.0.1:0", quic::ServerConfig{identity});
    endpoint = std::shared_ptr<quic::Endpoint>(std::move(s->endpoint));
    hub = hub::Hub::create(std::move(*db), identity.fingerprint, "127.0.0.1", endpoint->local_address().port(),
                           dir / "files");
    asio::co_spawn(io, conn::accept_loop(hub, endpoint), asio::detached);
    thread = std::thread([this] {
      auto guard = asio::make_work_guard(io);
      io.run();
    });
  }
  ~Server() {
    asio::post(io, [this] { endpoint->close(0, "server shutting down"); });
    std::this_thread::sleep_for(100ms);
    io.stop();
    thread.join();
    std::filesystem::remove_all(dir);
  }
  double cpu() { return thread_cpu_seconds(thread.native_handle()); }
  void count_allocations(bool on) {
    asio::post(io, [on] { g_count = on; });
  }

  std::filesystem::path dir;
  asio::io_context io;
  quic::ServerIdentity identity;
  std::shared_ptr<quic::Endpoint> endpoint;
  std::shared_ptr<hub::Hub> hub;
  std::int64_t channel = 0;
  std::thread thread;
};

// ---- A minimal logged-in client ----
struct Client {
  crypto::IdentityKey id = crypto::new_identity();
  quic::Connection conn;
  quic::Stream control;
  std::uint32_t voice = 0;

  asio::awaitable<std::optional<ServerFrame>> frame() {
    std::array<std::uint8_t, 4> h{};
    Status head = co_await control.read_exact(h);
    if (!head) co_return std::nullopt;
    std::vector<std::uint8_t> body((std::uint32_t(h[0]) << 24) | (std::uint32_t(h[1]) << 16) |
                                   (std::uint32_t(h[2]) << 8) | h[3]);
    Status rest = co_await control.read_exact(body);
    if (!rest) co_return std::nullopt;
    auto f = framing::decode_server_frame(body);
    if (!f) co_return std::nullopt;
    co_return std::move(f).value();
  }
  asio::awaitable<std::optional<ServerFrame>> reply(std::uint64_t re) {
    for (;;) {
      auto f = co_await frame();
      if (!f || f->re == re) co_return f;
    }
  }
  asio::awaitable<bool> send(std::uint64_t id, Request r) {
    auto bytes = framing::encode_client_frame(ClientFrame{id, std::move(r)});
    Status st = co_await control.write(bytes);
    co_return st.ok();
  }

  asio::awaitable<bool> join(quic::Endpoint& ep, Server& s, quic::TransportConfig transport) {
    quic::ClientConfig cfg;
    cfg.verifier = quic::make_pinned_verifier(s.identity.fingerprint, 32);
    cfg.transport = transport;
    auto c = co_await ep.connect(s.endpoint->local_address(), cfg);
    if (!c) co_return false;
    Status hs = co_await c->handshake();
    if (!hs) co_return false;
    conn = std::move(*c);
    auto st = co_await conn.open_bidi();
    if (!st) co_return false;
    control = std::move(*st);
    const auto pre = protocol::CONTROL_PREAMBLE;
    (void)co_await control.write(std::span(reinterpret_cast<const std::uint8_t*>(pre.data()), pre.size()));
    auto hello = co_await frame();
    if (!hello) co_return false;
    auto exporter = co_await conn.export_keying_material(std::string(protocol::TLS_EXPORTER_LABEL));
    req::Login l;
    l.proto = protocol::PROTOCOL_VERSION;
    l.user_id = id.user_id();
    auto msg = crypto::login_proof_message(std::get<ev::Hello>(hello->ev).nonce, *exporter, l.user_id);
    auto sig = id.sign(*msg);
    l.sig.assign(sig.begin(), sig.end());
    l.name = "bench";
    l.invite = "bench";
    co_await send(1, l);
    auto ready = co_await reply(1);
    if (!ready || !std::holds_alternative<ev::Ready>(ready->ev)) co_return false;
    std::array<std::uint8_t, 32> key{};
    key.fill(9);
    crypto::PublicKey pk{};
    std::copy(key.begin(), key.end(), pk.begin());
    auto ksig = crypto::sign_session_key(id, s.channel, pk);
    req::VoiceJoin j;
    j.channel_id = s.channel;
    j.e2ee_pub = base64::encode(std::span<const std::uint8_t>(key));
    j.e2ee_sig = base64::encode(std::span<const std::uint8_t>(ksig));
    co_await send(2, j);
    auto vr = co_await reply(2);
    if (!vr || !std::holds_alternative<ev::VoiceReady>(vr->ev)) co_return false;
    voice = std::get<ev::VoiceReady>(vr->ev).session;
    // Drain events from now on so the control stream never backs up.
    asio::co_spawn(co_await asio::this_coro::executor, drain(), asio::detached);
    co_return true;
  }
  asio::awaitable<void> drain() {
    for (;;) {
      auto f = co_await frame();
      if (!f) co_return;
    }
  }
};

asio::awaitable<void> sleep_until(Clock::time_point t) {
  asio::steady_timer timer(co_await asio::this_coro::executor, t);
  asio::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

std::vector<std::uint8_t> audio_datagram(std::uint64_t stamp) {
  std::vector<std::uint8_t> d(kDatagramBytes, 0x55);
  d[0] = 0xA1;
  d[1] = 0;
  for (int i = 0; i < 8; ++i) d[14 + i] = std::uint8_t(stamp >> (56 - 8 * i));
  return d;
}
std::uint64_t stamp_of(std::span<const std::uint8_t> d, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | d[at + i];
  return v;
}

struct Figures {
  double cpu_per_datagram_us = 0;
  double allocs_per_datagram = 0;
  double median_us = 0, p99_us = 0;
  std::uint64_t relayed = 0;
};

// Each sender spreads its 50 datagrams per second over the second, all
// senders offset from one another.
Figures run_quic_room(int n) {
  Server server;
  asio::io_context io;
  auto ce = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
  std::shared_ptr<quic::Endpoint> ep(std::move(ce->endpoint));
  std::vector<Client> clients(n);
  Latencies lat;
  std::uint64_t received = 0;
  bool ok = true;
  bool stop = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (auto& c : clients) {
          const bool joined = co_await c.join(*ep, server, quic::client_transport());
          if (!joined) ok = false;
        }
        co_await sleep_until(Clock::now() + 200ms);
      },
      [&](std::exception_ptr) { io.stop(); });
  io.run();
  if (!ok) {
    fmt::print("  setup failed\n");
    return {};
  }
  io.restart();
  for (auto& c : clients) {
    asio::co_spawn(io, [&c, &lat, &received, &stop]() -> asio::awaitable<void> {
      while (!stop) {
        auto d = co_await c.conn.read_datagram();
        if (!d) co_return;
        lat.add(stamp_of(*d, 14));
        ++received;
      }
    }, asio::detached);
  }
  const double cpu0 = server.cpu();
  server.count_allocations(true);
  const std::uint64_t allocs0 = g_allocs.load();
  const auto start = Clock::now();
  const auto period = std::chrono::nanoseconds(1'000'000'000 / kPerSecond);
  for (int i = 0; i < n; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      auto next = start + period * i / n;
      while (next < start + kRunTime) {
        co_await sleep_until(next);
        auto d = audio_datagram(now_ns());
        (void)co_await clients[i].conn.send_datagram(d);
        next += period;
      }
    }, asio::detached);
  }
  io.run_for(kRunTime + 300ms);
  server.count_allocations(false);
  std::this_thread::sleep_for(20ms);
  const double cpu = server.cpu() - cpu0;
  const std::uint64_t allocs = g_allocs.load() - allocs0;
  stop = true;
  for (auto& c : clients) c.conn.close(0, "");
  ep->close(0, "");
  io.restart();
  io.run_for(100ms);
  Figures f;
  f.relayed = received;
  f.cpu_per_datagram_us = received ? cpu * 1e6 / double(received) : 0;
  f.allocs_per_datagram = received ? double(allocs) / double(received) : 0;
  std::tie(f.median_us, f.p99_us) = lat.median_p99();
  return f;
}

// The floor: one thread receives each datagram on a plain UDP socket and
// sends it to every other member's socket.
Figures run_plain_forwarder(int n) {
  asio::io_context fio;
  asio::ip::udp::socket fwd(fio, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto fwd_addr = fwd.local_endpoint();
  asio::io_context io;
  std::vector<asio::ip::udp::socket> socks;
  std::vector<asio::ip::udp::endpoint> addrs;
  for (int i = 0; i < n; ++i) {
    socks.emplace_back(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    addrs.push_back(socks.back().local_endpoint());
  }
  std::atomic<bool> stop{false};
  std::thread forwarder([&] {
    std::array<std::uint8_t, 2048> buf{};
    while (!stop) {
      asio::ip::udp::endpoint from;
      asio::error_code ec;
      const std::size_t len = fwd.receive_from(asio::buffer(buf), from, 0, ec);
      if (ec) continue;
      for (const auto& a : addrs)
        if (a != from) fwd.send_to(asio::buffer(buf.data(), len), a, 0, ec);
    }
  });
  Latencies lat;
  std::uint64_t received = 0;
  for (auto& s : socks) {
    asio::co_spawn(io, [&s, &lat, &received]() -> asio::awaitable<void> {
      std::array<std::uint8_t, 2048> buf{};
      for (;;) {
        asio::ip::udp::endpoint from;
        asio::error_code ec;
        const std::size_t len =
            co_await s.async_receive_from(asio::buffer(buf), from, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        if (len >= 22) {
          lat.add(stamp_of(buf, 14));
          ++received;
        }
      }
    }, asio::detached);
  }
  const double cpu0 = thread_cpu_seconds(forwarder.native_handle());
  const auto start = Clock::now();
  const auto period = std::chrono::nanoseconds(1'000'000'000 / kPerSecond);
  for (int i = 0; i < n; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      auto next = start + period * i / n;
      while (next < start + kRunTime) {
        co_await sleep_until(next);
        auto d = audio_datagram(now_ns());
        asio::error_code ec;
        socks[i].send_to(asio::buffer(d), fwd_addr, 0, ec);
        next += period;
      }
    }, asio::detached);
  }
  io.run_for(kRunTime + 300ms);
  const double cpu = thread_cpu_seconds(forwarder.native_handle()) - cpu0;
  stop = true;
  {
    const std::uint8_t wake = 0;  // the forwarder waits in a blocking receive
    asio::error_code ec;
    socks[0].send_to(asio::buffer(&wake, 1), fwd_addr, 0, ec);
  }
  forwarder.join();
  Figures f;
  f.relayed = received;
  f.cpu_per_datagram_us = received ? cpu * 1e6 / double(received) : 0;
  std::tie(f.median_us, f.p99_us) = lat.median_p99();
  return f;
}

std::vector<std::uint8_t> video_packet(bool key, std::uint64_t stamp, std::size_t payload) {
  std::vector<std::uint8_t> p(22 + payload, 0x77);
  p[0] = 0xB1;
  p[1] = 1;
  p[2] = key ? 1 : 0;
  p[3] = 1;
  p[18] = std::uint8_t(payload >> 24);
  p[19] = std::uint8_t(payload >> 16);
  p[20] = std::uint8_t(payload >> 8);
  p[21] = std::uint8_t(payload);
  for (int i = 0; i < 8; ++i) p[22 + i] = std::uint8_t(stamp >> (56 - 8 * i));
  return p;
}

void run_video() {
  constexpr int kSubscribers = 10;
  constexpr std::size_t kFrameBytes = 3'000'000 / 8 / 30;  // 3 Mbit/s at 30 frames per second
  Server server;
  asio::io_context io;
  auto ce = udp::bind_socket(io.get_executor(), "127.0.0.1:0");
  std::shared_ptr<quic::Endpoint> ep(std::move(ce->endpoint));
  Client publisher;
  std::vector<Client> subs(kSubscribers);
  bool ok = true;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ok = co_await publisher.join(*ep, server, quic::client_transport());
        TrackInfo cam;
        cam.id = 1;
        cam.kind = TrackKind::Camera;
        co_await publisher.send(3, req::Publish{cam});
        for (int i = 0; i < kSubscribers; ++i) {
          auto t = quic::client_transport();
          if (i == 0) t.connection_window = t.stream_window = 64 << 10;  // the stalled one
          const bool joined = co_await subs[i].join(*ep, server, t);
          if (!joined) ok = false;
          co_await subs[i].send(3, req::Subscribe{publisher.voice, 1});
        }
        co_await sleep_until(Clock::now() + 200ms);
      },
      [&](std::exception_ptr) { io.stop(); });
  io.run();
  if (!ok) {
    fmt::print("  video setup failed\n");
    return;
  }
  io.restart();
  std::vector<std::uint64_t> bytes(kSubscribers, 0), frames(kSubscribers, 0);
  int sent = 0;
  Latencies lat;
  for (int i = 1; i < kSubscribers; ++i) {
    asio::co_spawn(io, [&, i]() -> asio::awaitable<void> {
      for (;;) {
        auto s = co_await subs[i].conn.accept_uni();
        if (!s) co_return;
        auto b = co_await s->read_to_end(16 << 20);
        if (!b) continue;
        bytes[i] += b->size();
        ++frames[i];
        lat.add(stamp_of(*b, 22));
      }
    }, asio::detached);
  }
  const auto start = Clock::now();
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    auto next = start;
    for (int f = 0; next < start + kRunTime; ++f) {
      co_await sleep_until(next);
      auto p = video_packet(f % 60 == 0, now_ns(), kFrameBytes);
      auto s = co_await publisher.conn.open_uni();
      if (s) {
        ++sent;
        (void)co_await s->write(p);
        (void)co_await s->finish();
      }
      next += 33'333us;
    }
  }, asio::detached);
  io.run_for(kRunTime + 500ms);
  const double secs = std::chrono::duration<double>(kRunTime).count();
  double lo = 1e18, hi = 0;
  for (int i = 1; i < kSubscribers; ++i) {
    const double mbit = double(bytes[i]) * 8 / secs / 1e6;
    lo = std::min(lo, mbit);
    hi = std::max(hi, mbit);
  }
  auto [med, p99] = lat.median_p99();
  fmt::print("video: 1 publisher at 3.0 Mbit/s, 10 subscribers, 1 stalled\n");
  fmt::print("  frames sent {}, received by the first healthy subscriber {}\n", sent, frames[1]);
  fmt::print("  delivered to each healthy subscriber: {:.2f} to {:.2f} Mbit/s; frame latency median {:.0f} us, p99 {:.0f} us\n",
             lo, hi, med, p99);
  for (auto& c : subs) c.conn.close(0, "");
  publisher.conn.close(0, "");
  ep->close(0, "");
  io.restart();
  io.run_for(100ms);
}

}  // namespace
}  // namespace tovra

int main() {
  using namespace tovra;
  fmt::print("audio relay: {} datagrams/s of {} bytes per participant, {} s per run\n", kPerSecond, kDatagramBytes,
             std::chrono::seconds(kRunTime).count());
  for (int n : {10, 25}) {
    const Figures q = run_quic_room(n);
    const Figures u = run_plain_forwarder(n);
    fmt::print("room of {}:\n", n);
    fmt::print("  QUIC relay:    {:8} relayed, {:6.2f} us CPU and {:5.1f} allocations per relayed datagram, "
               "latency median {:6.0f} us, p99 {:6.0f} us\n",
               q.relayed, q.cpu_per_datagram_us, q.allocs_per_datagram, q.median_us, q.p99_us);
    fmt::print("  UDP forwarder: {:8} relayed, {:6.2f} us CPU per relayed datagram, latency median {:6.0f} us, "
               "p99 {:6.0f} us\n",
               u.relayed, u.cpu_per_datagram_us, u.median_us, u.p99_us);
    if (u.cpu_per_datagram_us > 0)
      fmt::print("  CPU ratio relay / forwarder: {:.2f}\n", q.cpu_per_datagram_us / u.cpu_per_datagram_us);
  }
  run_video();
}
