// Mouth-to-ear delay of a call.
//
// Two engines in this process join one voice channel of the built
// tovra-server on loopback. The sender's microphone is a custom source that
// plays a 100 ms tone every 600 ms (each burst opens the gate anew); the
// receiver's speakers are a custom sink. For 30 onsets: the time from the
// onset sample's due time at the sender (its audio thread's first read plus
// the sample's index at 48 kHz) to the first 10 ms block above -30 dBFS at
// the receiver's sink; median and 95th percentile. Default settings apart
// from a fixed gate (the jitter target starts at 2 packets).
//
// Beside it, the floor: the same source and sink on two audio threads of
// this process, the sender's packets pushed straight into the receiver's
// mixer (no QUIC, no server, no sealing).
//
// Usage: bench_mouth_to_ear [onsets, default 30]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/audio/audio_thread.h"
#include "engine/audio/jitter_buffer.h"
#include "engine/engine.h"

extern char** environ;

using namespace tovra;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kPeriod = 48'000 * 6 / 10;  // 600 ms
constexpr std::uint64_t kBurst = 48'000 / 10;       // 100 ms
constexpr float kThresholdRms = 0.0316f;            // -30 dBFS

struct Timeline {
  std::mutex mu;
  std::optional<Clock::time_point> first_read;  // sender
  std::vector<std::pair<Clock::time_point, float>> blocks;  // receiver: (written, rms)
};

class Bursts final : public audio::MicSource {
 public:
  explicit Bursts(std::shared_ptr<Timeline> t) : t_(std::move(t)) {}
  void peek(std::span<float> b) override { fill(b); }
  void read(std::span<float> b) override {
    {
      std::lock_guard l(t_->mu);
      if (!t_->first_read) t_->first_read = Clock::now();
    }
    fill(b);
    n_ += b.size();
  }

 private:
  void fill(std::span<float> b) const {
    for (std::size_t i = 0; i < b.size(); ++i) {
      const std::uint64_t k = n_ + i;
      b[i] = (k % kPeriod) < kBurst ? 0.3f * std::sin(2.0f * float(M_PI) * 500.0f * float(k % kPeriod) / 48'000.0f)
                                    : 0.0f;
    }
  }
  std::shared_ptr<Timeline> t_;
  std::uint64_t n_ = 0;
};

class Ear final : public audio::SpeakerSink {
 public:
  explicit Ear(std::shared_ptr<Timeline> t) : t_(std::move(t)) {}
  void write(std::span<const float> block) override {
    double sum = 0.0;
    for (float x : block) sum += double(x) * x;
    const float rms = float(std::sqrt(sum / double(block.size())));
    std::lock_guard l(t_->mu);
    t_->blocks.emplace_back(Clock::now(), rms);
  }

