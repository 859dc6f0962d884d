// The bot in voice: two drivers in this process hearing each other's tone
// through the real tovra-server, the built bot joining and leaving a voice
// channel, and the isolation benchmark line.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <regex>
#include <thread>

#include "bot/driver.h"
#include "bot/tone_source.h"
#include "bot_process.h"
#include "engine/tests/engine_fixture.h"
#include "engine/tests/scoped_env.h"

namespace tovra::bottest {
namespace {

using Clock = std::chrono::steady_clock;
using enginetest::ServerProcess;

// The tone, noting when the audio thread took its first sample.
class TimedTone final : public audio::MicSource {
 public:
  TimedTone(std::unique_ptr<audio::MicSource> inner, std::shared_ptr<std::optional<Clock::time_point>> start)
      : inner_(std::move(inner)), start_(std::move(start)) {}
  void peek(std::span<float> b) override { inner_->peek(b); }
  void read(std::span<float> b) override {
    if (!*start_) *start_ = Clock::now();
    inner_->read(b);
  }

 private:
  std::unique_ptr<audio::MicSource> inner_;
  std::shared_ptr<std::optional<Clock::time_point>> start_;
};

// What reached the speakers, block by block, with when.
struct Recording {
  std::mutex mu;
  std::vector<std::pair<Clock::time_point, float>> blocks;  // (written at, sum of squares)
  std::size_t samples_per_block = 0;

  // RMS of the blocks written in [from, to); none without blocks there.
  std::optional<double> rms(Clock::time_point from, Clock::time_point to) {
    std::lock_guard l(mu);
    double sum = 0.0;
    std::size_t n = 0;
    for (const auto& [at, squares] : blocks)
      if (at >= from && at < to) {
        sum += squares;
        n += samples_per_block;
      }
    if (n == 0) return std::nullopt;
    return std::sqrt(sum / double(n));
  }
};

class RecordingSink final : public audio::SpeakerSink {
 public:
  explicit RecordingSink(std::shared_ptr<Recording> r) : r_(std::move(r)) {}
  void write(std::span<const float> block) override {
    float squares = 0.0f;
    for (float x : block) squares += x * x;
    std::lock_guard l(r_->mu);
    r_->samples_per_block = block.size();
    r_->blocks.emplace_back(Clock::now(), squares);
  }

 private:
  std::shared_ptr<Recording> r_;
};

// What one driver saw of its call on each pass.
struct Pass {
  Clock::time_point at;
  state::VoiceView view;
};

struct VoiceBot {
  bot::Options options;
  std::shared_ptr<std::optional<Clock::time_point>> tone_start = std::make_shared<std::optional<Clock::time_point>>();
  std::shared_ptr<Recording> heard = std::make_shared<Recording>();
  std::mutex mu;
  std::vector<Pass> passes;
  std::vector<std::string> lines;
  Status result;
  std::thread thread;

  VoiceBot(const std::string& link, const std::string& name, float tone, std::uint64_t seconds) {
    options.join = link;
    options.name = name;
    options.voice = "Lounge";
    options.tone = tone;
    options.seconds = seconds;
  }

