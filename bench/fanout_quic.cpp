// Message fan-out over the network: N logged-in QUIC connections (N = 100,
// 1,000, 4,000) in one channel against an in-process server on a real UDP
// socket on loopback, then the same fan-out through an IRC server (ngircd,
// started here with its limits lifted) with N plain TCP clients joined to
// one channel. Prints, for each, delivered events per second, the median
// and 99th-percentile time from the send to the receipt, the median spread of
// one message's receipts (its first to its last), and the ratio.
//
// Two loads, each run against both servers:
// - closed loop: 4 of the N clients send, each with at most 4 of its messages
//   not yet received by every other client;
// - open loop: R of the clients send one message per second each (R messages
//   a second in all, spread evenly over the second) for 10 s whatever the
//   server's progress, and the run waits up to 20 s more for the deliveries.
// A delivery is a message arriving at a client other than its sender (N - 1
// per message). The open loop also prints the server's CPU time per delivered
// event and the kernel's share of it (the server's threads of this process;
// ngircd's process).
//
// The server side: members are stored beforehand (no invites, so the join
// bucket is not involved); clients come from 127.0.0.2, 127.0.0.3, ... with
// at most 32 connections per address (the server admits 32 per address),
// spread evenly over client endpoints (a socket each, on one of the 8 client
// threads) of at most 32, so that every client thread serves some (a run of
// 100 has 8 endpoints of 13, as its IRC clients use all 8 threads); the hub's
// clock runs 10,000 times faster than real time, which makes every token
// bucket of the hub (the senders' message buckets among them) refill that
// much faster for this benchmark only.
//
// Each run also prints its tail (99.9th percentile, maximum, receipts over
// 100 ms), what loss recovery did on the server's and the clients' sides
// (packets declared lost, probe timeouts, congestion events) and the
// machine's UDP buffer drops; when receipts came over 100 ms late, which
// messages and members they were, grouped by send time, with their client
// thread and server shard, and the worst five.
//
// Usage: bench_fanout_quic [max N] [closed|open] [min N] [tovra]   (both
//        loads and every N by default; "tovra" leaves out the IRC runs;
//        ngircd comes from scripts/install-deps --bench)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "proto/crypto/constants.h"
#include "proto/crypto/identity.h"
#include "proto/framing.h"
#include "quic/endpoint.h"
#include "quic/udp_socket.h"
#include "server/hub/conn.h"
#include "server/hub/hub.h"
#include "bench/thread_cpu.h"

extern char** environ;

using namespace tovra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using bench::cpu_of_process;
using bench::cpu_of_threads;
using bench::CpuTime;
using bench::run_threads;

namespace {

constexpr int kSenders = 4;  // closed loop
constexpr int kWindow = 4;   // closed loop: a sender's messages not yet received by everyone
constexpr int kLoginSlots = 64;
constexpr int kClientThreads = 8;
// QUIC clients per source address (what the server admits from one address).
constexpr int kPerAddress = 32;
constexpr auto kOpenSending = 10s;  // open loop: how long the senders send
constexpr auto kOpenDrain = 20s;    // open loop: how long deliveries may still arrive after that
constexpr std::string_view kMarker = "benchmark message ";
constexpr auto kRunLimit = 90s;    // for the messages of one run
constexpr auto kSetupLimit = 60s;  // for the logins or joins of one run
// A receipt this long after its send is a spike: the run says which members
// and messages had them, and when.
constexpr std::chrono::microseconds kLate = 100ms;

std::filesystem::path fresh_dir(const char* name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data());
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// The bookkeeping both runs share: send times, per-message outstanding
// receipts, the senders' windows and the latencies.
// Message k is sent by client k % senders. Without a window (open loop) the
// senders never wait.
class Tally {
 public:
  Tally(int clients, int messages, int senders, int window)
      : clients_(clients), messages_(messages), senders_(senders), sent_at_(static_cast<std::size_t>(messages)),
        remaining_(static_cast<std::size_t>(messages)), first_at_(static_cast<std::size_t>(messages)),
        last_at_(static_cast<std::size_t>(messages)) {
    for (auto& r : remaining_) r.store(clients - 1);
    for (auto& f : first_at_) f.store(INT64_MAX);
    for (int s = 0; window > 0 && s < senders; ++s)
      windows_.push_back(std::make_unique<std::counting_semaphore<>>(window));
    expected_ = static_cast<std::uint64_t>(clients - 1) * static_cast<std::uint64_t>(messages);
    latencies_.resize(expected_);
    receipts_.resize(expected_);
  }

  int messages() const { return messages_; }
  int senders() const { return senders_; }
  std::uint64_t expected() const { return expected_; }
  std::uint64_t delivered() const { return delivered_.load(); }

  // Blocks the sender until its window has room, then stamps message k.
  bool before_send(int sender, int k, Clock::time_point deadline) {
    if (!windows_.empty() && !windows_[static_cast<std::size_t>(sender)]->try_acquire_until(deadline)) return false;
    sent_at_[static_cast<std::size_t>(k)] = Clock::now();
    return true;
  }

  // A client saw some bytes holding `marker` + the message number. Client
  // `self` is a sender of its own messages when self < senders.
  void received(int self, std::string_view text) {
    const auto at = text.find(kMarker);
    if (at == std::string_view::npos) return;
    const std::size_t k = std::strtoul(text.data() + at + kMarker.size(), nullptr, 10);
    if (k >= sent_at_.size()) return;
    if (self < senders_ && static_cast<int>(k % static_cast<std::size_t>(senders_)) == self) return;  // its own copy
    const auto now = Clock::now();
    const std::int64_t tick = now.time_since_epoch().count();
    for (auto f = first_at_[k].load(); tick < f && !first_at_[k].compare_exchange_weak(f, tick);) {}
    for (auto l = last_at_[k].load(); tick > l && !last_at_[k].compare_exchange_weak(l, tick);) {}
    const std::uint64_t slot = taken_.fetch_add(1);
    if (slot < latencies_.size()) {
      latencies_[slot] = std::chrono::duration<double, std::micro>(now - sent_at_[k]).count();
      receipts_[slot] = Receipt{static_cast<std::uint32_t>(self), static_cast<std::uint32_t>(k)};
    }
    if (remaining_[k].fetch_sub(1) == 1 && !windows_.empty()) windows_[k % static_cast<std::size_t>(senders_)]->release();
    if (delivered_.fetch_add(1) + 1 == expected_) {
      std::lock_guard lock(mu_);
      last_ = now;
    }
  }

