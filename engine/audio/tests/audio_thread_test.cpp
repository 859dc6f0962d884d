// The audio thread's loop on the scripted backend with an injected clock:
// pacing of custom endpoints, back-off, fallback, switching back, notices.
#include "engine/audio/audio_thread.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <cmath>
#include <dirent.h>
#include <fstream>
#include <thread>

#include "engine/audio/fake_backend.h"
#include "test_support.h"

namespace tovra::audio {
namespace {

using namespace std::chrono_literals;
using testing::at_ms;
using testing::t0;

// Records each line with the harness's clock at the time it was logged.
class TimedSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Keeps a pointer to the harness's clock, so it must not stay attached to the logger once that
  // harness is gone; ~Harness removes it.
  explicit TimedSink(const Instant* now) : now_(now) {}
  struct Line {
    double ms;
    std::string text;
  };
  std::vector<Line> lines;

 protected:
  // Puts the level name in front of the text, so a script line such as "info speakers: hp name"
  // checks the level as well as the words.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines.push_back({elapsed_ms(t0(), *now_),
                     std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                         std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  const Instant* now_;
};

// Switches the optional processing off and fixes the threshold at -45 dB, so a test tone of
// amplitude 0.3, around -10 dB at its peak, lies well above it.
Settings quiet_settings() {
  Settings s;
  s.noise_suppression = NoiseSuppression::Off;
  s.echo_cancellation = false;
  s.auto_gain = false;
  s.vad_auto = false;
  s.vad_threshold_db = -45.0f;
  return s;
}

// With amplitude 0 the capture function stays unset. The name is the id plus " name", which is
// what the expected log lines and notices contain.
FakeDevice device(const std::string& id, float amplitude = 0.0f) {
  FakeDevice d;
  d.id = id;
  d.name = id + " name";
  d.config = {48'000, 1, SampleFormat::F32};
  if (amplitude > 0.0f)
    d.capture = [amplitude](std::uint64_t frame, std::uint16_t) {
      return amplitude * std::sin(2.0f * float(M_PI) * 440.0f * float(frame) / 48'000.0f);
    };
  return d;
}

// Drives one loop over simulated time; opener threads run inline, so each
// open result is seen at the next pass.
struct Harness {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<AudioShared> shared = std::make_shared<AudioShared>();
  std::shared_ptr<LockedMixer> mixer = std::make_shared<LockedMixer>();
  std::shared_ptr<LockedStatus> status = std::make_shared<LockedStatus>();
  Instant now = t0();
  std::unique_ptr<AudioLoopDriver> loop;
  std::shared_ptr<TimedSink> sink = std::make_shared<TimedSink>(&now);
  std::shared_ptr<spdlog::logger> logger = log_target("tovra_engine::audio");
  double step_ms = 5.0;

  Harness() {
    shared->ptt = std::make_shared<std::atomic<bool>>(false);
    // The loop logs through this same target, so the sink added here receives its lines. Debug
    // level is needed for the line about the chosen microphone still not opening.
    logger->sinks().push_back(sink);
    logger->set_level(spdlog::level::debug);
  }
  ~Harness() {
    // The loop goes first: anything it logs while being destroyed still finds the sink and the
    // clock alive.
    loop.reset();
    std::erase(logger->sinks(), sink);
  }

  void start(MicChoice mic, SpeakerChoice speakers, Settings settings = quiet_settings()) {
    AudioEnv env;
    env.backend = backend;
    env.now = [this] { return now; };
    env.spawn = [](const std::string&, std::function<void()> body) {
      body();
      return true;
    };
    loop = std::make_unique<AudioLoopDriver>(settings, std::move(mic), std::move(speakers), PacketSink{}, shared,
                                             mixer, status, env);
    loop->start(now);
  }

  // Passes every step until `ms`, the devices called back every 10 ms.
  void run_until(double ms) {
    // Steps only while a whole step still fits, so the clock ends at or before ms; the 1e-9
    // absorbs rounding in the comparison. A time already past makes no pass.
    while (elapsed_ms(t0(), now) + step_ms <= ms + 1e-9) {
      auto before = std::int64_t(elapsed_ms(t0(), now) / 10.0);
      now += std::chrono::microseconds(std::int64_t(step_ms * 1000.0));
      // Calls the devices back when a step crosses a 10 ms boundary: from 5 to 10 ms the quotient
      // goes from 0 to 1. It comes before the pass, so that pass can already see the new audio.
      if (std::int64_t(elapsed_ms(t0(), now) / 10.0) != before) backend->tick();
      loop->pass(now);
    }
  }

  // The time of the first line containing `text`; -1 when none.
  double when(const std::string& text) const {
    for (const auto& l : sink->lines)
      if (l.text.find(text) != std::string::npos) return l.ms;
    return -1.0;
  }
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& l : sink->lines) n += l.text.find(text) != std::string::npos;
    return n;
  }
  AudioStatus snapshot() {
    std::lock_guard lock(status->mu);
    return status->status;
  }
};

TEST(AudioLoop, BackOffDelays) {
  EXPECT_EQ(back_off_delay(0), 0ms);
  EXPECT_EQ(back_off_delay(1), 500ms);
  EXPECT_EQ(back_off_delay(2), 1'000ms);
  EXPECT_EQ(back_off_delay(3), 2'000ms);
  EXPECT_EQ(back_off_delay(4), 5'000ms);
  EXPECT_EQ(back_off_delay(40), 5'000ms);
}

// Custom endpoints are paced by the clock alone: one frame and one block per
// elapsed 10 ms, caught up in one pass after a stall.
TEST(AudioLoop, CustomEndpointsGetOneFrameAndOneBlockPerElapsed10Ms) {
  struct Source final : MicSource {
    std::uint64_t* reads;
    explicit Source(std::uint64_t* r) : reads(r) {}
    void peek(std::span<float> b) override { std::fill(b.begin(), b.end(), 0.1f); }
    void read(std::span<float> b) override {
      EXPECT_EQ(b.size(), 480u);
      std::fill(b.begin(), b.end(), 0.1f);
      ++*reads;
    }
  };
  struct Sink final : SpeakerSink {
    std::uint64_t* writes;
    explicit Sink(std::uint64_t* w) : writes(w) {}
    void write(std::span<const float> b) override {
      EXPECT_EQ(b.size(), 960u);
      ++*writes;
    }
  };
  std::uint64_t reads = 0, writes = 0;
  Harness h;
  h.start(std::make_unique<Source>(&reads), std::make_unique<Sink>(&writes));
  // Passes 3 ms apart with jitter, one stalled 200 ms at 1.5 s.
  double at = 0.0;
  int step = 0;
  while (at < 3'000.0) {
    // The steps run 2, 3, 4, 5 ms and repeat, 14 ms a round. After 107 rounds at is 1,498, the
    // next step lands on 1,500, and the one after adds 200, so exactly one pass has to catch up
    // from tick 150 to 170.
    at += (at >= 1'500.0 && at < 1'503.0) ? 200.0 : 2.0 + double(step++ % 4);
    h.now = at_ms(at);
    h.loop->pass(h.now);
    std::uint64_t ticks = std::uint64_t(at * 1000.0) / 10'000;
    // Checked after each pass, so running ahead fails just as lagging does, and the test stops at
    // the first mismatch.
    ASSERT_EQ(reads, ticks) << at;
    ASSERT_EQ(writes, ticks) << at;
  }
  EXPECT_EQ(h.loop->mic_frames(), reads);
  EXPECT_EQ(h.loop->speaker_blocks(), writes);
}

// With speakers off, blocks are still produced against the clock (remote
// streams drain) and never reach a device.
TEST(AudioLoop, SpeakersOffStillDrainAgainstTheClock) {
  Harness h;
  h.start(OffChoice{}, OffChoice{});
  h.run_until(1'000.0);
  EXPECT_EQ(h.loop->speaker_blocks(), 100u);
  EXPECT_EQ(h.loop->mic_frames(), 0u);
}

// act runs right after the pass at ms, so a failure injected at 5,000 shows up in the pass at
// 5,005.
struct Event {
  double ms;
  std::function<void(Harness&)> act;
};
struct Expect {
  // A substring of a recorded line; ms is compared with its first occurrence only.
  std::string line;
  double ms;  // -1: must not appear
};
struct Script {
  // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  std::string name;
  std::function<void(Harness&)> setup;  // devices, then start
  std::vector<Event> events;
  double until_ms;
  std::vector<Expect> lines;
  std::function<void(Harness&)> check;
};

void start_devices(Harness& h, std::optional<std::string> mic, std::optional<std::string> spk) {
  MicChoice m = mic ? MicChoice(DeviceChoice{mic}) : MicChoice(OffChoice{});
  SpeakerChoice s = spk ? SpeakerChoice(DeviceChoice{spk}) : SpeakerChoice(OffChoice{});
  h.start(std::move(m), std::move(s));
}

const std::string kMicNotice = "your microphone “usb name” stopped; reconnecting it…";

std::vector<Script> scripts() {
  // In the first script every try fails. The waits are 500, 1,000, 2,000 and then 5,000 ms, and
  // each result is seen one 5 ms pass later: 505, 1,510, 3,515. From try 4 on, results come 5,005
  // ms apart, so try 8 falls at 3,515 + 4 × 5,005 = 23,535 and try 16 at 63,575.
  return {
      {"MissingAtStartBacksOff",
       [](Harness& h) { start_devices(h, "usb", std::nullopt); },
       {},
       64'000.0,
       {{"warning microphone unavailable: no microphone found", 0.0},
        {"microphone still unavailable (try 2): no microphone found", 505.0},
        {"(try 3)", 1'510.0},
        {"(try 4)", 3'515.0},
        {"(try 5)", -1},
        {"(try 7)", -1},
        {"(try 8)", 23'535.0},
        {"(try 16)", 63'575.0}},
       [](Harness& h) { EXPECT_EQ(h.snapshot().mic_problem, "no microphone found"); }},

      {"StreamFailingAfter20SIsRetriedAtOnce",
       [](Harness& h) {
         // The device stays present here, so reopening succeeds: the failure at 20,000 is noticed
         // at 20,005 and the new stream at 20,010, a gap that prints as 0.0 s.
         h.backend->add(device("usb"));
         start_devices(h, "usb", std::nullopt);
       },
       {{20'000.0, [](Harness& h) { h.backend->fail("usb", StreamErrorKind::DeviceNotAvailable, "unplugged"); }}},
       21'000.0,
       {{"info microphone: usb name", 0.0},
        {"warning microphone stopped working (1): unplugged; reconnecting", 20'005.0},
        {"info microphone back after 0.0 s: usb name", 20'010.0}},
       [](Harness& h) {
         EXPECT_EQ(h.backend->builds("usb"), 2);
         EXPECT_EQ(h.backend->live("usb"), 1);
         EXPECT_EQ(h.snapshot().mic_problem, std::nullopt);
       }},

      {"DefaultStandsInAfter10SThenTheChosenReturns",
       [](Harness& h) {
         // The loss is seen at 5,005. Results at 5,510, 6,515, 8,520 and about 13,525 all come
         // less than 10 s after it; the next, at 18,530, is the first past that limit, so the
         // default takes over there, 13.5 s after the loss.
         h.backend->add(device("usb"));
         h.backend->add(device("builtin"));
         h.backend->set_default(Direction::Input, "builtin");
         start_devices(h, "usb", std::nullopt);
       },
       {{5'000.0,
         [](Harness& h) {
           // Absence makes each reopening fail; with the stream failure alone the device would
           // come straight back, as in the script before.
           h.backend->edit("usb", [](FakeDevice& d) { d.present = false; });
           h.backend->fail("usb", StreamErrorKind::DeviceNotAvailable, "unplugged");
         }},
        {6'400.0, [](Harness& h) { EXPECT_EQ(h.snapshot().mic_problem, std::nullopt); }},
        {6'600.0, [](Harness& h) { EXPECT_EQ(h.snapshot().mic_problem, kMicNotice); }},
        {30'000.0, [](Harness& h) { h.backend->edit("usb", [](FakeDevice& d) { d.present = true; }); }}},
       40'000.0,
       {{"microphone stopped working (1): unplugged", 5'005.0},
        {"microphone still unavailable (try 2)", 5'510.0},
        {"(try 3)", 6'515.0},
        {"(try 4)", 8'520.0},
        {"info microphone back after 13.5 s: builtin name (standing in for the one chosen)", 18'530.0},
        {"debug the microphone chosen still won't open: the microphone chosen isn't there", 23'535.0},
        {"info microphone “usb name” is back; switching to it from “builtin name”", 33'535.0}},
       [](Harness& h) {
         EXPECT_EQ(h.count("the microphone chosen still won't open"), 2);  // 23.5 s and 28.5 s
         EXPECT_EQ(h.backend->live("builtin"), 0);
         EXPECT_EQ(h.backend->live("usb"), 1);
         auto s = h.snapshot();
         EXPECT_EQ(s.mic_name, "usb name");
         EXPECT_EQ(s.mic_problem, std::nullopt);
       }},

      {"AReplacedNoticeIsLeftAlone",
       [](Harness& h) {
         h.backend->add(device("usb"));
         start_devices(h, "usb", std::nullopt);
       },
       {{1'000.0,
         [](Harness& h) {
           h.backend->edit("usb", [](FakeDevice& d) { d.present = false; });
           h.backend->fail("usb", StreamErrorKind::DeviceNotAvailable, "unplugged");
         }},
        {3'000.0,
         [](Harness& h) {
           // The loop's own notice must be up before it is replaced. snapshot() locks the same
           // mutex, so it has to finish before the lock_guard below.
           EXPECT_EQ(h.snapshot().mic_problem, kMicNotice);
           std::lock_guard lock(h.status->mu);
           h.status->status.mic_problem = "something else";
         }},
        {4'000.0, [](Harness& h) { h.backend->edit("usb", [](FakeDevice& d) { d.present = true; }); }}},
       10'000.0,
       {{"info microphone back after", 4'520.0}},
       [](Harness& h) { EXPECT_EQ(h.snapshot().mic_problem, "something else"); }},

      {"ALostMicrophoneResetsLevelAndSpeaking",
       [](Harness& h) {
         h.backend->add(device("usb", 0.3f));
         start_devices(h, "usb", std::nullopt);
       },
       {{1'000.0,
         [](Harness& h) {
           // A sine of amplitude 0.3 has an RMS level of about -13.5 dB and a peak near -10.5 dB,
           // so either measure clears -20.
           EXPECT_GT(h.shared->level_db.load(), -20.0f);
           EXPECT_TRUE(h.shared->transmitting.load());
           h.backend->edit("usb", [](FakeDevice& d) { d.present = false; });
           h.backend->fail("usb", StreamErrorKind::DeviceNotAvailable, "unplugged");
         }},
        {1'005.0,
         [](Harness& h) {
           // The values must be reset in the very pass that sees the failure; otherwise the last
           // loud level would linger with no microphone behind it.
           EXPECT_EQ(h.shared->level_db.load(), -100.0f);
           EXPECT_FALSE(h.shared->transmitting.load());
         }}},
       1'100.0,
       {{"microphone stopped working (1): unplugged", 1'005.0}},
       nullptr},

      {"ADeviceThatNeverCallsBack",
       [](Harness& h) {
         auto d = device("usb");
         // The stream opens without an error but delivers nothing, so only a time limit can detect
         // it; the expected line puts that at 3 s.
         d.calls_back = false;
         h.backend->add(d);
         start_devices(h, "usb", std::nullopt);
       },
       {},
       3'500.0,
       {{"warning microphone stopped working (1): it never started (3.0 s); reconnecting", 3'000.0}},
       nullptr},

      {"SpeakersMissingAreNoticedAfter1500Ms",
       [](Harness& h) {
         h.backend->add(device("hp"));
         start_devices(h, std::nullopt, "hp");
       },
       {{2'000.0,
         [](Harness& h) {
           // Stays absent to the end, so the retries fail and the notice, due 1.5 s after the loss
           // is seen at 2,005, is up by 4,000.
           h.backend->edit("hp", [](FakeDevice& d) { d.present = false; });
           h.backend->fail("hp", StreamErrorKind::StreamInvalidated, "gone");
         }}},
       4'000.0,
       {{"info speakers: hp name", 0.0}, {"warning speakers stopped working (1): gone; reconnecting", 2'005.0}},
       [](Harness& h) {
         auto s = h.snapshot();
         EXPECT_EQ(s.speaker_name, "hp name");
         EXPECT_EQ(s.speaker_problem, "your speakers “hp name” stopped playing sound; reconnecting them…");
       }},
  };
}

class AudioScripts : public ::testing::TestWithParam<Script> {};

TEST_P(AudioScripts, LogAndStatus) {
  const auto& script = GetParam();
  Harness h;
  script.setup(h);
  // Events must be listed in rising time: run_until never goes back, so an earlier time after a
  // later one would act late.
  for (const auto& e : script.events) {
    h.run_until(e.ms);
    e.act(h);
  }
  h.run_until(script.until_ms);
  for (const auto& l : script.lines) {
    double at = h.when(l.line);
    if (l.ms < 0) {
      EXPECT_EQ(at, -1.0) << l.line;
    } else {
      EXPECT_NEAR(at, l.ms, 15.0) << l.line;
    }
  }
  if (script.check) script.check(h);
}

INSTANTIATE_TEST_SUITE_P(Scripts, AudioScripts, ::testing::ValuesIn(scripts()),
                         [](const auto& info) { return info.param.name; });

// Threads of this process whose name is `name`.
int threads_named(const std::string& name) {
  // Relies on Linux listing each thread under /proc/self/task. A thread that ends during the scan,
  // so that its comm can't be read, leaves got empty and isn't counted.
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  while (auto* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string got;
    std::getline(comm, got);
    n += got == name;
  }
  closedir(dir);
  return n;
}

// A real thread on the scripted devices, paced by the backend's own clock:
// the monitored microphone reaches the speakers; stop joins the thread.
TEST(AudioThread, RunsOnDevicesAndPlaysTheMonitoredMicrophone) {
  auto backend = std::make_shared<FakeBackend>();
  backend->add(device("mic", 0.3f));
  backend->add(device("spk"));
  backend->run_clock();
  int before = threads_named("tovra-audio");
  auto handle = spawn_audio_thread(quiet_settings(), DeviceChoice{"mic"}, DeviceChoice{"spk"}, PacketSink{},
                                   nullptr, default_env(backend));
  handle.shared->monitor = true;
  // One 30 s limit covers both waits below; a passing run doesn't use it up, since each loop ends
  // as soon as its condition holds.
  auto deadline = Clock::now() + 30s;
  // The thread names itself once it runs.
  while (threads_named("tovra-audio") != before + 1 && Clock::now() < deadline) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(threads_named("tovra-audio"), before + 1);
  bool heard = false;
  while (!heard && Clock::now() < deadline) {
    auto played = backend->played("spk");
    // Silence stays below 0.05, while the microphone's tone peaks at 0.3, which leaves room for
    // some loss of level on the way.
    heard = std::any_of(played.begin(), played.end(), [](float x) { return std::fabs(x) > 0.05f; });
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(heard);
  {
    // Held in a scope of its own: stop() joins the thread, which could not finish if it needed
    // this lock meanwhile.
    std::lock_guard lock(handle.status->mu);
    EXPECT_EQ(handle.status->status.mic_name, "mic name");
    EXPECT_EQ(handle.status->status.speaker_name, "spk name");
  }
  handle.stop();
  EXPECT_EQ(threads_named("tovra-audio"), before);
  // By the time stop() returns, both streams must be closed as well, not just the thread ended.
  EXPECT_EQ(backend->live("mic"), 0);
  EXPECT_EQ(backend->live("spk"), 0);
}

}  // namespace
}  // namespace tovra::audio