  void start() {
    thread = std::thread([this] {
      bot::Hooks hooks;
      hooks.engine_options = [this](EngineOptions& eo) {
        eo.session_timing = enginetest::test_timing();
        eo.mic_source = [this](const Settings& s) {
          auto devices = bot::make_tone_source(s, options.tone, options.quiet);
          auto& mic = std::get<std::unique_ptr<audio::MicSource>>(devices.mic);
          devices.mic = std::make_unique<TimedTone>(std::move(mic), tone_start);
          devices.speakers = std::make_unique<RecordingSink>(heard);
          return devices;
        };
      };
      hooks.each_pass = [this](Engine& e) {
        auto v = e.shared().read()->voice;
        if (!v) return;
        std::lock_guard l(mu);
        passes.push_back({Clock::now(), std::move(*v)});
      };
      result = bot::run(options, [this](std::string_view line) {
        std::lock_guard l(mu);
        lines.emplace_back(line);
      }, hooks);
    });
  }
};

TEST(BotVoice, TwoDriversHearEachOthersToneSecured) {
  ServerProcess server;
  testing::TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  VoiceBot a(server.owner_link(), "Voice A", 330.0f, 10);
  VoiceBot b(server.invite_link(), "Voice B", 440.0f, 10);
  a.start();
  b.start();
  a.thread.join();
  b.thread.join();
  ASSERT_TRUE(a.result.ok()) << a.result.message();
  ASSERT_TRUE(b.result.ok()) << b.result.message();
  EXPECT_NE(std::find(a.lines.begin(), a.lines.end(), "Voice A: in voice channel Lounge"), a.lines.end());
  EXPECT_NE(std::find(b.lines.begin(), b.lines.end(), "Voice B: in voice channel Lounge"), b.lines.end());

  // Both secured with one 29-character code at the same moment; nothing
  // failed to open once both were in. (The one who joins second may count
  // the few packets the first sealed, in the 300 ms before its new key took
  // over, under the key of before the join, which the joiner is never given.)
  ASSERT_FALSE(a.passes.empty());
  ASSERT_FALSE(b.passes.empty());
  bool agreed = false;
  for (const auto& pa : a.passes)
    for (const auto& pb : b.passes)
      if (pa.at - pb.at < 300ms && pb.at - pa.at < 300ms && pa.view.secured && pb.view.secured &&
          pa.view.safety_code == pb.view.safety_code && pa.view.safety_code.size() == 29)
        agreed = true;
  EXPECT_TRUE(agreed);
  for (VoiceBot* bot : {&a, &b}) {
    auto first = std::find_if(bot->passes.begin(), bot->passes.end(),
                              [](const Pass& p) { return p.view.secured && p.view.audio_received > 0; });
    ASSERT_NE(first, bot->passes.end());
    EXPECT_EQ(bot->passes.back().view.undecryptable, first->view.undecryptable) << bot->options.name;
  }

  // Each hears the other's tone: loud in the middle second of each tone,
  // silent in the middle half of each pause, over two whole cycles after
  // its own sound started; and marks the other speaking during tones.
  for (auto [speaker, listener] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
    SCOPED_TRACE(speaker->options.name + " heard by " + listener->options.name);
    ASSERT_TRUE(speaker->tone_start->has_value());
    const auto t0 = **speaker->tone_start;
    Clock::time_point listening;
    {
      std::lock_guard l(listener->heard->mu);
      ASSERT_FALSE(listener->heard->blocks.empty());
      listening = listener->heard->blocks.front().first + 500ms;
    }
    const auto cycle = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(2.7));
    auto at = [&](Clock::time_point base, double s) {
      return base + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
    };
    auto first = t0;
    while (first < listening) first += cycle;
    const std::uint32_t peer = speaker->passes.back().view.session;
    for (int k = 0; k < 2; ++k) {
      const auto c = first + k * cycle;
      auto loud = listener->heard->rms(at(c, 0.3), at(c, 1.3));
      auto quiet = listener->heard->rms(at(c, 1.875), at(c, 2.425));
      ASSERT_TRUE(loud && quiet) << "cycle " << k << " not recorded";
      EXPECT_GT(*loud, 0.02) << "cycle " << k;
      EXPECT_LT(*quiet, 0.001) << "cycle " << k;
      std::lock_guard l(listener->mu);
      EXPECT_TRUE(std::any_of(listener->passes.begin(), listener->passes.end(), [&](const Pass& p) {
        return p.at >= at(c, 0.2) && p.at < at(c, 1.5) && p.view.speaking.contains(peer);
      })) << "cycle " << k;
    }
  }
}


TEST(BotVoice, TheBotJoinsVoiceAndItsLeaveIsSeenAtOnce) {
  ServerProcess server;
  Folders f;
  testing::TempDir watcher_home;
  auto o = enginetest::test_options(watcher_home.path());
  o.mic_source = [](const Settings&) { return audio::AudioDevices{audio::OffChoice{}, audio::OffChoice{}}; };
  Engine watcher = enginetest::start_engine(std::move(o));
  auto key = watcher.join(server.owner_link());
  ASSERT_TRUE(key.ok()) << key.message();
  auto voices = [&] {
    auto st = watcher.shared().read();
    const auto* s = st->find_server(*key);
    return s ? s->voice.size() : 0u;
  };

  BotProcess bot({"--join", server.invite_link(), "--name", "A", "--voice", "Lounge", "--seconds", "5"}, f.tmp,
                 f.out);
  ASSERT_TRUE(bot.wait_for_output("A: in voice channel Lounge\n")) << bot.err();
  ASSERT_TRUE(enginetest::eventually([&] { return voices() == 1; }));
  EXPECT_EQ(bot.finish(), 0) << bot.err();
  EXPECT_EQ(bot.out(), "A: connected\nA: in voice channel Lounge\n");
  const auto ended = Clock::now();
  ASSERT_TRUE(enginetest::eventually([&] { return voices() == 0; }));
  EXPECT_LT(Clock::now() - ended, 15s);  // its voice_leave, not the 20 s idle timeout
}

TEST(BotVoice, AMissingVoiceChannelIsAFailure) {
  ServerProcess server;
  Folders f;
  BotProcess bot({"--join", server.invite_link(), "--name", "A", "--voice", "Nowhere", "--seconds", "1"}, f.tmp,
                 f.out);
  EXPECT_EQ(bot.finish(), 1);
  EXPECT_EQ(bot.err(), "Error: \"no voice channel named Nowhere\"\n");
}

TEST(BotVoice, CheckIsolationPrintsItsLine) {
  Folders f;
  BotProcess bot({"--name", "x", "--check-isolation"}, f.tmp, f.out);
  EXPECT_EQ(bot.finish(), 0) << bot.err();
  EXPECT_TRUE(std::regex_match(bot.out(), std::regex("voice isolation model: loaded in [0-9]+ ms; [0-9]+\\.[0-9]{2} "
                                                     "ms per 10 ms of audio \\(slowest [0-9]+\\.[0-9]{2} ms\\)\n")))
      << bot.out();
}

}  // namespace
}  // namespace tovra::bottest