  struct Figures {
    std::uint64_t delivered = 0;
    double events_per_second = 0;
    double median_us = 0;
    double p99_us = 0;
    double p999_us = 0;
    double max_us = 0;
    double spread_median_us = 0;  // per message, from its first receipt to its last
  };
  Figures figures(Clock::time_point t0) {
    std::lock_guard lock(mu_);
    Figures f;
    f.delivered = delivered_.load();
    const auto end = f.delivered == expected_ ? last_ : Clock::now();
    f.events_per_second = static_cast<double>(f.delivered) / std::chrono::duration<double>(end - t0).count();
    latencies_.resize(std::min<std::uint64_t>(taken_.load(), latencies_.size()));
    receipts_.resize(latencies_.size());
    // The late receipts first (percentile() reorders its copy only).
    for (std::size_t i = 0; i < latencies_.size(); ++i)
      if (latencies_[i] >= kLate.count()) late_.push_back(LateReceipt{receipts_[i].member, receipts_[i].message,
                                                                      latencies_[i]});
    std::vector<double> sorted = latencies_;
    f.median_us = percentile(sorted, 0.5);
    f.p99_us = percentile(sorted, 0.99);
    f.p999_us = percentile(sorted, 0.999);
    f.max_us = sorted.empty() ? 0 : *std::max_element(sorted.begin(), sorted.end());
    std::vector<double> spreads;
    for (std::size_t k = 0; k < remaining_.size(); ++k)
      if (remaining_[k].load() == 0)
        spreads.push_back(std::chrono::duration<double, std::micro>(Clock::duration(last_at_[k].load() - first_at_[k].load())).count());
    f.spread_median_us = percentile(spreads, 0.5);
    return f;
  }

  // Receipts at least kLate after their send (after figures()).
  struct LateReceipt {
    std::uint32_t member, message;
    double latency_us;
  };
  const std::vector<LateReceipt>& late() const { return late_; }
  // When message k was sent, since t0.
  double sent_at_ms(int k, Clock::time_point t0) const {
    return std::chrono::duration<double, std::milli>(sent_at_[static_cast<std::size_t>(k)] - t0).count();
  }
  // Receipts of message k not yet counted.
  int remaining(int k) const { return remaining_[static_cast<std::size_t>(k)].load(); }
  // Message k's first and last receipt, after its send (microseconds; -1
  // for none).
  std::pair<double, double> receipt_range_us(int k) const {
    const auto i = static_cast<std::size_t>(k);
    const std::int64_t f = first_at_[i].load();
    if (f == INT64_MAX) return {-1, -1};
    auto since_send = [&](std::int64_t tick) {
      return std::chrono::duration<double, std::micro>(Clock::time_point(Clock::duration(tick)) - sent_at_[i]).count();
    };
    return {since_send(f), since_send(last_at_[i].load())};
  }

