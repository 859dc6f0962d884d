// Applying server events in the client engine.
//
// 1. message_created at 10,000 events per second into one server's channel
//    while a reader (the interface's frame) holds the shared state's read
//    lock for 5 ms at 60 Hz: the events per second reached and the 99th
//    percentile of one server::apply_event (lock wait included), beside
//    decoding alone (framing::decode_server_frame) of the same frames.
//    Also the unpaced rate with the same reader.
// 2. A 50-message history page merged into a channel holding 100,000
//    messages (lib::apply_history_answer): microseconds per page, for an
//    older page (before every held message) and for a page that overlaps
//    the held ones in the middle.
//
// Usage: bench_events_apply [seconds of paced events, default 3]
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/history.h"
#include "proto/framing.h"
#include "server/codec/control_frames.h"

using namespace tovra;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::string kKey = "bench-server";
constexpr std::int64_t kChannel = 1;

// An engine on `io` (no threads of its own, no saved servers, no sound)
// whose shared state holds one connected-looking server with one channel.
Engine make_engine(asio::io_context& io, const std::filesystem::path& folder) {
  EngineOptions options;
  options.data_folder = folder;
  options.repaint = [] {};
  options.executor = io.get_executor();
  options.mic_source = [](const Settings&) { return audio::AudioDevices{audio::OffChoice{}, audio::OffChoice{}}; };
  auto engine = Engine::start(std::move(options));
  if (!engine) {
    fmt::print(stderr, "couldn't start the engine: {}\n", engine.message());
    std::exit(1);
  }
  {
    auto st = engine->shared().write();
    st->own_id = "own-user";
    auto& s = st->servers.emplace_back(kKey, "Bench", "127.0.0.1:7766");
    Member me;
    me.user_id = "own-user";
    me.name = "Me";
    s.me = me;
    s.channels.push_back(Channel{kChannel, ChannelKind::Text, "general", "", 0, std::nullopt, std::nullopt});
  }
  return std::move(engine).value();
}

Message message(std::int64_t id) {
  Message m;
  m.id = id;
  m.channel_id = kChannel;
  m.author = "aXg3Fh1J2kq8ZbW0mQe7RtYu5IoP9lKjHgFdSaZxCvB";  // a user id's length
  m.content = fmt::format("message number {} with a line of ordinary chat text in it", id);
  m.created_at = 1'700'000'000'000 + id;
  return m;
}

// The body (without the 4-byte length) of each frame.
std::vector<std::vector<std::uint8_t>> frames(std::size_t n) {
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto f = framing::encode_server_frame(0, Event{ev::MessageCreated{message(static_cast<std::int64_t>(i) + 1),
                                                                      std::string("nonce-") + std::to_string(i)}});
    auto b = f.bytes();
    out.emplace_back(b.begin() + 4, b.end());
  }
  return out;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The interface's frame: the read lock for 5 ms, 60 times a second.
