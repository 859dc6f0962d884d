// Call-media relay against an in-process server run as tovra-server runs it
// (one QUIC shard per hardware thread, a runtime of several threads), with
// the clients on eight client threads of their own, from 127.0.0.2,
// 127.0.0.3, ... (at most 32 connections per address, as the server admits).
//
// Audio cases: every member of a voice room sends 50 datagrams a second of
// 120 bytes, the senders spread over the second; one second of warm-up, then
// three measured seconds:
//   room10   one room of 10 members
//   room25   one room of 25 members
//   room25-one-shard  the same from one client socket, so that the server
//            sends each shared packet run to one address (the other cases
//            spread members over several sockets, as members on machines of
//            their own are). Members arrive on shards by their connection
//            ids either way; joining a room moves each to the room's shard,
//            and the run prints how many shards each room ended on and
//            how many datagrams one shard handed to another.
//   rooms40  40 rooms of 10 members at once (400 members, 40 voice channels)
// Each beside a plain UDP forwarder doing the same fan-out (one thread, a
// blocking receive, one send per target, within the sender's room): the
// floor for this work. Printed per case: datagrams relayed (received by
// clients) against the expected number, the server's CPU time per relayed
// datagram (all its threads, by their CPU clocks) and the kernel's share of
// it (from /proc's tick samples, rough on short runs), the server threads'
// heap allocations per relayed datagram, the added latency (send stamp in
// the payload to receipt; median, 99th percentile), how busy the busiest
// server (or forwarder) thread and the client threads were (so that a
// saturated thread shows), the server's CPU and allocations per second at
// rest before the traffic, and the CPU ratio relay / forwarder, beside the
// goals: CPU at most twice the forwarder's, no allocation per relayed
// datagram, p99 at most 1 ms in the room of 25, no loss in the 40 rooms.
//
//   video    one publisher sends a 3 Mbit/s camera (30 frames a second, a
//            keyframe every 60) to 10 subscribers, one of which is stalled
//            (small flow-control windows, never reads). Printed: frames sent
//            and received per healthy subscriber, their delivered rate, frame
//            latency, the server's CPU per forwarded megabyte and heap
//            allocations per forwarded frame, beside a UDP forwarder of the
//            same bytes in datagrams of at most 1,200 bytes to the 9 healthy
//            subscribers.
//
// Heap allocations are counted at the malloc level (ngtcp2 and GnuTLS call
// malloc directly) on the server's threads only: "quic-shard-*" and
// "srv-runtime" (and the threads they started, which inherit the name).
// Under AddressSanitizer the count is unavailable.
//
// Usage: bench_voice_relay [room10|room25|room25-one-shard|rooms40|video]   (all by default;
//        one case at a time for `perf record -g`)
//
// Sections: heap allocations of the server's threads; what the side under
// test spent; the client side; the in-process community; a member over
// QUIC; the plain UDP forwarder; audio; video.
#include <pthread.h>

#include <asio.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/thread_cpu.h"
#include "engine/frames.h"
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

// ---------------------------------------------------------------------------
// Heap allocations of the server's threads
//
// malloc and its relatives are replaced in this executable and forward to
// glibc's own entry points; operator new forwards to malloc, so each
// allocation counts once. AddressSanitizer owns malloc: there nothing is
// replaced.
#if defined(__SANITIZE_ADDRESS__)
#define TOVRA_BENCH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVRA_BENCH_ASAN 1
#endif
#endif

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_server_allocations{0};
}  // namespace

#ifndef TOVRA_BENCH_ASAN
extern "C" {
void* __libc_malloc(std::size_t n);
void* __libc_calloc(std::size_t count, std::size_t n);
void* __libc_realloc(void* p, std::size_t n);
void __libc_free(void* p);
void* __libc_memalign(std::size_t alignment, std::size_t n);
}

namespace {
enum class ThreadRole : std::uint8_t { Unknown, Server, Other };
// Constant-initialised, so that reading it runs no initialiser (which
// could allocate and come back here).
thread_local ThreadRole t_role = ThreadRole::Unknown;

// Decided once per thread, and only while counting: by then every thread has
// its name. For the calling thread pthread_getname_np is a prctl call and
// allocates nothing.
bool on_server_thread() {
  if (t_role == ThreadRole::Unknown) {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    const std::string_view n(name);
    t_role = n.starts_with("quic-shard") || n.starts_with("srv-runtime") ? ThreadRole::Server : ThreadRole::Other;
  }
  return t_role == ThreadRole::Server;
}

void note_allocation() {
  if (g_counting.load(std::memory_order_relaxed) && on_server_thread())
    g_server_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) noexcept {
  note_allocation();
  return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n) noexcept {
  note_allocation();
  return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n) noexcept {
  note_allocation();
  return __libc_realloc(p, n);
}
void free(void* p) noexcept { __libc_free(p); }
void* aligned_alloc(std::size_t alignment, std::size_t n) noexcept {
  note_allocation();
  return __libc_memalign(alignment, n);
}
void* memalign(std::size_t alignment, std::size_t n) noexcept {
  note_allocation();
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n) noexcept {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  note_allocation();
  void* p = __libc_memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}  // extern "C"

void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
constexpr bool kHeapCounted = true;
#else
constexpr bool kHeapCounted = false;
#endif

namespace tovra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using UdpEndpoint = asio::ip::udp::endpoint;
using UdpSocket = asio::ip::udp::socket;

constexpr std::size_t kDatagramBytes = 120;
constexpr int kPerSecond = 50;
constexpr auto kWarmUp = 1s;    // not measured: the relay's pools and queues fill
constexpr auto kMeasured = 3s;  // the window every figure covers
constexpr auto kSettle = 300ms;  // after the senders stop, for the last receipts
constexpr auto kRest = 500ms;    // the server at rest, everyone joined, before the traffic
constexpr int kClientThreads = 8;
constexpr int kPerAddress = 32;    // connections the server admits per address
constexpr int kRuntimeThreads = 6;  // the hub's runtime, as fanout_quic runs it
constexpr int kLoginAttempts = 3;

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void put_u64(std::uint8_t* at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
}
std::uint32_t get_u32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | at[i];
  return v;
}
std::uint64_t get_u64(const std::uint8_t* at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | at[i];
  return v;
}