 private:
  struct Receipt {
    std::uint32_t member, message;
  };
  const int clients_;
  const int messages_;
  const int senders_;
  std::vector<Clock::time_point> sent_at_;
  std::vector<std::atomic<int>> remaining_;
  std::vector<std::unique_ptr<std::counting_semaphore<>>> windows_;
  std::uint64_t expected_ = 0;
  std::atomic<std::uint64_t> delivered_{0};
  std::atomic<std::uint64_t> taken_{0};  // slots of latencies_ handed out
  std::vector<double> latencies_;       // microseconds, one per delivery
  std::vector<Receipt> receipts_;       // who got what, one per delivery (as latencies_)
  std::vector<LateReceipt> late_;
  // Per message: its first and last receipt (clock ticks since the epoch).
  std::vector<std::atomic<std::int64_t>> first_at_, last_at_;
  std::mutex mu_;                       // guards last_
  Clock::time_point last_{};
};

// Where a member's connection lives and what its loss recovery did over the
// message run (QUIC only).
struct MemberPlace {
  int client_thread = -1;
  int shard = -1;  // the server's shard of its connection
  quic::LossStats client_loss, server_loss;
};

quic::LossStats operator-(const quic::LossStats& a, const quic::LossStats& b) {
  return {a.lost_packets - b.lost_packets, a.probe_timeouts - b.probe_timeouts,
          a.congestion_events - b.congestion_events};
}
quic::LossStats& operator+=(quic::LossStats& a, const quic::LossStats& b) {
  a.lost_packets += b.lost_packets;
  a.probe_timeouts += b.probe_timeouts;
  a.congestion_events += b.congestion_events;
  return a;
}
std::string loss_text(const quic::LossStats& l) {
  return fmt::format("{} lost, {} probe timeouts, {} congestion events", l.lost_packets, l.probe_timeouts,
                     l.congestion_events);
}

// The machine's UDP datagrams dropped for want of socket buffer room, each
// way (/proc/net/snmp: every socket of the machine, not only this run's).
struct UdpDrops {
  std::uint64_t receive = 0, send = 0;
};
UdpDrops udp_drops() {
  std::ifstream f("/proc/net/snmp");
  std::string names, values, line;
  while (std::getline(f, line)) {
    if (!line.starts_with("Udp: ")) continue;
    if (names.empty()) {
      names = line;
    } else {
      values = line;
      break;
    }
  }
  UdpDrops d;
  std::istringstream n(names), v(values);
  std::string name, value;
  while (n >> name && v >> value) {
    if (name == "RcvbufErrors") d.receive = std::stoull(value);
    if (name == "SndbufErrors") d.send = std::stoull(value);
  }
  return d;
}

// Describes the receipts of at least kLate: how many, whose, which
// messages, grouped by when those messages were sent (a gap of 500 ms
// between sends starts a new group), and the worst few with where their
// member lives (`places`, empty when unknown).
// The wall-clock time (UTC, to the millisecond) of the steady-clock `t`.
std::string wall_time(Clock::time_point t) {
  const auto wall = std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                            Clock::now() - t);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  const std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&s, &tm);
  return fmt::format("{:02}:{:02}:{:02}.{:03}", tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

std::vector<std::string> spike_report(const Tally& tally, Clock::time_point t0, const std::vector<MemberPlace>& places,
                                      int clients) {
  std::vector<std::string> lines;
  // The five messages whose last receipt came latest: a message late to
  // its first receiver too was held up before its fan-out (the sender's
  // client, the server's receive path or store), one late only to some
  // receivers after it.
  std::vector<int> slowest;
  for (int k = 0; k < tally.messages(); ++k)
    if (tally.receipt_range_us(k).second >= 0) slowest.push_back(k);
  const auto last_of = [&](int k) { return tally.receipt_range_us(k).second; };
  const std::size_t shown = std::min<std::size_t>(5, slowest.size());
  std::partial_sort(slowest.begin(), slowest.begin() + static_cast<std::ptrdiff_t>(shown), slowest.end(),
                    [&](int a, int b) { return last_of(a) > last_of(b); });
  std::string slow = "slowest messages:";
  for (std::size_t i = 0; i < shown; ++i) {
    const int k = slowest[i];
    const auto [first, last] = tally.receipt_range_us(k);
    const int sender = k % tally.senders();
    const MemberPlace* p = static_cast<std::size_t>(sender) < places.size() ? &places[static_cast<std::size_t>(sender)]
                                                                            : nullptr;
    slow += fmt::format("{} {} sent at {:.0f} ms by member {}{}: first receipt {:.1f} ms, last {:.1f} ms",
                        i ? ";" : "", k, tally.sent_at_ms(k, t0), sender,
                        p ? fmt::format(" (client thread {}, shard {})", p->client_thread, p->shard) : "",
                        first / 1000, last / 1000);
  }
  if (shown > 0) lines.push_back(slow);
  auto late = tally.late();
  if (late.empty()) return lines;
  std::sort(late.begin(), late.end(), [&](const auto& a, const auto& b) { return a.message < b.message; });
  const auto place_of = [&](std::uint32_t m) -> const MemberPlace* {
    return m < places.size() ? &places[m] : nullptr;
  };
  // Groups by send time.
  std::size_t begin = 0;
  int groups = 0;
  while (begin < late.size() && groups < 6) {
    std::size_t end = begin + 1;
    while (end < late.size() && tally.sent_at_ms(static_cast<int>(late[end].message), t0) -
                                        tally.sent_at_ms(static_cast<int>(late[end - 1].message), t0) <
                                    500)
      ++end;
    std::vector<std::uint32_t> members, messages;
    std::map<int, int> by_thread, by_shard;
    double worst = 0, last_receipt = 0;
    for (std::size_t i = begin; i < end; ++i) {
      members.push_back(late[i].member);
      messages.push_back(late[i].message);
      worst = std::max(worst, late[i].latency_us);
      last_receipt = std::max(last_receipt, tally.sent_at_ms(static_cast<int>(late[i].message), t0) +
                                                late[i].latency_us / 1000);
      if (const auto* p = place_of(late[i].member)) {
        ++by_thread[p->client_thread];
        ++by_shard[p->shard];
      }
    }
    std::sort(members.begin(), members.end());
    members.erase(std::unique(members.begin(), members.end()), members.end());
    std::sort(messages.begin(), messages.end());
    messages.erase(std::unique(messages.begin(), messages.end()), messages.end());
    int whole = 0;  // messages none of whose receipts came in time
    for (auto k : messages) {
      std::size_t n = 0;
      for (std::size_t i = begin; i < end; ++i) n += late[i].message == k;
      whole += static_cast<int>(n) + tally.remaining(static_cast<int>(k)) == clients - 1;
    }
    std::string where;
    if (!by_thread.empty()) {
      where = "; by client thread";
      for (auto [t, n] : by_thread) where += fmt::format(" {}:{}", t, n);
      where += "; by server shard";
      for (auto [s, n] : by_shard) where += fmt::format(" {}:{}", s, n);
    }
    lines.push_back(fmt::format(
        "spike: {} receipts over {} ms of {} messages sent {:.0f}-{:.0f} ms into the run (last receipt at {:.0f} ms, "
        "worst {:.0f} ms), {} members, {} of the messages late to every member{}",
        end - begin, kLate.count() / 1000, messages.size(),
        tally.sent_at_ms(static_cast<int>(late[begin].message), t0),
        tally.sent_at_ms(static_cast<int>(late[end - 1].message), t0), last_receipt, worst / 1000, members.size(),
        whole, where));
    begin = end;
    ++groups;
  }
  if (begin < late.size()) lines.push_back(fmt::format("spike: {} more late receipts", late.size() - begin));
  std::sort(late.begin(), late.end(), [](const auto& a, const auto& b) { return a.latency_us > b.latency_us; });
  for (std::size_t i = 0; i < std::min<std::size_t>(late.size(), 5); ++i) {
    const auto& r = late[i];
    std::string where;
    if (const auto* p = place_of(r.member))
      where = fmt::format(" (client thread {}, shard {}; its client: {}; its server side: {})", p->client_thread,
                          p->shard, loss_text(p->client_loss), loss_text(p->server_loss));
    const int sender = static_cast<int>(r.message % static_cast<std::uint32_t>(tally.senders()));
    std::string from;
    if (const auto* p = place_of(static_cast<std::uint32_t>(sender)))
      from = fmt::format(" (client thread {}, shard {})", p->client_thread, p->shard);
    lines.push_back(fmt::format("worst: {:.1f} ms, member {}{}, message {} from member {}{} sent at {:.1f} ms",
                                r.latency_us / 1000, r.member, where, r.message, sender, from,
                                tally.sent_at_ms(static_cast<int>(r.message), t0)));
  }
  return lines;
}

struct RunResult {
  int connected = 0;
  int retried = 0;       // logins that needed another attempt
  std::string trouble;  // why fewer than N connected or not all arrived
  double setup_seconds = 0;
  double login_seconds = 0;  // the logins or joins alone
  std::uint64_t expected = 0;
  double cpu_seconds = 0;     // the server's, over the message run
  double kernel_seconds = 0;  // the part of it in the kernel
  std::optional<quic::TrafficStats> traffic;  // the server socket's, over the message run (QUIC only)
  std::optional<quic::LossStats> server_loss, client_loss;  // over the message run (QUIC only)
  UdpDrops udp_dropped;                                      // the machine's, over the message run
  std::vector<std::string> spikes;                           // spike_report's lines
  std::size_t late_receipts = 0;                             // receipts of at least kLate
  std::string started;  // the wall-clock time of the first send (UTC), to line the run up with traces
  Tally::Figures figures;
};

// The load of one run: closed (kSenders with a window) or open (`rate`
// senders, one message a second each, for kOpenSending).
struct Load {
  bool open = false;
  int senders = kSenders;
  int messages = 0;
  int rate = 0;
};

// Sends the run's messages with `send(sender, k)`. Closed loop: each sender
// on a thread of its own keeps its window (`send` waits until the bytes are
// handed to the transport). Open loop: one pacing thread sends message k at
// t0 + k / rate, whatever arrived (`send` does not wait). Then waits for the
// deliveries. Result: t0.
template <class Send>
Clock::time_point drive(Tally& tally, const Load& load, Send send) {
  const auto t0 = Clock::now();
  auto deadline = t0 + kRunLimit;
  if (load.open) {
    for (int k = 0; k < tally.messages(); ++k) {
      std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(static_cast<double>(k) / load.rate)));
      const int s = k % tally.senders();
      if (!tally.before_send(s, k, deadline) || !send(s, k)) break;
    }
    deadline = Clock::now() + kOpenDrain;
  } else {
    std::vector<std::thread> senders;
    for (int s = 0; s < tally.senders(); ++s)
      senders.emplace_back([&, s] {
        for (int k = s; k < tally.messages(); k += tally.senders())
          if (!tally.before_send(s, k, deadline) || !send(s, k)) return;
      });
    for (auto& t : senders) t.join();
  }
  while (tally.delivered() < tally.expected() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return t0;
}

