/*
 * Runs play_thread on a real thread against fake speakers and a clock that moves only when a test
 * sets it. Cues go through the harness's CueSender; the thread opens a FakeOutput, which records
 * its opening, its closing and every block in the shared Speakers. Tests steer the thread through
 * the atomics there (backlog, failure, refused opens), poll with wait_for until an effect shows,
 * and then compare events or samples. Dropping the sender ends the thread.
 */
#include "engine/audio/sfx_player.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/audio/tests/test_support.h"

namespace tovra::sfx {
namespace {

using namespace std::chrono_literals;

// What the fake speakers saw, shared with the test.
struct Speakers {
  // Guards `events` and `blocks`, which the player thread appends to while the test reads. The
  // atomics below are used without it.
  std::mutex mutex;
  std::vector<std::string> events;  // "open a", "close a", "fail b"
  std::vector<std::vector<float>> blocks;
  std::atomic<double> backlog_ms{0.0};
  std::atomic<bool> broken{false};
  std::atomic<int> refuse_opens{0};
  std::atomic<int> health_checks{0};

  void note(std::string e) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(e));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::size_t block_count() {
    std::lock_guard lock(mutex);
    return blocks.size();
  }
};

class FakeOutput : public Output {
 public:
  // Opening and closing are noted in the constructor and destructor, so the event list shows the
  // order in which outputs really live and die.
  FakeOutput(Speakers& s, std::string name) : s_(s), name_(std::move(name)) { s_.note("open " + name_); }
  ~FakeOutput() override { s_.note("close " + name_); }
  void write_block(std::span<const float> block) override {
    std::lock_guard lock(s_.mutex);
    s_.blocks.emplace_back(block.begin(), block.end());
  }
  double backlog_ms() const override { return s_.backlog_ms.load(); }
  std::optional<std::string> check_health(audio::Instant, std::chrono::milliseconds timeout) override {
    EXPECT_EQ(timeout, 1000ms);
    s_.health_checks++;
    if (s_.broken) return std::string("it failed");
    return std::nullopt;
  }

 private:
  Speakers& s_;
  std::string name_;
};

// Runs the player on its own thread with fake speakers and a clock the test
// moves.
struct Harness {
  Speakers speakers;
  std::atomic<std::int64_t> clock_ms{0};
  std::optional<CueSender> sender;
  std::thread thread;