asio::awaitable<void> sleep_until(Clock::time_point t) {
  asio::steady_timer timer(co_await asio::this_coro::executor, t);
  asio::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// The measured window of a run: what is sent from `start + kWarmUp` to
// `start + kWarmUp + kMeasured` counts. Packets carry their number in the
// sender's sequence field; number k of a sender running at `rate` a second
// counts when it falls in the window.
struct Window {
  Clock::time_point start;
  int rate = kPerSecond;
  std::uint32_t first() const { return static_cast<std::uint32_t>(rate * kWarmUp.count()); }
  std::uint32_t end() const { return static_cast<std::uint32_t>(rate * (kWarmUp + kMeasured).count()); }
  bool measured(std::uint32_t k) const { return k >= first() && k < end(); }
  Clock::time_point measure_from() const { return start + kWarmUp; }
  Clock::time_point measure_to() const { return start + kWarmUp + kMeasured; }
};

// ---------------------------------------------------------------------------
// What the side under test spent over the measured window

enum class Side { Server, Forwarder, Clients };

struct Cost {
  double cpu_seconds = 0;
  double kernel_share = 0;    // of cpu_seconds
  double busiest_thread = 0;  // the busiest thread's share of the window
  std::uint64_t allocations = 0;
};

// The name prefixes of the server's threads, the forwarder's one
// ("bench-forward") or the clients'.
std::initializer_list<std::string_view> threads_of(Side side) {
  static const std::initializer_list<std::string_view> server{"srv-", "quic-shard"}, forwarder{"bench-forward"},
      clients{"bench-client"};
  switch (side) {
    case Side::Server: return server;
    case Side::Forwarder: return forwarder;
    case Side::Clients: return clients;
  }
  return {};
}

class CostMeter {
 public:
  explicit CostMeter(Side side) : side_(side) {}
  void start() {
    t0_ = Clock::now();
    cpu0_ = bench::cpu_of_threads(threads_of(side_));
    clocks0_ = bench::thread_clocks(threads_of(side_));
    allocations0_ = g_server_allocations.load();
    g_counting = true;
  }
  Cost stop() {
    g_counting = false;
    const bench::CpuTime cpu1 = bench::cpu_of_threads(threads_of(side_));
    const auto clocks1 = bench::thread_clocks(threads_of(side_));
    const double window = std::chrono::duration<double>(Clock::now() - t0_).count();
    Cost c;
    c.cpu_seconds = cpu1.exact - cpu0_.exact;
    const double ticks = cpu1.user + cpu1.system - cpu0_.user - cpu0_.system;
    c.kernel_share = ticks > 0 ? (cpu1.system - cpu0_.system) / ticks : 0;
    for (const auto& [tid, seconds] : clocks1)
      if (auto before = clocks0_.find(tid); before != clocks0_.end())
        c.busiest_thread = std::max(c.busiest_thread, (seconds - before->second) / window);
    c.allocations = g_server_allocations.load() - allocations0_;
    return c;
  }

 private:
  Side side_;
  Clock::time_point t0_;
  bench::CpuTime cpu0_;
  std::map<pid_t, double> clocks0_;
  std::uint64_t allocations0_ = 0;
};

// ---------------------------------------------------------------------------
// The client side: single-threaded contexts, each endpoint with its
// connections (or a member's plain socket) on one of them, so that the
// clients cost no hand-offs of their own and never limit the server.

struct Receipts {
  std::uint64_t count = 0;  // measured datagrams or frames
  std::uint64_t bytes = 0;
};

// What the members of one context received; touched on that context only.
struct Tally {
  std::vector<Receipts> of_member;
  std::vector<double> latency_us;
};

// Member i sits on endpoint i / per_endpoint, endpoint e on context e mod 8;
// the endpoints are as many as fill the contexts evenly.
struct Layout {
  int members = 0;
  int per_endpoint = 1;
  explicit Layout(int n) : members(n) {
    const int rounds = (n + kClientThreads * kPerAddress - 1) / (kClientThreads * kPerAddress);
    const int endpoints = std::min(n, kClientThreads * rounds);
    per_endpoint = (n + endpoints - 1) / endpoints;
  }
  int endpoints() const { return (members + per_endpoint - 1) / per_endpoint; }
  int endpoint_of(int member) const { return member / per_endpoint; }
  int context_of(int member) const { return endpoint_of(member) % kClientThreads; }
};

class ClientSide {
 public:
  explicit ClientSide(int members) {
    for (int i = 0; i < kClientThreads; ++i) {
      ios_.push_back(std::make_unique<asio::io_context>(1));
      work_.push_back(asio::make_work_guard(*ios_.back()));
      tallies_.push_back(Tally{std::vector<Receipts>(static_cast<std::size_t>(members)), {}});
    }
    for (auto& io : ios_) bench::run_threads(*io, 1, threads_, "bench-client");
  }
  ~ClientSide() { stop(); }
  ClientSide(const ClientSide&) = delete;
  ClientSide& operator=(const ClientSide&) = delete;

  asio::io_context& context(int i) { return *ios_[static_cast<std::size_t>(i % kClientThreads)]; }
  Tally& tally(int context) { return tallies_[static_cast<std::size_t>(context)]; }

  // Starts `task` on context `at`, counted until it ends.
  void spawn(int at, asio::awaitable<void> task) {
    ++tasks_;
    asio::co_spawn(context(at), std::move(task), [this](std::exception_ptr) { --tasks_; });
  }
  // Waits up to `limit` until every task started by spawn has ended (the
  // readers of closed connections), so that none is left holding a
  // connection when the contexts stop.
  void wait_for_tasks(Clock::duration limit) {
    const auto until = Clock::now() + limit;
    while (tasks_ > 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
  }

  // Copies of every context's tally, each taken on its own thread.
  std::vector<Tally> snapshot() {
    std::vector<Tally> out(ios_.size());
    std::vector<std::future<void>> done;
    for (std::size_t i = 0; i < ios_.size(); ++i) {
      auto copied = std::make_shared<std::promise<void>>();
      done.push_back(copied->get_future());
      asio::post(*ios_[i], [this, &out, i, copied] {
        out[i] = tallies_[i];
        copied->set_value();
      });
    }
    for (auto& d : done) d.wait();
    return out;
  }

  void stop() {
    work_.clear();
    for (auto& io : ios_) io->stop();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

 private:
  std::vector<std::unique_ptr<asio::io_context>> ios_;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::vector<Tally> tallies_;
  std::atomic<int> tasks_{0};
  std::vector<std::thread> threads_;
};

struct Receipt {
  std::uint64_t received = 0;
  std::uint64_t bytes = 0;
  std::vector<Receipts> of_member;
  double median_us = 0, p99_us = 0;
};

Receipt merge(std::vector<Tally> tallies, int members) {
  Receipt r;
  r.of_member.resize(static_cast<std::size_t>(members));
  std::vector<double> all;
  for (auto& t : tallies) {
    for (std::size_t m = 0; m < t.of_member.size(); ++m) {
      r.of_member[m].count += t.of_member[m].count;
      r.of_member[m].bytes += t.of_member[m].bytes;
      r.received += t.of_member[m].count;
      r.bytes += t.of_member[m].bytes;
    }
    all.insert(all.end(), t.latency_us.begin(), t.latency_us.end());
  }
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    r.median_us = all[all.size() / 2];
    r.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  return r;
}

// One measured run: `start` sets the traffic going (senders and receivers
// on the client contexts, timed by `w`); then the side under test and the
// clients are metered over the window, and the receipts gathered once the
// last ones had time to arrive.
struct Measured {
  Cost cost;     // of the side under test
  Cost clients;  // of the client threads
  Receipt receipt;
  // The client threads' share of their time over the window.
  double client_busy() const { return clients.cpu_seconds / std::chrono::duration<double>(kMeasured * kClientThreads).count(); }
};

template <class Start>
Measured measure(ClientSide& side, int members, Window w, Side measured, Start start) {
  start();
  CostMeter meter(measured), clients(Side::Clients);
  std::this_thread::sleep_until(w.measure_from());
  meter.start();
  clients.start();
  std::this_thread::sleep_until(w.measure_to());
  Measured m;
  m.cost = meter.stop();
  m.clients = clients.stop();
  std::this_thread::sleep_for(kSettle);
  m.receipt = merge(side.snapshot(), members);
  return m;
}

// ---------------------------------------------------------------------------
// The in-process community: members stored beforehand (no invites, so the
// join bucket is not involved), `channels` voice channels.

class Community {
 public:
  static std::unique_ptr<Community> start(int channels, const std::vector<crypto::IdentityKey>& members,
                                          std::string& trouble) {
    auto c = std::unique_ptr<Community>(new Community);
    std::string tmpl = (std::filesystem::temp_directory_path() / "tovra-voice-relay-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
      trouble = "temporary folder";
      return nullptr;
    }
    c->dir_ = tmpl;
    auto identity = quic::generate_identity();
    auto db = db::Db::open(c->dir_ / "tovra.db");
    if (!identity || !db) {
      trouble = "identity or database";
      return nullptr;
    }
    c->identity_ = *identity;
    for (std::size_t i = 0; i < members.size(); ++i)
      (void)db->upsert_member(members[i].user_id(), fmt::format("m{}", i), MemberRole::Member);
    for (int i = 0; i < channels; ++i) {
      auto channel = db->create_channel(fmt::format("Room {}", i), static_cast<std::uint8_t>(ChannelKind::Voice));
      if (!channel) {
        trouble = "voice channel: " + channel.message();
        return nullptr;
      }
      c->channels_.push_back(channel->id);
    }
    // As tovra-server runs it: one shard per hardware thread.
    quic::ServerConfig config{c->identity_};
    config.shards = std::max(1u, std::thread::hardware_concurrency());
    auto bound = udp::bind_socket(c->io_.get_executor(), "127.0.0.1:0", config);
    if (!bound) {
      trouble = "bind: " + bound.message();
      return nullptr;
    }
    c->endpoint_ = std::shared_ptr<quic::Endpoint>(std::move(bound->endpoint));
    c->hub_ = hub::Hub::create(std::move(*db), c->identity_.fingerprint, "127.0.0.1",
                               c->endpoint_->local_address().port(), c->dir_ / "files");
    asio::co_spawn(c->io_, conn::accept_loop(c->hub_, c->endpoint_), asio::detached);
    bench::run_threads(c->io_, kRuntimeThreads, c->threads_, "srv-runtime");
    return c;
  }

  ~Community() {
    // The clients have closed: let their connections end, then close what
    // is left. The runtime stops only once every connection task has ended
    // (each gives its admission slot back as it does), as their writers
    // finish on the shard threads, which outlive this server.
    wait_for_connections(5s);
    if (endpoint_) endpoint_->close(0, "server shutting down");
    wait_for_connections(20s);
    for (const auto until = Clock::now() + 5s; endpoint_ && !endpoint_->closed() && Clock::now() < until;)
      std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  UdpEndpoint address() const { return endpoint_->local_address(); }
  // The number of server shards the members of the most spread room are
  // on (joining moves a member to its room's shard).
  // Datagrams a shard received for another shard's connection so far.
  std::uint64_t strays() const { return endpoint_->strays_handed_off(); }
  std::size_t widest_room() const {
    std::map<std::int64_t, std::set<std::size_t>> shards;
    hub_->with_live([&](hub::LiveState& live) {
      for (const auto& [n, p] : live.participants) shards[p.channel_id].insert(p.conn.shard());
    });
    std::size_t widest = 0;
    for (const auto& [channel, on] : shards) widest = std::max(widest, on.size());
    return widest;
  }
  const quic::ServerIdentity& identity() const { return identity_; }
  std::int64_t channel(int i) const { return channels_[static_cast<std::size_t>(i)]; }

 private:
  Community() = default;
  void wait_for_connections(Clock::duration limit) {
    const auto until = Clock::now() + limit;
    while (hub_ && hub_->admission_counts().connections > 0 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  }
  std::filesystem::path dir_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  quic::ServerIdentity identity_;
  std::shared_ptr<quic::Endpoint> endpoint_;
  std::shared_ptr<hub::Hub> hub_;
  std::vector<std::int64_t> channels_;
  std::vector<std::thread> threads_;
};

// ---------------------------------------------------------------------------
// A logged-in member in a voice room, over QUIC

// The next frame; none when the stream ended or failed.
asio::awaitable<std::optional<ServerFrame>> read_frame(quic::Stream& s) {
  auto f = co_await net::read_server_frame(s);
  if (!f || !*f) co_return std::nullopt;
  co_return std::move(**f);
}

asio::awaitable<std::optional<ServerFrame>> reply_to(quic::Stream& s, std::uint64_t re) {
  for (;;) {
    auto f = co_await read_frame(s);
    if (!f || f->re == re) co_return f;
  }
}

// Sends request `r` as number `id` and waits for its answer. (Named
// locals, not temporaries, go into each co_await: g++ 12 destroys some
// temporaries of a co_await expression twice.)
asio::awaitable<std::optional<ServerFrame>> request(quic::Stream& control, std::uint64_t id, Request r) {
  const std::vector<std::uint8_t> bytes = framing::encode_client_frame(ClientFrame{id, std::move(r)});
  const Status sent = co_await control.write(bytes);
  if (!sent.ok()) co_return std::nullopt;
  co_return co_await reply_to(control, id);
}

// Reads the control stream until it ends, so that events never back it up.
asio::awaitable<void> drain(quic::Stream s) {
  for (;;) {
    auto f = co_await read_frame(s);
    if (!f) co_return;
  }
}

struct Member {
  quic::Connection conn;
  quic::Stream control;
  std::uint32_t voice = 0;

  // The audio link's two ends (see drive_audio).
  asio::awaitable<void> send(std::span<const std::uint8_t> d) { (void)co_await conn.send_datagram(d); }
  asio::awaitable<bool> receive(std::vector<std::uint8_t>& into) {
    auto d = co_await conn.read_datagram();
    if (!d) co_return false;
    into = std::move(*d);
    co_return true;
  }
};

// Connects, logs in as `id`, joins voice channel `channel` and makes the
// requests `after` (each answered by "ok"). Runs on the context of `local`.
asio::awaitable<Result<Member>> join_room(quic::Endpoint& local, const Community& server, const crypto::IdentityKey& id,
                                          std::int64_t channel, quic::TransportConfig transport,
                                          std::vector<Request> after) {
  quic::ClientConfig config;
  config.verifier = quic::make_pinned_verifier(server.identity().fingerprint, 32);
  config.transport = transport;
  auto c = co_await local.connect(server.address(), config);
  if (!c) co_return make_error("connect: " + c.message());
  Member m{std::move(*c), {}, 0};
  if (Status hs = co_await m.conn.handshake(); !hs) co_return make_error("handshake: " + hs.message());
  auto stream = co_await m.conn.open_bidi();
  if (!stream) co_return make_error("stream: " + stream.message());
  m.control = std::move(*stream);
  quic::Stream& control = m.control;
  const std::string_view pre = protocol::CONTROL_PREAMBLE;
  (void)co_await control.write(std::span(reinterpret_cast<const std::uint8_t*>(pre.data()), pre.size()));
  auto hello = co_await read_frame(control);
  if (!hello || !std::holds_alternative<ev::Hello>(hello->ev)) co_return make_error("no hello");
  const std::string label(protocol::TLS_EXPORTER_LABEL);
  auto exporter = co_await m.conn.export_keying_material(label);
  if (!exporter) co_return make_error("exporter: " + exporter.message());

  std::uint64_t next_id = 1;
  req::Login login;
  login.proto = protocol::PROTOCOL_VERSION;
  login.user_id = id.user_id();
  auto proof = crypto::login_proof_message(std::get<ev::Hello>(hello->ev).nonce, *exporter, login.user_id);
  auto sig = id.sign(*proof);
  login.sig.assign(sig.begin(), sig.end());
  login.name = "bench";
  Request first = std::move(login);
  auto ready = co_await request(control, next_id++, std::move(first));
  if (!ready || !std::holds_alternative<ev::Ready>(ready->ev)) co_return make_error("login: no ready");

  std::array<std::uint8_t, 32> key{};
  key.fill(9);
  crypto::PublicKey pk{};
  std::copy(key.begin(), key.end(), pk.begin());
  auto key_sig = crypto::sign_session_key(id, channel, pk);
  req::VoiceJoin join;
  join.channel_id = channel;
  join.e2ee_pub = base64::encode(std::span<const std::uint8_t>(key));
  join.e2ee_sig = base64::encode(std::span<const std::uint8_t>(key_sig));
  Request second = std::move(join);
  auto joined = co_await request(control, next_id++, std::move(second));
  if (!joined || !std::holds_alternative<ev::VoiceReady>(joined->ev)) co_return make_error("voice join: no ready");
  m.voice = std::get<ev::VoiceReady>(joined->ev).session;
  for (auto& r : after) {
    auto answer = co_await request(control, next_id++, std::move(r));
    if (!answer || !std::holds_alternative<ev::Ok>(answer->ev)) co_return make_error("request after the join refused");
  }
  co_return m;
}

// The client endpoints of a layout, endpoint e bound to 127.0.0.(2 + e).
Result<std::vector<std::unique_ptr<quic::Endpoint>>> client_endpoints(ClientSide& side, const Layout& layout) {
  std::vector<std::unique_ptr<quic::Endpoint>> out;
  for (int e = 0; e < layout.endpoints(); ++e) {
    auto b = udp::bind_socket(side.context(e).get_executor(), fmt::format("127.0.0.{}:0", 2 + e));
    if (!b) return make_error("client socket: " + b.message());
    out.push_back(std::move(b->endpoint));
  }
  return out;
}

// What each member joins with: its channel, transport and requests after
// the join.
struct Seat {
  std::int64_t channel = 0;
  quic::TransportConfig transport = quic::client_transport();
  std::vector<Request> after;
};

// Logs in members [from, to), each endpoint's members one after another on
// its own context (all endpoints at once), a failed login tried again; each
// control stream is drained from then on so that events never back it up.
// Result: the first failure's text, or empty.
std::string join_all(ClientSide& side, const Layout& layout, std::vector<std::unique_ptr<quic::Endpoint>>& endpoints,
                     const Community& server, const std::vector<crypto::IdentityKey>& ids, std::vector<Seat>& seats,
                     std::vector<Member>& members, int from, int to) {
  std::atomic<int> running{0};
  std::mutex mu;  // guards trouble
  std::string trouble;
  for (int e = layout.endpoint_of(from); e <= layout.endpoint_of(to - 1); ++e) {
    ++running;
    asio::co_spawn(side.context(e), [&, e]() -> asio::awaitable<void> {
      const int lo = std::max(from, e * layout.per_endpoint), hi = std::min(to, (e + 1) * layout.per_endpoint);
      for (int i = lo; i < hi; ++i) {
        const auto& seat = seats[static_cast<std::size_t>(i)];
        Result<Member> m = make_error("not tried");
        for (int attempt = 0; attempt < kLoginAttempts && !m; ++attempt) {
          std::vector<Request> after = seat.after;
          m = co_await join_room(*endpoints[static_cast<std::size_t>(e)], server, ids[static_cast<std::size_t>(i)],
                                 seat.channel, seat.transport, std::move(after));
        }
        if (!m) {
          std::lock_guard lock(mu);
          if (trouble.empty()) trouble = fmt::format("member {}: {}", i, m.message());
          continue;
        }
        side.spawn(e, drain(m->control));
        members[static_cast<std::size_t>(i)] = std::move(*m);
      }
      --running;
    }, asio::detached);
  }
  while (running > 0) std::this_thread::sleep_for(5ms);
  return trouble;
}

void close_all(ClientSide& side, std::vector<Member>& members, std::vector<std::unique_ptr<quic::Endpoint>>& endpoints) {
  for (auto& m : members)
    if (m.conn) m.conn.close(0, "bye");
  side.wait_for_tasks(5s);
  for (auto& e : endpoints) e->close(0, "");
  // Their contexts run until every connection is forgotten and every pending
  // operation completed; stopped earlier, an endpoint is never freed.
  const auto until = Clock::now() + 5s;
  for (auto& e : endpoints)
    while (!e->closed() && Clock::now() < until) std::this_thread::sleep_for(5ms);
}

// ---------------------------------------------------------------------------
// The plain UDP forwarder: the floor

// The socket buffers the server's and the clients' QUIC sockets have, so
// that the floor drops no more in a burst than they do.
void set_buffers(UdpSocket& s) {
  s.set_option(asio::socket_base::receive_buffer_size(4 << 20));
  s.set_option(asio::socket_base::send_buffer_size(4 << 20));
}

// One thread ("bench-forward") receives each datagram with a blocking read
// and sends it with one send_to to every other member of the sender's group.
class UdpForwarder {
 public:
  explicit UdpForwarder(std::vector<std::vector<UdpEndpoint>> groups)
      : socket_(io_, UdpEndpoint(asio::ip::make_address("127.0.0.1"), 0)), groups_(std::move(groups)) {
    set_buffers(socket_);
    for (std::size_t g = 0; g < groups_.size(); ++g)
      for (const auto& a : groups_[g]) group_of_[a] = g;
    thread_ = std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "bench-forward");
      run();
    });
  }
  ~UdpForwarder() {
    stop_ = true;
    // It waits in a blocking receive.
    UdpSocket waker(io_, UdpEndpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::uint8_t wake = 0;
    asio::error_code ec;
    waker.send_to(asio::buffer(&wake, 1), address(), 0, ec);
    thread_.join();
  }
  UdpEndpoint address() const { return socket_.local_endpoint(); }

 private:
  void run() {
    std::array<std::uint8_t, 2048> buf{};
    while (!stop_) {
      UdpEndpoint from;
      asio::error_code ec;
      const std::size_t len = socket_.receive_from(asio::buffer(buf), from, 0, ec);
      if (ec || stop_) continue;
      const auto g = group_of_.find(from);
      if (g == group_of_.end()) continue;
      for (const auto& a : groups_[g->second])
        if (a != from) socket_.send_to(asio::buffer(buf.data(), len), a, 0, ec);
    }
  }

  asio::io_context io_;
  UdpSocket socket_;
  std::vector<std::vector<UdpEndpoint>> groups_;
  std::map<UdpEndpoint, std::size_t> group_of_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A member's plain socket towards the forwarder, on its context.
struct UdpLink {
  UdpSocket socket;
  UdpEndpoint forwarder;

  asio::awaitable<void> send(std::span<const std::uint8_t> d) {
    asio::error_code ec;
    socket.send_to(asio::buffer(d.data(), d.size()), forwarder, 0, ec);
    co_return;
  }
  asio::awaitable<bool> receive(std::vector<std::uint8_t>& into) {
    into.resize(2048);
    UdpEndpoint from;
    asio::error_code ec;
    const std::size_t n =
        co_await socket.async_receive_from(asio::buffer(into), from, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    into.resize(n);
    co_return true;
  }
};

// Sockets for members [0, n) on their contexts, and their groups.
std::vector<UdpLink> udp_links(ClientSide& side, const Layout& layout) {
  std::vector<UdpLink> links;
  links.reserve(static_cast<std::size_t>(layout.members));
  for (int i = 0; i < layout.members; ++i) {
    links.push_back({UdpSocket(side.context(layout.context_of(i)), UdpEndpoint(asio::ip::make_address("127.0.0.1"), 0)), {}});
    set_buffers(links.back().socket);
  }
  return links;
}

// ---------------------------------------------------------------------------
// Audio

// A MediaDatagram of a microphone: number k in the sequence field, the send
// time in the first payload bytes.
std::vector<std::uint8_t> audio_datagram(std::uint32_t k) {
  std::vector<std::uint8_t> d(kDatagramBytes, 0x55);
  d[0] = 0xA1;
  d[1] = 0;
  d[2] = 0;
  d[3] = 0;
  put_u32(d.data() + 6, k);
  put_u32(d.data() + 10, 0);
  put_u64(d.data() + 14, now_ns());
  return d;
}

// Sends from `first` on, one datagram each 1/50 s, until the window ends.
template <class Link>
asio::awaitable<void> send_audio(Link& link, Clock::time_point first, Window w) {
  const auto period = std::chrono::nanoseconds(1'000'000'000 / w.rate);
  for (std::uint32_t k = 0; k < w.end(); ++k) {
    co_await sleep_until(first + period * k);
    const std::vector<std::uint8_t> d = audio_datagram(k);
    co_await link.send(d);
  }
}

template <class Link>
asio::awaitable<void> receive_audio(Link& link, Tally& tally, int self, Window w) {
  std::vector<std::uint8_t> d;
  for (;;) {
    const bool got = co_await link.receive(d);
    if (!got) co_return;
    if (d.size() < 22 || !w.measured(get_u32(d.data() + 6))) continue;
    tally.latency_us.push_back(static_cast<double>(now_ns() - get_u64(d.data() + 14)) / 1000.0);
    ++tally.of_member[static_cast<std::size_t>(self)].count;
  }
}

struct AudioCase {
  std::string_view name;
  int rooms = 1;
  int room_size = 10;
  // Every member from one client socket, so all of them land on one server
  // shard: the relay without hand-offs between shards.
  bool one_socket = false;
  int members() const { return rooms * room_size; }
  Layout layout() const {
    Layout l(members());
    if (one_socket) l.per_endpoint = members();
    return l;
  }
  std::uint64_t expected() const {
    return static_cast<std::uint64_t>(members()) * kPerSecond * kMeasured.count() * (room_size - 1);
  }
};

struct AudioFigures {
  std::string trouble;
  std::size_t widest_room = 0;  // shards the most spread room's members are on
  std::uint64_t strays = 0;     // datagrams handed between shards in the measured run
  Measured run;
  Cost idle;  // the server over kRest before the traffic
};

// The one audio run of both sides: every member sends and receives on its
// context, its offset in the second set by its place among all members.
template <class Link>
Measured drive_audio(ClientSide& side, const Layout& layout, std::vector<Link>& links, Side measured) {
  const int n = layout.members;
  const Window w{Clock::now() + 100ms};
  const auto period = std::chrono::nanoseconds(1'000'000'000 / kPerSecond);
  return measure(side, n, w, measured, [&] {
    for (int i = 0; i < n; ++i) {
      const int at = layout.context_of(i);
      auto& link = links[static_cast<std::size_t>(i)];
      side.spawn(at, receive_audio(link, side.tally(at), i, w));
      side.spawn(at, send_audio(link, w.start + period * i / n, w));
    }
  });
}

AudioFigures run_audio_relay(const AudioCase& c) {
  const Layout layout = c.layout();
  std::vector<crypto::IdentityKey> ids;
  for (int i = 0; i < c.members(); ++i) ids.push_back(crypto::new_identity());
  AudioFigures f;
  auto server = Community::start(c.rooms, ids, f.trouble);
  if (!server) return f;
  ClientSide side(c.members());
  auto endpoints = client_endpoints(side, layout);
  if (!endpoints) {
    f.trouble = endpoints.message();
    return f;
  }
  std::vector<Seat> seats(ids.size());
  for (int i = 0; i < c.members(); ++i) seats[static_cast<std::size_t>(i)].channel = server->channel(i / c.room_size);
  std::vector<Member> members(ids.size());
  f.trouble = join_all(side, layout, *endpoints, *server, ids, seats, members, 0, c.members());
  if (f.trouble.empty()) {
    // At rest first: what the server allocates with everyone joined and
    // nobody speaking.
    std::this_thread::sleep_for(300ms);
    f.widest_room = server->widest_room();
    CostMeter idle(Side::Server);
    idle.start();
    std::this_thread::sleep_for(kRest);
    f.idle = idle.stop();
    const std::uint64_t strays_before = server->strays();
    f.run = drive_audio(side, layout, members, Side::Server);
    f.strays = server->strays() - strays_before;
  }
  close_all(side, members, *endpoints);
  side.stop();
  return f;
}

AudioFigures run_audio_forwarder(const AudioCase& c) {
  const Layout layout = c.layout();
  ClientSide side(c.members());
  std::vector<UdpLink> links = udp_links(side, layout);
  std::vector<std::vector<UdpEndpoint>> rooms(static_cast<std::size_t>(c.rooms));
  for (int i = 0; i < c.members(); ++i)
    rooms[static_cast<std::size_t>(i / c.room_size)].push_back(links[static_cast<std::size_t>(i)].socket.local_endpoint());
  UdpForwarder forwarder(std::move(rooms));
  for (auto& l : links) l.forwarder = forwarder.address();
  AudioFigures f;
  f.run = drive_audio(side, layout, links, Side::Forwarder);
  side.stop();
  return f;
}

std::string yes_no(bool met) { return met ? "met" : "not met"; }

// How busy the side under test's busiest thread and the clients were.
void print_threads(const Measured& m, const char* side) {
  fmt::print("  {:<10} busiest {} thread {:.0f}% busy; client threads {:.0f}% busy (busiest {:.0f}%)\n", "", side,
             100 * m.cost.busiest_thread, 100 * m.client_busy(), 100 * m.clients.busiest_thread);
}

void print_audio(const char* what, const AudioCase& c, const AudioFigures& f, bool allocations) {
  if (!f.trouble.empty()) {
    fmt::print("  {:<10} setup failed: {}\n", what, f.trouble);
    return;
  }
  const auto& r = f.run.receipt;
  const double per = r.received ? 1e6 / static_cast<double>(r.received) : 0;
  fmt::print("  {:<10} {:7} relayed of {:7} expected, {:5} lost; CPU {:6.2f} us per relayed datagram (kernel {:3.0f}%)",
             what, r.received, c.expected(), c.expected() - std::min(c.expected(), r.received), f.run.cost.cpu_seconds * per,
             100 * f.run.cost.kernel_share);
  if (allocations) {
    if (kHeapCounted)
      fmt::print(", {:5.2f} heap allocations per relayed datagram ({} in all)",
                 r.received ? static_cast<double>(f.run.cost.allocations) / static_cast<double>(r.received) : 0.0,
                 f.run.cost.allocations);
    else
      fmt::print(", heap allocations not counted under AddressSanitizer");
  }
  fmt::print("; latency median {:5.0f} us, p99 {:5.0f} us\n", r.median_us, r.p99_us);
  print_threads(f.run, allocations ? "server" : "forwarder");
  if (allocations)
    fmt::print("  {:<10} each room's members on at most {} server shard(s); {} datagrams handed between shards\n", "",
               f.widest_room, f.strays);
  if (allocations) {
    const double rest = std::chrono::duration<double>(kRest).count();
    fmt::print("  {:<10} at rest before the traffic: {:.2f} ms CPU/s, {} heap allocations/s\n", "",
               1000 * f.idle.cpu_seconds / rest,
               kHeapCounted ? fmt::format("{:.0f}", static_cast<double>(f.idle.allocations) / rest) : "uncounted");
  }
}

void audio_case(const AudioCase& c) {
  fmt::print("{}: {} room{} of {}, each member sending {} datagrams/s of {} bytes; {} s measured after {} s of warm-up\n",
             c.name, c.rooms, c.rooms > 1 ? "s" : "", c.room_size, kPerSecond, kDatagramBytes, kMeasured.count(),
             kWarmUp.count());
  std::fflush(stdout);
  const AudioFigures relay = run_audio_relay(c);
  print_audio("relay", c, relay, true);
  std::fflush(stdout);
  const AudioFigures floor = run_audio_forwarder(c);
  print_audio("forwarder", c, floor, false);
  if (!relay.trouble.empty() || !floor.trouble.empty() || !relay.run.receipt.received || !floor.run.receipt.received) return;
  const double relay_cpu = relay.run.cost.cpu_seconds / static_cast<double>(relay.run.receipt.received);
  const double floor_cpu = floor.run.cost.cpu_seconds / static_cast<double>(floor.run.receipt.received);
  const double ratio = floor_cpu > 0 ? relay_cpu / floor_cpu : 0;
  fmt::print("  CPU ratio relay / forwarder: {:.2f}\n", ratio);
  fmt::print("  goals: CPU <= 2x the forwarder's ({})", yes_no(ratio <= 2));
  // What is left once the pools are warm is their growth to a new peak of
  // datagrams in flight, a handful in a run, not a cost per datagram.
  if (kHeapCounted)
    fmt::print(", 0 allocations per relayed datagram in steady state ({})",
               yes_no(relay.run.cost.allocations * 1'000 <= relay.run.receipt.received));
  if (c.room_size == 25 && c.rooms == 1) fmt::print(", p99 <= 1 ms ({})", yes_no(relay.run.receipt.p99_us <= 1000));
  if (c.rooms > 1) fmt::print(", no loss ({})", yes_no(relay.run.receipt.received >= c.expected()));
  fmt::print("\n");
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// Video

constexpr int kSubscribers = 10;  // member 0 publishes, member 1 is the stalled subscriber
constexpr int kFramesPerSecond = 30;
constexpr int kKeyframeEvery = 60;
constexpr std::size_t kFrameBytes = 3'000'000 / 8 / kFramesPerSecond;  // 3 Mbit/s
constexpr std::size_t kChunkBytes = 1200;                               // the forwarder's datagrams
constexpr std::uint64_t kStalledWindow = 64 << 10;

// A MediaStreamPacket of the camera: frame k in the sequence field, the
// send time in the first payload bytes.
std::vector<std::uint8_t> video_packet(std::uint32_t k) {
  std::vector<std::uint8_t> p(22 + kFrameBytes, 0x77);
  p[0] = 0xB1;
  p[1] = 1;
  p[2] = k % kKeyframeEvery == 0 ? 1 : 0;
  p[3] = 1;
  p[4] = p[5] = 0;
  put_u32(p.data() + 6, k);
  put_u32(p.data() + 10, 0);
  put_u32(p.data() + 14, 0);
  put_u32(p.data() + 18, static_cast<std::uint32_t>(kFrameBytes));
  put_u64(p.data() + 22, now_ns());
  return p;
}

// Records one received frame (or, for the forwarder, one chunk of it) of
// the measured window.
void note_frame(Tally& tally, int self, std::span<const std::uint8_t> bytes, bool whole_frame, Window w) {
  if (bytes.size() < 30 || !w.measured(get_u32(bytes.data() + 6))) return;
  auto& r = tally.of_member[static_cast<std::size_t>(self)];
  r.bytes += bytes.size();
  if (!whole_frame) return;
  ++r.count;
  tally.latency_us.push_back(static_cast<double>(now_ns() - get_u64(bytes.data() + 22)) / 1000.0);
}

// Publisher, then the subscribers: one endpoint each (members 0 to 10).
Layout video_layout() {
  Layout l(1 + kSubscribers);
  l.per_endpoint = 1;
  return l;
}

struct VideoFigures {
  std::string trouble;
  std::uint32_t sent = 0;  // frames in the window
  Measured run;            // members 2.. are the healthy subscribers
};

asio::awaitable<void> publish_camera(quic::Connection conn, Window w, std::atomic<std::uint32_t>& sent) {
  const auto period = std::chrono::nanoseconds(1'000'000'000 / w.rate);
  for (std::uint32_t k = 0; k < w.end(); ++k) {
    co_await sleep_until(w.start + period * k);
    auto s = co_await conn.open_uni();
    if (!s) continue;
    auto p = video_packet(k);
    if (!(co_await s->write(p)).ok()) continue;
    (void)co_await s->finish();
    if (w.measured(k)) ++sent;
  }
}

asio::awaitable<void> read_frame_stream(quic::Stream s, Tally& tally, int self, Window w) {
  auto b = co_await s.read_to_end(1 << 20);
  if (b) note_frame(tally, self, *b, true, w);
}

// Member `self` on context `at` reads each frame's stream on a task of its own.
asio::awaitable<void> watch_camera(ClientSide& side, int at, quic::Connection conn, int self, Window w) {
  for (;;) {
    auto s = co_await conn.accept_uni();
    if (!s) co_return;
    side.spawn(at, read_frame_stream(std::move(*s), side.tally(at), self, w));
  }
}

VideoFigures run_video_relay() {
  const Layout layout = video_layout();
  std::vector<crypto::IdentityKey> ids;
  for (int i = 0; i < layout.members; ++i) ids.push_back(crypto::new_identity());
  VideoFigures f;
  auto server = Community::start(1, ids, f.trouble);
  if (!server) return f;
  ClientSide side(layout.members);
  auto endpoints = client_endpoints(side, layout);
  if (!endpoints) {
    f.trouble = endpoints.message();
    return f;
  }
  std::vector<Seat> seats(ids.size());
  for (auto& s : seats) s.channel = server->channel(0);
  TrackInfo cam;
  cam.id = 1;
  cam.kind = TrackKind::Camera;
  seats[0].after.push_back(req::Publish{cam});
  std::vector<Member> members(ids.size());
  f.trouble = join_all(side, layout, *endpoints, *server, ids, seats, members, 0, 1);
  for (int i = 1; i < layout.members && f.trouble.empty(); ++i) {
    seats[static_cast<std::size_t>(i)].after.push_back(req::Subscribe{members[0].voice, 1});
    if (i == 1) seats[1].transport.connection_window = seats[1].transport.stream_window = kStalledWindow;
  }
  if (f.trouble.empty()) f.trouble = join_all(side, layout, *endpoints, *server, ids, seats, members, 1, layout.members);
  if (f.trouble.empty()) {
    std::this_thread::sleep_for(200ms);
    const Window w{Clock::now() + 100ms, kFramesPerSecond};
    std::atomic<std::uint32_t> sent{0};
    f.run = measure(side, layout.members, w, Side::Server, [&] {
      // Member 1, the stalled subscriber, never reads.
      for (int i = 2; i < layout.members; ++i)
        side.spawn(layout.context_of(i),
                   watch_camera(side, layout.context_of(i), members[static_cast<std::size_t>(i)].conn, i, w));
      side.spawn(layout.context_of(0), publish_camera(members[0].conn, w, sent));
    });
    f.sent = sent;
  }
  close_all(side, members, *endpoints);
  side.stop();
  return f;
}

// The publisher cuts each frame into datagrams of at most 1,200 bytes, each
// headed by the frame's MediaHeader so that a receiver can tell its frame.
asio::awaitable<void> publish_chunks(UdpLink& link, Window w, std::atomic<std::uint32_t>& sent) {
  const auto period = std::chrono::nanoseconds(1'000'000'000 / w.rate);
  constexpr std::size_t kBody = kChunkBytes - 30;
  for (std::uint32_t k = 0; k < w.end(); ++k) {
    co_await sleep_until(w.start + period * k);
    const auto p = video_packet(k);
    std::array<std::uint8_t, kChunkBytes> chunk{};
    std::copy_n(p.begin(), 30, chunk.begin());
    for (std::size_t at = 30; at < p.size(); at += kBody) {
      const std::size_t n = std::min(kBody, p.size() - at);
      std::copy_n(p.begin() + static_cast<std::ptrdiff_t>(at), n, chunk.begin() + 30);
      co_await link.send(std::span(chunk.data(), 30 + n));
    }
    if (w.measured(k)) ++sent;
  }
}

asio::awaitable<void> receive_chunks(UdpLink& link, Tally& tally, int self, Window w) {
  std::vector<std::uint8_t> d;
  for (;;) {
    const bool got = co_await link.receive(d);
    if (!got) co_return;
    note_frame(tally, self, d, false, w);
  }
}

VideoFigures run_video_forwarder() {
  const Layout layout = video_layout();
  ClientSide side(layout.members);
  std::vector<UdpLink> links = udp_links(side, layout);
  // The publisher and the nine healthy subscribers.
  std::vector<UdpEndpoint> group{links[0].socket.local_endpoint()};
  for (int i = 2; i < layout.members; ++i) group.push_back(links[static_cast<std::size_t>(i)].socket.local_endpoint());
  UdpForwarder forwarder({group});
  for (auto& l : links) l.forwarder = forwarder.address();
  VideoFigures f;
  const Window w{Clock::now() + 100ms, kFramesPerSecond};
  std::atomic<std::uint32_t> sent{0};
  f.run = measure(side, layout.members, w, Side::Forwarder, [&] {
    for (int i = 2; i < layout.members; ++i)
      side.spawn(layout.context_of(i),
                 receive_chunks(links[static_cast<std::size_t>(i)], side.tally(layout.context_of(i)), i, w));
    side.spawn(layout.context_of(0), publish_chunks(links[0], w, sent));
  });
  f.sent = sent;
  side.stop();
  return f;
}

void video_case() {
  fmt::print("video: 1 publisher at 3.0 Mbit/s ({} frames/s of {} bytes, a keyframe every {}), {} subscribers, 1 stalled; "
             "{} s measured after {} s of warm-up\n",
             kFramesPerSecond, kFrameBytes, kKeyframeEvery, kSubscribers, kMeasured.count(), kWarmUp.count());
  std::fflush(stdout);
  const VideoFigures relay = run_video_relay();
  const VideoFigures floor = run_video_forwarder();
  if (!relay.trouble.empty()) {
    fmt::print("  relay      setup failed: {}\n", relay.trouble);
    return;
  }
  const double secs = std::chrono::duration<double>(kMeasured).count();
  std::uint64_t lo = ~0ull, hi = 0;
  double lo_mbit = 1e18, hi_mbit = 0;
  for (int i = 2; i < 1 + kSubscribers; ++i) {
    const Receipts& r = relay.run.receipt.of_member[static_cast<std::size_t>(i)];
    lo = std::min(lo, r.count);
    hi = std::max(hi, r.count);
    const double mbit = static_cast<double>(r.bytes) * 8 / secs / 1e6;
    lo_mbit = std::min(lo_mbit, mbit);
    hi_mbit = std::max(hi_mbit, mbit);
  }
  const double relay_mb = static_cast<double>(relay.run.receipt.bytes) / 1e6;
  const double floor_mb = static_cast<double>(floor.run.receipt.bytes) / 1e6;
  const double relay_cpu = relay_mb > 0 ? relay.run.cost.cpu_seconds * 1e6 / relay_mb : 0;
  const double floor_cpu = floor_mb > 0 ? floor.run.cost.cpu_seconds * 1e6 / floor_mb : 0;
  fmt::print("  relay      {} frames sent; each healthy subscriber received {} to {} frames, {:.2f} to {:.2f} Mbit/s; "
             "frame latency median {:.0f} us, p99 {:.0f} us\n",
             relay.sent, lo, hi, lo_mbit, hi_mbit, relay.run.receipt.median_us, relay.run.receipt.p99_us);
  fmt::print("             CPU {:.0f} us per forwarded MB (kernel {:.0f}%)", relay_cpu, 100 * relay.run.cost.kernel_share);
  if (kHeapCounted)
    fmt::print(", {:.1f} heap allocations per forwarded frame",
               relay.run.receipt.received ? static_cast<double>(relay.run.cost.allocations) / static_cast<double>(relay.run.receipt.received)
                                      : 0.0);
  else
    fmt::print(", heap allocations not counted under AddressSanitizer");
  fmt::print("\n");
  print_threads(relay.run, "server");
  fmt::print("  forwarder  {} frames sent in datagrams of at most {} bytes; {:.1f} MB delivered to the 9 healthy; "
             "CPU {:.0f} us per forwarded MB (kernel {:.0f}%)\n",
             floor.sent, kChunkBytes, floor_mb, floor_cpu, 100 * floor.run.cost.kernel_share);
  if (floor_cpu > 0) fmt::print("  CPU ratio relay / forwarder per forwarded MB: {:.2f}\n", relay_cpu / floor_cpu);
  std::fflush(stdout);
}

}  // namespace
}  // namespace tovra

int main(int argc, char** argv) {
  using namespace tovra;
  const std::string_view only = argc > 1 ? argv[1] : "";
  const AudioCase cases[] = {
      {"room10", 1, 10}, {"room25", 1, 25}, {"room25-one-shard", 1, 25, true}, {"rooms40", 40, 10}};
  bool known = only.empty() || only == "video";
  for (const auto& c : cases) known = known || only == c.name;
  if (!known) {
    fmt::print(stderr, "usage: bench_voice_relay [room10|room25|room25-one-shard|rooms40|video]\n");
    return 2;
  }
  fmt::print("server: {} QUIC shards, {} runtime threads; clients: {} threads\n",
             std::max(1u, std::thread::hardware_concurrency()), kRuntimeThreads, kClientThreads);
  for (const auto& c : cases)
    if (only.empty() || only == c.name) audio_case(c);
  if (only.empty() || only == "video") video_case();
  return 0;
}