// ---------------------------------------------------------------- QUIC run

struct QuicClient {
  quic::Connection connection;
  quic::Stream stream;
};

asio::awaitable<std::optional<ServerFrame>> read_server_frame(quic::Stream& s) {
  std::array<std::uint8_t, 4> h{};
  if (!(co_await s.read_exact(h)).ok()) co_return std::nullopt;
  const std::uint32_t n = (std::uint32_t(h[0]) << 24) | (std::uint32_t(h[1]) << 16) | (std::uint32_t(h[2]) << 8) | h[3];
  std::vector<std::uint8_t> body(n);
  if (!(co_await s.read_exact(body)).ok()) co_return std::nullopt;
  auto f = framing::decode_server_frame(body);
  if (!f) co_return std::nullopt;
  co_return std::move(f).value();
}

// Connects and logs in as `id`; the result holds the open control stream
// after `ready`, or the step that failed.
asio::awaitable<Result<QuicClient>> quic_login(quic::Endpoint& local, asio::ip::udp::endpoint server,
                                               quic::PinnedVerifier pin, const crypto::IdentityKey& id) {
  quic::ClientConfig config;
  config.verifier = pin;
  auto c = co_await local.connect(server, config);
  if (!c) co_return make_error("connect: " + c.message());
  QuicClient out{std::move(*c), {}};
  Status hs = co_await out.connection.handshake();
  if (!hs) co_return make_error("handshake: " + hs.message());
  auto st = co_await out.connection.open_bidi();
  if (!st) co_return make_error("stream: " + st.message());
  out.stream = std::move(*st);
  const std::string_view pre = protocol::CONTROL_PREAMBLE;
  Status w = co_await out.stream.write(std::span(reinterpret_cast<const std::uint8_t*>(pre.data()), pre.size()));
  if (!w) co_return make_error("preamble: " + w.message());
  auto hello = co_await read_server_frame(out.stream);
  if (!hello || !std::holds_alternative<ev::Hello>(hello->ev)) co_return make_error("no hello");
  const std::string label(protocol::TLS_EXPORTER_LABEL);
  auto exporter = co_await out.connection.export_keying_material(label);
  if (!exporter) co_return make_error("exporter: " + exporter.message());
  req::Login l;
  l.proto = 1;
  l.user_id = id.user_id();
  auto msg = crypto::login_proof_message(std::get<ev::Hello>(hello->ev).nonce, *exporter, l.user_id);
  auto sig = id.sign(*msg);
  l.sig.assign(sig.begin(), sig.end());
  l.name = "bench";
  const auto bytes = framing::encode_client_frame(ClientFrame{1, Request{std::move(l)}});
  Status sent = co_await out.stream.write(bytes);
  if (!sent) co_return make_error("login: " + sent.message());
  auto ready = co_await read_server_frame(out.stream);
  if (!ready) co_return make_error("no reply to the login");
  if (auto* e = std::get_if<ev::Error>(&ready->ev)) co_return make_error("login refused: " + e->message);
  if (!std::holds_alternative<ev::Ready>(ready->ev)) co_return make_error("no ready");
  co_return out;
}

// Reads frames until the stream ends, handing each body to the tally.
asio::awaitable<void> quic_reader(quic::Stream stream, int self, Tally& tally, std::atomic<int>& running) {
  ++running;
  std::vector<std::uint8_t> buf(256 * 1024);
  std::size_t have = 0;
  for (;;) {
    if (buf.size() - have < 64 * 1024) buf.resize(buf.size() * 2);
    auto n = co_await stream.read_some(std::span(buf.data() + have, buf.size() - have));
    if (!n || *n == 0) break;
    have += *n;
    std::size_t at = 0;
    while (have - at >= 4) {
      const std::uint8_t* h = buf.data() + at;
      const std::size_t len = (std::size_t(h[0]) << 24) | (std::size_t(h[1]) << 16) | (std::size_t(h[2]) << 8) | h[3];
      if (have - at - 4 < len) break;
      tally.received(self, std::string_view(reinterpret_cast<const char*>(h + 4), len));
      at += 4 + len;
    }
    std::memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
  }
  --running;
}