  // The callbacks capture `this` and run on the player thread, so the harness must stay in place
  // until that thread has been joined.
  Harness() {
    auto [tx, rx] = make_cue_channel();
    sender.emplace(std::move(tx));
    PlayerOptions options;
    options.open = [this](const std::optional<std::string>& device) -> Result<std::unique_ptr<Output>> {
      if (speakers.refuse_opens > 0) {
        speakers.refuse_opens--;
        speakers.note("refused");
        return make_error("no speakers or headphones found");
      }
      return std::unique_ptr<Output>(std::make_unique<FakeOutput>(speakers, device.value_or("default")));
    };
    options.now = [this] { return audio::testing::at_ms(double(clock_ms.load())); };
    thread = std::thread([rx = std::move(rx), options = std::move(options)]() mutable {
      play_thread(std::move(rx), std::move(options));
    });
  }
  ~Harness() { stop(); }
  // The sender has to go first: its loss is what ends play_thread, and joining before that would
  // wait forever. The joinable check lets the destructor call this again after a test already has.
  void stop() {
    sender.reset();
    if (thread.joinable()) thread.join();
  }
  void send(SoundCue cue, std::optional<std::string> device = std::nullopt, float volume = 1.0f) {
    ASSERT_TRUE(sender->send(SfxRequest{cue, std::move(device), volume}));
  }
  // Waits (generously) until `done` holds.
  template <class F>
  bool wait_for(F done) {
    // Up to 3000 polls of 5 ms, about 15 s, and a last check after the final sleep.
    for (int i = 0; i < 3000; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return done();
  }
  bool saw(const std::string& event) {
    return wait_for([&] {
      auto e = speakers.seen();
      return std::find(e.begin(), e.end(), event) != e.end();
    });
  }
};

TEST(SfxPlayer, PlaysACueOnBothChannelsAtItsVolume) {
  Harness h;
  h.send(SoundCue::NewMessage, std::nullopt, 0.5f);
  auto cue = render_cue(SoundCue::NewMessage);
  // Rounds up, because a cue that does not fill its last block still needs that block.
  std::size_t blocks = (cue.size() + 479) / 480;
  ASSERT_TRUE(h.wait_for([&] { return h.speakers.block_count() >= blocks; }));
  // Declared after the harness, so it is released before ~Harness joins. The player takes the same
  // mutex to write a block or note a close, and a join with the lock held could hang.
  std::lock_guard lock(h.speakers.mutex);
  ASSERT_EQ(h.speakers.blocks.size(), blocks);  // removed once finished
  for (std::size_t i = 0; i < cue.size(); ++i) {
    const auto& b = h.speakers.blocks[i / 480];
    ASSERT_EQ(b[2 * (i % 480)], cue[i] * 0.5f) << i;
    ASSERT_EQ(b[2 * (i % 480) + 1], cue[i] * 0.5f) << i;
  }
}

TEST(SfxPlayer, ASeventhSimultaneousCueIsDropped) {
  Harness h;
  h.speakers.backlog_ms = 100.0;  // the device is full: nothing plays yet
  for (int i = 0; i < 7; ++i) h.send(SoundCue::NewMessage, std::nullopt, 0.01f);
  ASSERT_TRUE(h.wait_for([&] { return h.sender->queued() == 0; }));
  // An empty queue only shows that the requests were taken; the pause lets the player start the
  // sounds before the backlog clears.
  std::this_thread::sleep_for(20ms);
  h.speakers.backlog_ms = 0.0;
  ASSERT_TRUE(h.wait_for([&] { return h.speakers.block_count() > 0; }));
  auto cue = render_cue(SoundCue::NewMessage);
  std::lock_guard lock(h.speakers.mutex);
  const auto& first = h.speakers.blocks.front();
  for (std::size_t i = 0; i < 480; ++i) {
    float one = cue[i] * 0.01f;
    // Six equal copies from the same starting point: a seventh voice would raise each sample by a
    // sixth.
    float six = one + one + one + one + one + one;
    ASSERT_FLOAT_EQ(first[2 * i], six) << i;
  }
}

TEST(SfxPlayer, ReleasesTheDeviceAfterFiveIdleSeconds) {
  Harness h;
  h.send(SoundCue::TuneIn);
  ASSERT_TRUE(h.wait_for([&] { return h.speakers.block_count() == 24; }));  // 11,520 samples
  // The clock still reads 0 here, so the pause lets the player go idle at time 0 and the five
  // seconds count from there.
  std::this_thread::sleep_for(50ms);
  h.clock_ms = 5000;
  std::this_thread::sleep_for(600ms);  // more than one idle wait: still open
  EXPECT_EQ(h.speakers.seen(), (std::vector<std::string>{"open default"}));
  // The limit has to be exceeded: at exactly 5000 ms the device stays open, and 1 ms more closes
  // it.
  h.clock_ms = 5001;
  EXPECT_TRUE(h.saw("close default"));
  h.send(SoundCue::TuneOut);  // the next cue opens it again
  EXPECT_TRUE(h.wait_for([&] { return h.speakers.seen().size() == 3; }));
  EXPECT_EQ(h.speakers.seen().back(), "open default");
}

TEST(SfxPlayer, AnotherDeviceOpensFirstThenTheOldOneCloses) {
  Harness h;
  h.speakers.backlog_ms = 100.0;  // keep the first sound playing
  h.send(SoundCue::NewMessage, "a");
  ASSERT_TRUE(h.saw("open a"));
  // Requests taken together with the first one play on its device; wait
  // until the first one's batch is over.
  ASSERT_TRUE(h.wait_for([&] { return h.speakers.health_checks > 0; }));
  h.send(SoundCue::Join, "b");
  ASSERT_TRUE(h.saw("close a"));
  // The new device opens while the old one is still held, so the old one is given up only once its
  // replacement exists.
  EXPECT_EQ(h.speakers.seen(), (std::vector<std::string>{"open a", "open b", "close a"}));
  h.speakers.backlog_ms = 0.0;
  ASSERT_TRUE(h.wait_for([&] { return h.speakers.block_count() > 0; }));
  // Both sounds continue on b: the first block is the sum of both cues.
  auto c0 = render_cue(SoundCue::NewMessage), c1 = render_cue(SoundCue::Join);
  std::lock_guard lock(h.speakers.mutex);
  // Nothing was written while the backlog was full, so both cues start at sample 0 on b. Index 2 ×
  // 300 is the left channel of frame 300.
  EXPECT_FLOAT_EQ(h.speakers.blocks.front()[2 * 300], c0[300] + c1[300]);
}

TEST(SfxPlayer, BrokenSpeakersAreLoggedClosedAndReopenedForTheNextSound) {
  // Created before the harness, so it is still there while the player thread can log.
  audio::testing::LogCapture log("tovra_engine::sfx");
  Harness h;
  h.speakers.backlog_ms = 100.0;
  h.speakers.broken = true;
  h.send(SoundCue::Leave);
  ASSERT_TRUE(h.saw("close default"));
  // Read as soon as the close is seen, so this relies on the warning being logged before the
  // output is destroyed.
  EXPECT_EQ(log.count_containing("sound effects: the speakers stopped (it failed); reopening them for the next sound"), 1u);
  h.speakers.broken = false;
  h.speakers.backlog_ms = 0.0;
  h.send(SoundCue::Leave);
  ASSERT_TRUE(h.wait_for([&] { return h.speakers.block_count() > 0; }));
  EXPECT_EQ(h.speakers.seen(), (std::vector<std::string>{"open default", "close default", "open default"}));
}

TEST(SfxPlayer, AFailedOpenDropsThatSoundAndTheNextRequestTriesAgain) {
  Harness h;
  h.speakers.refuse_opens = 1;
  h.send(SoundCue::ShareStarted);
  ASSERT_TRUE(h.saw("refused"));
  std::this_thread::sleep_for(50ms);
  // The refused sound is dropped and not kept for a retry; only the second request leads to an
  // open device.
  EXPECT_EQ(h.speakers.block_count(), 0u);
  h.send(SoundCue::ShareStarted);
  ASSERT_TRUE(h.saw("open default"));
  // The division rounds down, so this count holds for a cue whose length is a multiple of 480.
  EXPECT_TRUE(h.wait_for([&] { return h.speakers.block_count() == render_cue(SoundCue::ShareStarted).size() / 480; }));
}

TEST(SfxPlayer, EndsWhenTheSenderIsDropped) {
  Harness h;
  h.send(SoundCue::NewMessage);
  h.stop();  // joins: the thread has left its loop
  SUCCEED();
}

}  // namespace
}  // namespace tovra::sfx
