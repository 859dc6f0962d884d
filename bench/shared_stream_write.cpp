// Stream fan-out of one video frame: a sending endpoint writes each 12,500-byte
// frame (3 Mbit/s at 30 fps) on a new unidirectional stream of each of 10
// connections over loopback QUIC, once with `write` (the bytes copied into
// every stream's buffer) and once with `write_shared` (every stream refers to
// the one buffer), in the same run. Prints, per frame and stream, the sending
// thread's CPU time and the bytes it allocated, and the ratio of the two ways.
// Optional first argument: frames per way (default 2000).
#include <asio.hpp>
#include <fmt/format.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "quic/config.h"
#include "quic/connection.h"
#include "quic/endpoint.h"
#include "quic/udp_socket.h"

// ---- Bytes allocated by the sending thread ----
namespace {
thread_local bool g_count = false;
std::atomic<std::uint64_t> g_alloc_bytes{0};
}  // namespace
void* operator new(std::size_t n) {
  if (g_count) g_alloc_bytes.fetch_add(n, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace tovra;

namespace {

constexpr int kConnections = 10;
constexpr std::size_t kFrameBytes = 3'000'000 / 8 / 30;
constexpr int kFramesInFlight = 30;  // then the sender waits for their delivery

double thread_cpu_seconds() {
  clockid_t id;
  if (pthread_getcpuclockid(pthread_self(), &id) != 0) return 0;
  timespec ts{};
  clock_gettime(id, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Figures {
  double cpu_us = 0;       // per frame and stream
  double alloc_bytes = 0;  // per frame and stream
};

// Sends `frames` frames to every connection of `out`; `shared` picks the way.
asio::awaitable<Figures> send_frames(std::vector<quic::Connection>& out, int frames, bool shared) {
  std::vector<std::uint8_t> bytes(kFrameBytes);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  const auto frame = std::make_shared<const std::vector<std::uint8_t>>(bytes);
  std::vector<quic::Stream> pending;
  g_alloc_bytes = 0;
  g_count = true;
  const double cpu0 = thread_cpu_seconds();
  for (int f = 0; f < frames; ++f) {
    for (auto& c : out) {
      auto s = co_await c.open_uni();
      if (!s) std::abort();
      Status st;
      if (shared) {
        auto writing = s->write_shared(frame);
        st = co_await std::move(writing);
      } else {
        st = co_await s->write(*frame);
      }
      if (!st) std::abort();
      (void)co_await s->finish();
      pending.push_back(std::move(*s));
    }
    if ((f + 1) % kFramesInFlight == 0 || f + 1 == frames) {
      for (auto& s : pending) (void)co_await s.wait_delivered();
      pending.clear();
    }
  }
  const double cpu = thread_cpu_seconds() - cpu0;
  g_count = false;
  const double n = double(frames) * kConnections;
  co_return Figures{cpu * 1e6 / n, double(g_alloc_bytes.load()) / n};
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 2000;
  auto identity = quic::generate_identity();
  if (!identity) return 1;

  // The receivers run on their own thread, so the sender's thread time is
  // the sending side's alone.
  asio::io_context rx_io;
  auto rx_ep = udp::bind_socket(rx_io.get_executor(), "127.0.0.1:0");
  asio::io_context tx_io;
  auto tx_ep = udp::bind_socket(tx_io.get_executor(), "127.0.0.1:0", quic::ServerConfig{*identity});
  if (!rx_ep || !tx_ep) return 1;
  std::atomic<std::uint64_t> received{0};

  quic::ClientConfig config;
  config.verifier = quic::make_pinned_verifier(identity->fingerprint, 32, std::make_shared<quic::SeenSlot>());
  std::vector<quic::Connection> clients;
  const auto to = tx_ep->endpoint->local_address();
  asio::co_spawn(rx_io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kConnections; ++i) {
      auto c = co_await rx_ep->endpoint->connect(to, config);
      if (!c) std::abort();
      auto shaken = co_await c->handshake();
      if (!shaken) std::abort();
      clients.push_back(*c);
      asio::co_spawn(rx_io, [c = *c, &received]() mutable -> asio::awaitable<void> {
        for (;;) {
          auto s = co_await c.accept_uni();
          if (!s) co_return;
          auto b = co_await s->read_to_end(1 << 20);
          if (b) received += b->size();
        }
      }, asio::detached);
    }
  }, asio::detached);
  auto rx_work = asio::make_work_guard(rx_io);
  std::thread rx_thread([&] { rx_io.run(); });

  Figures copied, shared;
  asio::co_spawn(tx_io, [&]() -> asio::awaitable<void> {
    std::vector<quic::Connection> out;
    for (int i = 0; i < kConnections; ++i) {
      auto c = co_await tx_ep->endpoint->accept();
      if (!c) std::abort();
      auto shaken = co_await c->handshake();
      if (!shaken) std::abort();
      out.push_back(*c);
    }
    (void)co_await send_frames(out, frames / 10, false);  // warm-up
    copied = co_await send_frames(out, frames, false);
    shared = co_await send_frames(out, frames, true);
    for (auto& c : out) c.close(0, "");
  }, [&](std::exception_ptr) { tx_ep->endpoint->close(0, ""); });
  tx_io.run();
  rx_work.reset();
  asio::post(rx_io, [&] { rx_ep->endpoint->close(0, ""); });
  rx_thread.join();

  fmt::print("stream fan-out: {} frames of {} bytes to {} connections each way, {} MB received\n", frames,
             kFrameBytes, kConnections, received.load() / 1'000'000);
  fmt::print("  write (copy per stream):   {:6.2f} us CPU, {:8.0f} bytes allocated per frame and stream\n",
             copied.cpu_us, copied.alloc_bytes);
  fmt::print("  write_shared (one buffer): {:6.2f} us CPU, {:8.0f} bytes allocated per frame and stream\n",
             shared.cpu_us, shared.alloc_bytes);
  if (copied.cpu_us > 0 && copied.alloc_bytes > 0)
    fmt::print("  shared / copy: CPU {:.2f}, bytes allocated {:.3f}\n", shared.cpu_us / copied.cpu_us,
               shared.alloc_bytes / copied.alloc_bytes);
}