RunResult quic_run(int n, const Load& load) {
  RunResult result;
  const auto dir = fresh_dir("tovra-fanout-quic");
  auto identity = quic::generate_identity();
  auto db = db::Db::open(dir / "tovra.db");
  if (!identity || !db) {
    result.trouble = "set-up failed";
    return result;
  }
  const auto start_all = Clock::now();
  std::vector<crypto::IdentityKey> members;
  for (int i = 0; i < n; ++i) {
    members.push_back(crypto::new_identity());
    (void)db->upsert_member(members.back().user_id(), fmt::format("m{}", i), MemberRole::Member);
  }
  const std::int64_t channel = db->create_channel("general", 0)->id;

  // The clients run on single-threaded contexts, each endpoint with its
  // connections and their readers on one of them, so that the client side
  // costs no thread hand-offs of its own.
  asio::io_context server_io;
  auto server_work = asio::make_work_guard(server_io);
  std::vector<std::unique_ptr<asio::io_context>> client_ios;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> client_work;
  for (int i = 0; i < kClientThreads; ++i) {
    client_ios.push_back(std::make_unique<asio::io_context>(1));
    client_work.push_back(asio::make_work_guard(*client_ios.back()));
  }
  auto client_io = [&](std::size_t endpoint) -> asio::io_context& { return *client_ios[endpoint % client_ios.size()]; };
  // As tovra-server runs it: one shard per hardware thread.
  quic::ServerConfig server_config{*identity};
  server_config.shards = std::max(1u, std::thread::hardware_concurrency());
  auto bound = udp::bind_socket(server_io.get_executor(), "127.0.0.1:0", server_config);
  if (!bound) {
    result.trouble = "bind: " + bound.message();
    return result;
  }
  std::shared_ptr<quic::Endpoint> endpoint(std::move(bound->endpoint));
  hub::HubOptions options;
  const auto epoch = Clock::now();
  options.clock = [epoch] { return epoch + (Clock::now() - epoch) * 10'000; };
  auto hub = hub::Hub::create(std::move(*db), identity->fingerprint, "127.0.0.1", endpoint->local_address().port(),
                              dir / "files", options);
  asio::co_spawn(server_io, conn::accept_loop(hub, endpoint), asio::detached);
  std::vector<std::thread> threads;
  run_threads(server_io, 6, threads, "srv-runtime");
  for (auto& io : client_ios) run_threads(*io, 1, threads, "bench-client");

  // Each client endpoint (one socket on one client thread) takes an even
  // share of the connections, at most one address's worth, so that every
  // client thread serves some, as every IRC client thread does.
  const int per_endpoint = std::clamp((n + kClientThreads - 1) / kClientThreads, 1, kPerAddress);
  const int endpoints_per_address = kPerAddress / per_endpoint;
  std::vector<std::unique_ptr<quic::Endpoint>> locals;
  for (int a = 0; a * per_endpoint < n; ++a) {
    auto b = udp::bind_socket(client_io(static_cast<std::size_t>(a)).get_executor(),
                              fmt::format("127.0.0.{}:0", 2 + a / endpoints_per_address));
    if (!b) {
      result.trouble = "client socket: " + b.message();
      break;
    }
    locals.push_back(std::move(b->endpoint));
  }
  const auto server_at = endpoint->local_address();
  const auto pin = quic::make_pinned_verifier(identity->fingerprint, 32);

  Tally tally(n, load.messages, load.senders, load.open ? 0 : kWindow);
  std::vector<QuicClient> clients(static_cast<std::size_t>(n));
  std::atomic<int> next{0}, connected{0}, slots_done{0}, retried{0}, readers{0};
  std::atomic<bool> out_of_time{false};
  const auto logins_start = Clock::now();
  const auto setup_deadline = logins_start + kSetupLimit;
  std::mutex trouble_mu;
  const int usable = std::min(n, static_cast<int>(locals.size()) * per_endpoint);
  for (int slot = 0; slot < kLoginSlots; ++slot)
    asio::co_spawn(client_io(static_cast<std::size_t>(slot)), [&]() -> asio::awaitable<void> {
      for (int i = next++; i < usable; i = next++) {
        if (Clock::now() > setup_deadline) {
          out_of_time = true;
          break;
        }
        // A login runs on its endpoint's context, where everything of its
        // connection lives; one that fails under the load of the others is
        // tried again.
        auto& home = client_io(static_cast<std::size_t>(i / per_endpoint));
        auto& local = *locals[static_cast<std::size_t>(i / per_endpoint)];
        const auto& member = members[static_cast<std::size_t>(i)];
        auto login_there = [&]() {
          return asio::co_spawn(
              home,
              [&local, server_at, pin, &member]() -> asio::awaitable<std::optional<Result<QuicClient>>> {
                co_return co_await quic_login(local, server_at, pin, member);
              },
              asio::use_awaitable);
        };
        std::optional<Result<QuicClient>> got = co_await login_there();
        for (int attempt = 1; !got->ok() && attempt < 3; ++attempt) {
          ++retried;
          got = co_await login_there();
        }
        Result<QuicClient> c = std::move(*got);
        if (!c) {
          std::lock_guard lock(trouble_mu);
          if (result.trouble.empty()) result.trouble = fmt::format("client {}: {}", i, c.message());
          continue;
        }
        clients[static_cast<std::size_t>(i)] = *c;
        asio::co_spawn(client_io(static_cast<std::size_t>(i / per_endpoint)), quic_reader(c->stream, i, tally, readers),
                       asio::detached);
        ++connected;
      }
      ++slots_done;
    }, asio::detached);
  while (slots_done < kLoginSlots) std::this_thread::sleep_for(5ms);
  result.login_seconds = std::chrono::duration<double>(Clock::now() - logins_start).count();
  result.connected = connected;
  result.retried = retried;
  if (out_of_time)
    result.trouble = fmt::format(
        "{} of {} logged in within {} s: each login is announced to every member already online, so setting up N "
        "connections delivers N*N/2 member events at the rate measured above",
        result.connected, n, kSetupLimit.count());

  if (result.connected == n) {
    // Let the online announcements of the last logins drain before timing.
    std::this_thread::sleep_for(500ms);
    result.setup_seconds = std::chrono::duration<double>(Clock::now() - start_all).count();
    std::vector<std::uint64_t> request_id(static_cast<std::size_t>(load.senders), 1);
    // Each member's place and loss recovery, before and after the run.
    std::map<std::string, std::size_t, std::less<>> index_of;
    for (std::size_t i = 0; i < members.size(); ++i) index_of.emplace(members[i].user_id(), i);
    auto places_now = [&] {
      std::vector<MemberPlace> places(static_cast<std::size_t>(n));
      for (std::size_t i = 0; i < places.size(); ++i) {
        places[i].client_thread = static_cast<int>((i / static_cast<std::size_t>(per_endpoint)) % client_ios.size());
        if (clients[i].connection) places[i].client_loss = clients[i].connection.loss_stats();
      }
      hub->with_live([&](hub::LiveState& live) {
        for (auto& [id, s] : live.sessions) {
          const auto at = index_of.find(s.user_id);
          if (at == index_of.end() || !s.connection) continue;
          places[at->second].shard = static_cast<int>(s.connection.shard());
          places[at->second].server_loss = s.connection.loss_stats();
        }
      });
      return places;
    };
    auto client_loss_now = [&] {
      quic::LossStats l;
      for (const auto& e : locals) l += e->loss();
      return l;
    };
    const std::vector<MemberPlace> places0 = places_now();
    const quic::LossStats server_loss0 = endpoint->loss(), client_loss0 = client_loss_now();
    const UdpDrops drops0 = udp_drops();
    const CpuTime cpu0 = cpu_of_threads({"srv-", "quic-shard"});
    const quic::TrafficStats traffic0 = endpoint->traffic();
    const auto t0 = drive(tally, load, [&](int s, int k) {
      req::SendMessage m;
      m.channel_id = channel;
      m.content = fmt::format("{}{}", kMarker, k);
      m.nonce = std::to_string(k);
      const auto bytes = framing::encode_client_frame(ClientFrame{++request_id[static_cast<std::size_t>(s)],
                                                                  Request{std::move(m)}});
      auto stream = clients[static_cast<std::size_t>(s)].stream;
      auto done = asio::co_spawn(
          client_io(static_cast<std::size_t>(s / per_endpoint)),
          [stream, bytes]() mutable -> asio::awaitable<bool> { co_return (co_await stream.write(bytes)).ok(); },
          asio::use_future);
      return load.open || done.get();
    });
    result.figures = tally.figures(t0);
    const CpuTime cpu1 = cpu_of_threads({"srv-", "quic-shard"});
    const quic::TrafficStats traffic1 = endpoint->traffic();
    result.traffic = quic::TrafficStats{traffic1.packets_out - traffic0.packets_out,
                                        traffic1.bytes_out - traffic0.bytes_out,
                                        traffic1.send_calls - traffic0.send_calls,
                                        traffic1.packets_in - traffic0.packets_in,
                                        traffic1.receive_calls - traffic0.receive_calls};
    result.cpu_seconds = cpu1.user + cpu1.system - cpu0.user - cpu0.system;
    result.kernel_seconds = cpu1.system - cpu0.system;
    const UdpDrops drops1 = udp_drops();
    result.udp_dropped = UdpDrops{drops1.receive - drops0.receive, drops1.send - drops0.send};
    result.server_loss = endpoint->loss() - server_loss0;
    result.client_loss = client_loss_now() - client_loss0;
    std::vector<MemberPlace> places = places_now();
    for (std::size_t i = 0; i < places.size(); ++i) {
      places[i].client_loss = places[i].client_loss - places0[i].client_loss;
      places[i].server_loss = places[i].server_loss - places0[i].server_loss;
    }
    result.spikes = spike_report(tally, t0, places, n);
    result.started = wall_time(t0);
    result.late_receipts = tally.late().size();
    result.expected = tally.expected();
    if (result.figures.delivered < tally.expected() && result.trouble.empty())
      result.trouble = fmt::format("only {} of {} deliveries ({:.0f}%)", result.figures.delivered, tally.expected(),
                                   100.0 * static_cast<double>(result.figures.delivered) /
                                       static_cast<double>(tally.expected()));
  }

  for (auto& c : clients)
    if (c.connection) c.connection.close(0, "bye");
  // The readers end as their connections close; wait for them before the
  // runtimes stop.
  for (int i = 0; i < 1000 && readers > 0; ++i) std::this_thread::sleep_for(10ms);
  // Likewise the server's connection tasks: each gives its admission slot
  // back as it ends.
  for (int i = 0; i < 1000 && hub->admission_counts().connections > 0; ++i) std::this_thread::sleep_for(10ms);
  for (auto& l : locals) l->close(0, "");
  endpoint->close(0, "server shutting down");
  std::this_thread::sleep_for(200ms);
  server_work.reset();
  client_work.clear();
  server_io.stop();
  for (auto& io : client_ios) io->stop();
  for (auto& t : threads) t.join();
  clients.clear();
  locals.clear();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return result;
}

// ----------------------------------------------------------------- IRC run

// One ngircd process on loopback with a configuration of our own.
class IrcServer {
 public:
  static std::optional<IrcServer> start(const std::filesystem::path& dir, std::string& trouble) {
    const char* bin = "/usr/sbin/ngircd";
    if (!std::filesystem::exists(bin)) {
      trouble = "ngircd is not installed (scripts/install-deps --bench)";
      return std::nullopt;
    }
    IrcServer s;
    {
      asio::io_context io;  // a free port: bind, read it, let go
      asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      s.port = a.local_endpoint().port();
    }
    const auto conf = dir / "ngircd.conf";
    std::ofstream(conf) << fmt::format(
        "[Global]\n"
        "Name = irc.bench.local\n"
        "Info = fan-out benchmark\n"
        "Listen = 127.0.0.1\n"
        "Ports = {}\n"
        "MotdPhrase = bench\n"
        "ServerUID = {}\n"
        "ServerGID = {}\n"
        "[Limits]\n"
        "MaxConnections = 0\n"
        "MaxConnectionsIP = 0\n"
        "MaxJoins = 0\n"
        "MaxPenaltyTime = 0\n"
        "MaxNickLength = 16\n"
        "PingTimeout = 600\n"
        "PongTimeout = 600\n"
        "[Options]\n"
        "DNS = no\n"
        "Ident = no\n"
        "PAM = no\n",
        s.port, ::getuid(), ::getgid());
    const auto log = dir / "ngircd.log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> args{bin, "--nodaemon", "--config", conf.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&s.pid, bin, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      trouble = fmt::format("could not start ngircd: {}", std::strerror(rc));
      return std::nullopt;
    }
    for (int i = 0; i < 500; ++i) {  // up to 5 s for the listener
      asio::io_context io;
      asio::ip::tcp::socket probe(io);
      std::error_code ec;
      probe.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), s.port), ec);
      if (!ec) return s;
      int ws = 0;
      if (::waitpid(s.pid, &ws, WNOHANG) == s.pid) {
        s.pid = -1;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    trouble = "ngircd did not start (see its log in " + log.string() + ")";
    return std::nullopt;
  }

  IrcServer(IrcServer&& o) noexcept : pid(std::exchange(o.pid, -1)), port(o.port) {}
  ~IrcServer() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int ws = 0;
    ::waitpid(pid, &ws, 0);
  }

  pid_t pid = -1;
  std::uint16_t port = 0;

 private:
  IrcServer() = default;
};

