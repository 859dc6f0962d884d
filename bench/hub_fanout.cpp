// Message fan-out through the request dispatcher: N logged-in sessions in
// one channel (N = 100, 1,000, 4,000), a few senders posting through
// send_message, and one reader task per session taking frames off its
// outbound queue as a connection's writer would. Prints delivered events per
// second and the median and 99th-percentile time from the send to the
// frame's arrival at the reader. The hub runs in-process over a real store
// file; the senders' message buckets are refilled for the benchmark.
//
// bench/fanout_quic.cpp measures the same over real QUIC connections, beside
// an IRC server.
//
// Then: fetch_history pages per second (100 messages each, walking back from
// random points) against a store of 1,000,000 messages.
//
// Usage: bench_hub_fanout
#include <sqlite3.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "proto/crypto/identity.h"
#include "quic/config.h"
#include "server/hub/dispatch.h"
#include "server/hub/hub.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;

namespace {

std::filesystem::path fresh_dir(const char* name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  return ::mkdtemp(tmpl.data());
}

std::shared_ptr<hub::Hub> make_hub(const std::filesystem::path& dir) {
  auto db = db::Db::open(dir / "tovra.db");
  if (!db) {
    std::fprintf(stderr, "%s\n", db.message().c_str());
    std::exit(1);
  }
  std::array<std::uint8_t, 32> fp{};
  return hub::Hub::create(std::move(*db), fp, "127.0.0.1", 7000, dir / "files");
}

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  const std::size_t k = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

void fanout(int n, int messages, int senders) {
  const auto dir = fresh_dir("tovra-fanout");
  auto hub = make_hub(dir);
  auto ch = hub->db().create_channel("general", 0);
  asio::io_context io;
  auto guard = asio::make_work_guard(io);

  const auto start_all = Clock::now();
  std::vector<Clock::time_point> sent_at(static_cast<std::size_t>(messages));
  std::atomic<std::uint64_t> delivered{0};
  const std::uint64_t expected = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(messages);
  std::mutex lat_mu;
  std::vector<double> latencies;  // microseconds, a sample of every delivery
  latencies.reserve(static_cast<std::size_t>(expected));

  std::vector<std::unique_ptr<conn::ConnContext>> ctxs;
  for (int i = 0; i < n; ++i) {
    const std::string id = crypto::new_identity().user_id();
    (void)hub->db().upsert_member(id, "m" + std::to_string(i), MemberRole::Member);
    const std::uint64_t session = hub->take_session_id();
    auto [client, receiver] = hub::Client::make(io.get_executor(), quic::Connection{}, nullptr);
    hub->with_live([&](hub::LiveState& live) {
      hub::HubSession s;
      s.session = session;
      s.user_id = id;
      s.client = client;
      live.sessions.emplace(session, std::move(s));
    });
    hub->sessions_changed();
    asio::co_spawn(
        io,
        [&, r = std::move(receiver)]() mutable -> asio::awaitable<void> {
          std::vector<double> mine;
          while (auto f = co_await r.next()) {
            r.written(f->size());
            // The nonce is the message's number: find it without a full decode.
            const std::string_view body = f->body();
            const auto at = body.find("\"nonce\":\"");
            if (at == std::string_view::npos) continue;
            const std::size_t k = std::strtoul(body.data() + at + 9, nullptr, 10);
            mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - sent_at[k]).count());
            if (delivered.fetch_add(1) + 1 == expected) break;
          }
          std::lock_guard lock(lat_mu);
          latencies.insert(latencies.end(), mine.begin(), mine.end());
        },
        asio::detached);
    if (i < senders) ctxs.push_back(std::make_unique<conn::ConnContext>(id, hub, session));
  }

  std::vector<std::thread> workers;
  for (unsigned t = 0; t < 8; ++t) workers.emplace_back([&] { io.run(); });

  const auto t0 = Clock::now();
  std::vector<std::thread> sending;
  for (int s = 0; s < senders; ++s)
    sending.emplace_back([&, s] {
      for (int k = s; k < messages; k += senders) {
        auto& ctx = *ctxs[static_cast<std::size_t>(s)];
        ctx.messages.tokens = ctx.messages.capacity;
        req::SendMessage m;
        m.channel_id = ch->id;
        m.content = "benchmark message " + std::to_string(k);
        m.nonce = std::to_string(k);
        sent_at[static_cast<std::size_t>(k)] = Clock::now();
        (void)conn::dispatch(ctx, Request{std::move(m)});
      }
    });
  for (auto& t : sending) t.join();
  while (delivered.load() < expected && Clock::now() - t0 < std::chrono::seconds(120))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  hub->with_live([](hub::LiveState& live) { live.sessions.clear(); });  // closes the queues: readers end
  guard.reset();
  for (auto& t : workers) t.join();

  std::printf("fan-out N=%-5d messages=%-4d senders=%d  delivered %llu/%llu  %.0f events/s  median %.0f us  p99 %.0f us"
              "  (set-up %.1f s)\n",
              n, messages, senders, static_cast<unsigned long long>(delivered.load()),
              static_cast<unsigned long long>(expected), static_cast<double>(delivered.load()) / secs,
              percentile(latencies, 0.5), percentile(latencies, 0.99),
              std::chrono::duration<double>(t0 - start_all).count());
  std::filesystem::remove_all(dir);
}

void history_pages() {
  const auto dir = fresh_dir("tovra-history");
  std::int64_t channel = 0;
  {
    auto hub = make_hub(dir);
    channel = hub->db().create_channel("general", 0)->id;
  }
  // A million rows in one bulk transaction (the store's writers would take
  // minutes).
  sqlite3* c = nullptr;
  sqlite3_open((dir / "tovra.db").c_str(), &c);
  sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(c, "INSERT INTO messages(channel_id, author, content, created_at) VALUES (?1, ?2, ?3, ?4)", -1, &s,
                     nullptr);
  const std::string author = crypto::new_identity().user_id();
  for (int i = 0; i < 1'000'000; ++i) {
    sqlite3_bind_int64(s, 1, channel);
    sqlite3_bind_text(s, 2, author.c_str(), -1, SQLITE_STATIC);
    const std::string text = "message number " + std::to_string(i) + " with some ordinary chat text in it";
    sqlite3_bind_text(s, 3, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 4, 1'700'000'000'000 + i);
    sqlite3_step(s);
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(c);

  auto hub = make_hub(dir);
  conn::ConnContext ctx(author, hub, 1);
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int64_t> from(100, 1'000'000);
  const int pages = 5000;
  std::size_t got = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < pages; ++i) {
    auto o = conn::dispatch(ctx, Request{req::FetchHistory{channel, from(rng), 100}});
    if (o.ok())
      if (auto* h = std::get_if<ev::History>(&o.value())) got += h->messages.size();
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("fetch_history over 1,000,000 messages: %.0f pages/s (%zu messages in %d pages)\n", pages / secs, got,
              pages);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main() {
  for (int n : {100, 1000, 4000}) fanout(n, n >= 4000 ? 100 : 200, 4);
  history_pages();
  return 0;
}