 private:
  std::shared_ptr<Timeline> t_;
};

// Delays in ms from each onset's due time to the first loud block after it;
// onsets before the receiver heard anything are skipped.
std::vector<double> delays(Timeline& sent, Timeline& heard, int onsets) {
  std::lock_guard a(sent.mu), b(heard.mu);
  std::vector<double> out;
  if (!sent.first_read || heard.blocks.empty()) return out;
  const auto start = *sent.first_read;
  const auto listening = heard.blocks.front().first;
  for (std::uint64_t k = 0; out.size() < std::size_t(onsets); ++k) {
    const auto due = start + std::chrono::nanoseconds(std::int64_t(k * kPeriod * 1'000'000'000ull / 48'000));
    if (due > heard.blocks.back().first) break;
    if (due < listening + 1s) continue;  // warming up
    auto it = std::find_if(heard.blocks.begin(), heard.blocks.end(),
                           [&](const auto& x) { return x.first >= due && x.second > kThresholdRms; });
    if (it == heard.blocks.end()) break;
    out.push_back(std::chrono::duration<double, std::milli>(it->first - due).count());
  }
  return out;
}

void report(const char* what, std::vector<double> d) {
  if (d.empty()) {
    fmt::print("{:<28} no onsets heard\n", what);
    return;
  }
  std::sort(d.begin(), d.end());
  const double median = d[d.size() / 2];
  const double p95 = d[std::min(d.size() - 1, (d.size() * 95) / 100)];
  fmt::print("{:<28} onsets {:>3}  median {:6.1f} ms  p95 {:6.1f} ms\n", what, d.size(), median, p95);
}

Settings fixed_gate() {
  Settings s = Settings::defaults();
  s.vad_auto = false;
  s.vad_threshold_db = -45.0f;
  return s;
}

std::chrono::seconds run_time(int onsets) { return std::chrono::seconds(2 + (onsets * 6 + 9) / 10 + 2); }

// The floor: sender's packets straight into the receiver's mixer.
void floor(int onsets) {
  auto sent = std::make_shared<Timeline>();
  auto heard = std::make_shared<Timeline>();
  const Settings s = fixed_gate();
  auto receiver = audio::spawn_audio_thread(s, audio::OffChoice{}, std::make_unique<Ear>(heard),
                                            [](std::uint8_t, std::uint8_t, std::span<const std::uint8_t>) {},
                                            std::make_shared<std::atomic<bool>>(false));
  auto mixer = receiver.mixer;
  auto seq = std::make_shared<std::uint32_t>(0);
  auto sender = audio::spawn_audio_thread(
      s, std::make_unique<Bursts>(sent), audio::OffChoice{},
      [mixer, seq](std::uint8_t kind, std::uint8_t flag, std::span<const std::uint8_t> packet) {
        std::lock_guard l(mixer->mu);
        audio::JitterBuffer::push(mixer->mixer, 7, kind, (*seq)++, flag, packet, Clock::now());
      },
      std::make_shared<std::atomic<bool>>(false));
  std::this_thread::sleep_for(run_time(onsets));
  sender.stop();
  receiver.stop();
  report("in-process floor", delays(*sent, *heard, onsets));
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void through_server(int onsets) {
  const auto exe = std::filesystem::read_symlink("/proc/self/exe");
  const auto server_bin = exe.parent_path().parent_path() / "server" / "tovra-server";
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("tovra-bench-m2e-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto out = dir / "stdout.txt";
  std::vector<std::string> args = {server_bin.string(), "--data", (dir / "data").string(), "--bind",
                                   "127.0.0.1:0", "--public-host", "127.0.0.1", "run"};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, server_bin.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  std::string banner;
  for (int i = 0; i < 3000 && banner.find("Press Ctrl+C") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    banner = slurp(out);
  }
  std::smatch owner, invite;
  if (!std::regex_search(banner, owner, std::regex("OWNER LINK[^\n]*\n +(tovra://\\S+)")) ||
      !std::regex_search(banner, invite, std::regex("Invite link for friends:\n +(tovra://\\S+)"))) {
    fmt::print("through the server: it did not start ({})\n", server_bin.string());
    if (pid > 0) ::kill(pid, SIGTERM);
    return;
  }
  auto sent = std::make_shared<Timeline>();
  auto heard = std::make_shared<Timeline>();
  auto engine = [&](const char* name, audio::MicSourceFactory mic) {
    EngineOptions o;
    o.data_folder = dir / name;
    o.mic_source = std::move(mic);
    auto e = Engine::start(std::move(o));
    if (!e) {
      fmt::print("engine: {}\n", e.message());
      std::exit(1);
    }
    return std::move(e).value();
  };
  Engine a = engine("a", [sent](const Settings&) {
    return audio::AudioDevices{std::make_unique<Bursts>(sent), audio::OffChoice{}};
  });
  Engine b = engine("b", [heard](const Settings&) {
    return audio::AudioDevices{audio::OffChoice{}, std::make_unique<Ear>(heard)};
  });
  auto key = a.join(owner[1].str());
  auto key_b = b.join(invite[1].str());
  if (!key || !key_b) {
    fmt::print("join failed\n");
    ::kill(pid, SIGTERM);
    return;
  }
  auto room = [&](Engine& e) -> std::optional<std::int64_t> {
    for (int i = 0; i < 1000; ++i) {
      {
        auto st = e.shared().read();
        if (const auto* s = st->find_server(*key))
          for (const auto& c : s->channels)
            if (c.kind == ChannelKind::Voice) return c.id;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  };
  auto ra = room(a), rb = room(b);
  if (!ra || !rb) {
    fmt::print("no voice channel\n");
    ::kill(pid, SIGTERM);
    return;
  }
  a.apply_settings(fixed_gate());
  b.join_voice(*key, *rb);
  for (int i = 0; i < 500 && !b.shared().read()->voice; ++i) std::this_thread::sleep_for(10ms);
  a.join_voice(*key, *ra);
  std::this_thread::sleep_for(run_time(onsets));
  a.leave_voice();
  b.leave_voice();
  report("through tovra-server", delays(*sent, *heard, onsets));
  a.shutdown();
  b.shutdown();
  ::kill(pid, SIGTERM);
  int ws = 0;
  waitpid(pid, &ws, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  const int onsets = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  fmt::print("mouth to ear, {} onsets of a 100 ms tone every 600 ms (goal: median below 60 ms)\n", onsets);
  through_server(onsets);
  floor(onsets);
}