struct IrcClient {
  std::shared_ptr<asio::ip::tcp::socket> socket;
  asio::strand<asio::io_context::executor_type> strand;
};

// Reads lines until the connection ends: PING is answered, message lines go
// to the tally once `joined` (from the start when it is null).
asio::awaitable<void> irc_reader(std::shared_ptr<asio::ip::tcp::socket> socket, int self, Tally& tally,
                                 std::string pending) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    std::size_t at = 0;
    for (;;) {
      const auto eol = pending.find('\n', at);
      if (eol == std::string::npos) break;
      const std::string_view line(pending.data() + at, eol - at);
      if (line.starts_with("PING ")) {
        const std::string pong = "PONG " + std::string(line.substr(5)) + "\n";
        std::error_code ec;
        co_await asio::async_write(*socket, asio::buffer(pong), asio::redirect_error(asio::use_awaitable, ec));
      } else {
        tally.received(self, line);
      }
      at = eol + 1;
    }
    pending.erase(0, at);
    std::error_code ec;
    const std::size_t n = co_await socket->async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    pending.append(buf.data(), n);
  }
}

// Registers nick b<i>, joins #bench and waits for the end of the names
// list. Result: the bytes read past it; none on a failure, described in
// `trouble`.
asio::awaitable<std::optional<std::string>> irc_join(asio::ip::tcp::socket& socket, std::uint16_t port, int i,
                                                     std::shared_ptr<std::string> trouble) {
  std::error_code ec;
  co_await socket.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    *trouble = "connect: " + ec.message();
    co_return std::nullopt;
  }
  socket.set_option(asio::ip::tcp::no_delay(true));
  const auto hello = fmt::format("NICK b{}\r\nUSER b 0 * :bench\r\nJOIN #bench\r\n", i);
  co_await asio::async_write(socket, asio::buffer(hello), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    *trouble = "write: " + ec.message();
    co_return std::nullopt;
  }
  std::string got;
  std::vector<char> buf(16 * 1024);
  for (;;) {
    const auto end = got.find(" 366 ");
    if (end != std::string::npos) {
      const auto eol = got.find('\n', end);
      if (eol != std::string::npos) co_return got.substr(eol + 1);
    }
    const auto err = got.find("ERROR");
    if (err != std::string::npos) {
      *trouble = got.substr(err, got.find('\n', err) - err);
      co_return std::nullopt;
    }
    const std::size_t n =
        co_await socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      *trouble = "read: " + ec.message();
      co_return std::nullopt;
    }
    got.append(buf.data(), n);
    // Keep only the tail that may hold a split marker once past the names.
    if (got.size() > 1 << 20) got.erase(0, got.size() - 4096);
  }
}