class Reader {
 public:
  explicit Reader(state::SharedStateLock& shared)
      : thread_([this, &shared] {
          auto next = Clock::now();
          while (!stop_) {
            {
              auto st = shared.read();
              std::this_thread::sleep_for(5ms);
            }
            next += std::chrono::microseconds(16'667);
            std::this_thread::sleep_until(next);
          }
        }) {}
  ~Reader() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Run {
  double events_per_s = 0;
  double p50_us = 0, p99_us = 0, max_us = 0;
  double arrival_p99_us = 0;  // paced: from the event's due time to applied (waits behind earlier ones included)
};

// Applies every frame (decode + apply_event), paced at `rate` per second
// (0: as fast as possible); the latency is that of apply_event alone.
Run apply_all(const std::vector<std::vector<std::uint8_t>>& bodies, double rate) {
  asio::io_context io;
  auto folder = std::filesystem::temp_directory_path() / "tovra-bench-events";
  std::filesystem::create_directories(folder);
  Engine engine = make_engine(io, folder);
  std::vector<double> lat, arrival;
  lat.reserve(bodies.size());
  arrival.reserve(bodies.size());
  Reader reader(engine.shared());
  const auto start = Clock::now();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(rate > 0 ? static_cast<double>(i) / rate : 0.0));
    if (rate > 0) std::this_thread::sleep_until(due);
    auto frame = framing::decode_server_frame(std::span<const std::uint8_t>(bodies[i]));
    if (!frame) std::abort();
    const auto t0 = Clock::now();
    server::apply_event(*engine.record(), kKey, std::move(frame->ev));
    const auto t1 = Clock::now();
    lat.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    arrival.push_back(std::chrono::duration<double, std::micro>(t1 - due).count());
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::filesystem::remove_all(folder);
  return {static_cast<double>(bodies.size()) / secs, percentile(lat, 0.5), percentile(lat, 0.99),
          percentile(lat, 1.0), percentile(arrival, 0.99)};
}

Run decode_only(const std::vector<std::vector<std::uint8_t>>& bodies) {
  std::vector<double> lat;
  lat.reserve(bodies.size());
  const auto start = Clock::now();
  std::size_t sink = 0;
  for (const auto& b : bodies) {
    const auto t0 = Clock::now();
    auto frame = framing::decode_server_frame(std::span<const std::uint8_t>(b));
    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    sink += frame ? frame->ev.index() : 0;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  if (sink == 0) std::abort();
  return {static_cast<double>(bodies.size()) / secs, percentile(lat, 0.5), percentile(lat, 0.99),
          percentile(lat, 1.0)};
}

// µs per 50-message page merged into 100,000 held messages; `first` is the
// id of the page's first message (held ids are 1,000,001 .. 1,100,000).
double page_merge(std::int64_t first, int pages) {
  asio::io_context io;
  auto folder = std::filesystem::temp_directory_path() / "tovra-bench-pages";
  std::filesystem::create_directories(folder);
  Engine engine = make_engine(io, folder);
  double total = 0;
  for (int p = 0; p < pages; ++p) {
    {
      auto st = engine.shared().write();
      auto& v = st->find_server(kKey)->view(kChannel);
      v.messages.clear();
      for (std::int64_t id = 1'000'001; id <= 1'100'000; ++id) v.messages.upsert(message(id));
    }
    ev::History page{kChannel, {}, false};
    for (std::int64_t i = 0; i < 50; ++i) page.messages.push_back(message(first + i * 2));
    const auto t0 = Clock::now();
    lib::apply_history_answer(*engine.record(), kKey, kChannel, true, Event{std::move(page)});
    total += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  }
  std::filesystem::remove_all(folder);
  return total / pages;
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const auto bodies = frames(static_cast<std::size_t>(seconds) * 10'000);
  fmt::print("message_created frames: {} (body {} bytes each, about)\n", bodies.size(), bodies.front().size());

  const Run dec = decode_only(bodies);
  fmt::print("decode only (framing::decode_server_frame): {:>10.0f} frames/s  p50 {:.2f} us  p99 {:.2f} us\n",
             dec.events_per_s, dec.p50_us, dec.p99_us);
  const Run paced = apply_all(bodies, 10'000);
  fmt::print("apply at 10,000/s, reader 5 ms @ 60 Hz: {:>10.0f} events/s  apply p50 {:.2f} us  p99 {:.2f} us  "
             "max {:.0f} us  (due to applied p99 {:.0f} us)\n",
             paced.events_per_s, paced.p50_us, paced.p99_us, paced.max_us, paced.arrival_p99_us);
  const Run flat = apply_all(bodies, 0);
  fmt::print("apply unpaced, same reader:            {:>10.0f} events/s  apply p50 {:.2f} us  p99 {:.2f} us  "
             "max {:.0f} us\n",
             flat.events_per_s, flat.p50_us, flat.p99_us, flat.max_us);

  fmt::print("50-message page into 100,000 held: older page {:.0f} us/page, overlapping page {:.0f} us/page\n",
             page_merge(1, 5), page_merge(1'050'001, 5));
  return 0;
}