RunResult irc_run(int n, const Load& load) {
  RunResult result;
  const auto dir = fresh_dir("tovra-fanout-irc");
  const auto start_all = Clock::now();
  auto server = IrcServer::start(dir, result.trouble);
  if (!server) return result;

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  run_threads(io, 8, threads, "bench-client");
  Tally tally(n, load.messages, load.senders, load.open ? 0 : kWindow);
  std::vector<IrcClient> clients;
  for (int i = 0; i < n; ++i)
    clients.push_back({std::make_shared<asio::ip::tcp::socket>(io), asio::make_strand(io)});
  std::atomic<int> next{0}, connected{0}, slots_done{0}, retried{0};
  std::atomic<bool> out_of_time{false};
  const auto logins_start = Clock::now();
  const auto setup_deadline = logins_start + kSetupLimit;
  std::mutex trouble_mu;
  for (int slot = 0; slot < kLoginSlots; ++slot)
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      for (int i = next++; i < n; i = next++) {
        if (Clock::now() > setup_deadline) {
          out_of_time = true;
          break;
        }
        auto& c = clients[static_cast<std::size_t>(i)];
        // The socket's operations run on its strand from here on.
        auto why = std::make_shared<std::string>();
        auto joined =
            co_await asio::co_spawn(c.strand, irc_join(*c.socket, server->port, i, why), asio::use_awaitable);
        // A join the server dropped under the load of the others is tried
        // again on a new socket, as the QUIC logins are.
        for (int attempt = 1; !joined && attempt < 3; ++attempt) {
          ++retried;
          c.socket = std::make_shared<asio::ip::tcp::socket>(io);
          joined = co_await asio::co_spawn(c.strand, irc_join(*c.socket, server->port, i, why), asio::use_awaitable);
        }
        if (!joined) {
          std::lock_guard lock(trouble_mu);
          if (result.trouble.empty()) result.trouble = fmt::format("client {}: {}", i, *why);
          continue;
        }
        asio::co_spawn(c.strand, irc_reader(c.socket, i, tally, std::move(*joined)), asio::detached);
        ++connected;
      }
      ++slots_done;
    }, asio::detached);
  while (slots_done < kLoginSlots) std::this_thread::sleep_for(5ms);
  result.login_seconds = std::chrono::duration<double>(Clock::now() - logins_start).count();
  result.connected = connected;
  result.retried = retried;
  if (out_of_time)
    result.trouble = fmt::format("{} of {} joined within {} s", result.connected, n, kSetupLimit.count());

  if (result.connected == n) {
    std::this_thread::sleep_for(500ms);  // the last joins' announcements drain
    result.setup_seconds = std::chrono::duration<double>(Clock::now() - start_all).count();
    const CpuTime cpu0 = cpu_of_process(server->pid);
    const auto t0 = drive(tally, load, [&](int s, int k) {
      auto line = std::make_shared<std::string>(fmt::format("PRIVMSG #bench :{}{}\r\n", kMarker, k));
      auto& c = clients[static_cast<std::size_t>(s)];
      auto done = asio::co_spawn(
          c.strand,
          [socket = c.socket, line]() -> asio::awaitable<bool> {
            std::error_code ec;
            co_await asio::async_write(*socket, asio::buffer(*line), asio::redirect_error(asio::use_awaitable, ec));
            co_return !ec;
          },
          asio::use_future);
      return load.open || done.get();
    });
    result.figures = tally.figures(t0);
    result.spikes = spike_report(tally, t0, {}, n);
    result.started = wall_time(t0);
    result.late_receipts = tally.late().size();
    const CpuTime cpu1 = cpu_of_process(server->pid);
    result.cpu_seconds = cpu1.user + cpu1.system - cpu0.user - cpu0.system;
    result.kernel_seconds = cpu1.system - cpu0.system;
    result.expected = tally.expected();
    if (result.figures.delivered < tally.expected() && result.trouble.empty())
      result.trouble = fmt::format("only {} of {} deliveries ({:.0f}%)", result.figures.delivered, tally.expected(),
                                   100.0 * static_cast<double>(result.figures.delivered) /
                                       static_cast<double>(tally.expected()));
  }

  for (auto& c : clients)
    asio::post(c.strand, [socket = c.socket] {
      std::error_code ec;
      socket->shutdown(asio::ip::tcp::socket::shutdown_both, ec);
      socket->close(ec);
    });
  std::this_thread::sleep_for(200ms);
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  clients.clear();
  server.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return result;
}

void print(const char* what, int n, const RunResult& r) {
  std::printf("  %-7s N=%-5d connected %-5d", what, n, r.connected);
  if (r.figures.delivered > 0) {
    std::printf("  %9.0f events/s  median %8.0f us  p99 %8.0f us  (logins %.1f s, set-up %.1f s)",
                r.figures.events_per_second, r.figures.median_us, r.figures.p99_us, r.login_seconds, r.setup_seconds);
    std::printf("  receipts of one message spread over %.0f us (median)", r.figures.spread_median_us);
    std::printf("  CPU %.2f us/event (kernel %.0f%%)",
                r.cpu_seconds * 1e6 / static_cast<double>(r.figures.delivered),
                r.cpu_seconds > 0 ? 100.0 * r.kernel_seconds / r.cpu_seconds : 0.0);
    if (r.figures.delivered == r.expected) std::printf("  all delivered");
  }
  if (r.traffic && r.figures.delivered > 0) {
    const double d = static_cast<double>(r.figures.delivered);
    std::printf("\n          per delivered event: %.3f packets out (%.0f bytes), %.3f packets in, %.3f send calls, "
                "%.3f receive calls",
                static_cast<double>(r.traffic->packets_out) / d, static_cast<double>(r.traffic->bytes_out) / d,
                static_cast<double>(r.traffic->packets_in) / d, static_cast<double>(r.traffic->send_calls) / d,
                static_cast<double>(r.traffic->receive_calls) / d);
  }
  if (r.retried > 0) std::printf("  (%d logins retried)", r.retried);
  if (!r.trouble.empty()) std::printf("  [%s]", r.trouble.c_str());
  std::printf("\n");
  if (r.figures.delivered > 0) {
    std::printf("          tail: p99.9 %.0f us, max %.0f us, %zu receipts over %lld ms (first send at %s UTC)",
                r.figures.p999_us, r.figures.max_us, r.late_receipts, static_cast<long long>(kLate.count() / 1000),
                r.started.c_str());
    if (r.server_loss && r.client_loss)
      std::printf("; loss recovery: server %s; clients %s; UDP buffer drops (whole machine) %llu in, %llu out",
                  loss_text(*r.server_loss).c_str(), loss_text(*r.client_loss).c_str(),
                  static_cast<unsigned long long>(r.udp_dropped.receive),
                  static_cast<unsigned long long>(r.udp_dropped.send));
    std::printf("\n");
    for (const auto& line : r.spikes) std::printf("          %s\n", line.c_str());
  }
  std::fflush(stdout);
}

// Set by the fourth argument "tovra": the IRC runs are left out (repeated
// runs that look for rare spikes).
bool g_tovra_only = false;

void compare(int n, const Load& load) {
  const RunResult q = quic_run(n, load);
  print("tovra", n, q);
  if (g_tovra_only) return;
  const RunResult i = irc_run(n, load);
  print("ngircd", n, i);
  if (q.figures.events_per_second > 0 && i.figures.events_per_second > 0)
    std::printf("  ratio tovra/ngircd: %.2fx events/s, median latency %.2fx, p99 latency %.2fx\n",
                q.figures.events_per_second / i.figures.events_per_second,
                i.figures.median_us > 0 ? q.figures.median_us / i.figures.median_us : 0.0,
                i.figures.p99_us > 0 ? q.figures.p99_us / i.figures.p99_us : 0.0);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int max_n = argc > 1 ? std::atoi(argv[1]) : 4000;
  const std::string_view only = argc > 2 ? argv[2] : "";
  const int min_n = argc > 3 ? std::atoi(argv[3]) : 0;
  g_tovra_only = argc > 4 && std::string_view(argv[4]) == "tovra";
  if (only != "open") {
    std::printf("closed loop: %d senders, at most %d messages each not yet received by all; "
                "deliveries to the other N-1 clients\n",
                kSenders, kWindow);
    for (int n : {100, 1000, 4000}) {
      if (n > max_n) break;
      if (n < min_n) continue;
      const int messages = n >= 4000 ? 100 : n >= 1000 ? 200 : 400;
      std::printf("N=%d, %d messages\n", n, messages);
      compare(n, Load{false, kSenders, messages, 0});
    }
  }
  if (only != "closed") {
    std::printf("open loop: R senders, one message a second each, for %lld s; deliveries to the other N-1 clients\n",
                static_cast<long long>(kOpenSending.count()));
    const std::pair<int, int> cases[] = {{100, 100}, {1000, 200}, {1000, 1000}, {4000, 200}};
    for (auto [n, rate] : cases) {
      if (n > max_n) break;
      if (n < min_n) continue;
      const int messages = rate * static_cast<int>(kOpenSending.count());
      std::printf("N=%d, %d msg/s (%.0f events/s offered), %d messages\n", n, rate,
                  static_cast<double>(rate) * (n - 1), messages);
      compare(n, Load{true, rate, messages, rate});
    }
  }
  return 0;
}
