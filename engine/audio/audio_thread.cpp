/*
 * Runs sound in both directions from one loop that pauses 3 ms between passes. Each pass first
 * mixes output blocks, paced by the device's backlog or by 10 ms clock ticks, then sends captured
 * frames through the microphone pipeline. After the blocking first opens in start, devices are
 * reopened on helper threads that post their result to a channel, which maintain polls on later
 * passes. start has to run before the first pass, since it sets up the pipeline, the device slots
 * and the zero point of the ticks.
 */
#include "engine/audio/audio_thread.h"

#include <fmt/format.h>
#include <pthread.h>

#include <bit>
#include <system_error>
#include <type_traits>

#include "engine/audio/audio_log.h"
#include "engine/audio/device.h"
#include "engine/audio/mic_pipeline.h"
#include "engine/audio/spsc_ring.h"

namespace tovra::audio {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLogTarget = "tovra_engine::audio";
// 200 ms of mono samples. The ring is made one frame larger, so a frame let in at 9'599 samples
// still fits: 9'599 + 480 = 10'079.
constexpr std::size_t kMonitorMax = 9'600;
constexpr double kBacklogTargetMs = 30.0;
// Bounds the top-up loop at 100 ms of sound, so a backlog that does not rise cannot hold up the
// microphone half of the pass.
constexpr int kMaxBlocksPerPass = 10;

std::shared_ptr<spdlog::logger> log() { return log_target(kLogTarget); }

// Thins out repeated warnings: 0 to 3 pass, then powers of two, so 4, 8 and 16 are logged while 5,
// 6 and 7 are not.
bool logged_count(std::uint32_t n) { return n < 4 || std::has_single_bit(n); }

// The one open result an opener thread delivers.
template <class Stream>
struct OpenChannel {
  std::mutex mu;  // guards both fields; taken alone
  std::optional<Result<Stream>> value;
  // Set after a delivered value too, so it means failure only when no value was found with it.
  bool sender_gone = false;
};

// State of one device across losses and reopenings, used by the loop's thread alone. stream and
// pending can both be set: a substitute plays on while the chosen device is tried again.
template <class Stream>
struct DeviceSlot {
  std::shared_ptr<OpenChannel<Stream>> pending;
  std::string device_name;
  std::optional<Stream> stream;
  // next_try holds back opens while no stream is there, retry_chosen_at paces attempts to leave a
  // substitute, and from fallback_after on an open may accept another device.
  Instant next_try{}, retry_chosen_at{}, fallback_after{};
  std::optional<Instant> opened_at, failed_at;
  std::string label;
  std::function<Result<Stream>(bool allow_fallback)> opener;
  // Consecutive failures, which set the back-off; a successful open does not clear them, a run of
  // at least 10 s does.
  std::uint32_t failures = 0;
  // True once the current outage has its problem text in the status, so the text is written once
  // per outage.
  bool reported = false;
  std::optional<std::string> remembered;  // the "missing" text put in the status
};

bool is_device(const MicChoice& c) { return std::holds_alternative<DeviceChoice>(c); }
bool is_device(const SpeakerChoice& c) { return std::holds_alternative<DeviceChoice>(c); }

}  // namespace

std::chrono::milliseconds back_off_delay(std::uint32_t failures) {
  switch (failures) {
    case 0: return 0ms;
    case 1: return 500ms;
    case 2: return 1'000ms;
    case 3: return 2'000ms;
    default: return 5'000ms;
  }
}

AudioEnv default_env(std::shared_ptr<DeviceBackend> backend) {
  AudioEnv env;
  env.backend = backend ? std::move(backend) : alsa_backend();
  env.sleep = [](std::chrono::microseconds d) { std::this_thread::sleep_for(d); };
  env.spawn = [](const std::string& name, std::function<void()> body) {
    try {
      std::thread([name, body = std::move(body)] {
        // Linux takes at most 15 characters and refuses longer names, so "tovra-open-microphone"
        // becomes "tovra-open-micr".
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        body();
      }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
  return env;
}

AudioHandle& AudioHandle::operator=(AudioHandle&& other) noexcept {
  if (this != &other) {
    // Assigning to a std::thread that is still joinable ends the program, so the old thread is
    // joined first.
    stop();
    shared = std::move(other.shared);
    mixer = std::move(other.mixer);
    status = std::move(other.status);
    thread = std::move(other.thread);
  }
  return *this;
}

void AudioHandle::stop() {
  // The flag must be set before the join, or the loop would not end. A moved-from handle has
  // neither records nor a thread, and both tests skip it.
  if (shared) shared->stop.store(true);
  if (thread.joinable()) thread.join();
}

class AudioLoop {
 public:
  AudioLoop(const Settings& settings, MicChoice mic, SpeakerChoice speakers, PacketSink sink,
            std::shared_ptr<AudioShared> shared, std::shared_ptr<LockedMixer> mixer,
            std::shared_ptr<LockedStatus> status, AudioEnv env)
      : settings_(settings),
        mic_choice_(std::move(mic)),
        speaker_choice_(std::move(speakers)),
        sink_(std::move(sink)),
        shared_(std::move(shared)),
        mixer_(std::move(mixer)),
        status_(std::move(status)),
        env_(std::move(env)),
        monitor_(kMonitorMax + kFrameSamples) {
    // Fills the hooks the caller left empty. sleep is not among them because the pause belongs to
    // main_loop.
    auto fallback = default_env(env_.backend);
    if (!env_.backend) env_.backend = fallback.backend;
    if (!env_.now) env_.now = fallback.now;
    if (!env_.spawn) env_.spawn = fallback.spawn;
  }

  // Opens the devices on the calling thread and waits for them, unlike later reopenings. Without a
  // pipeline the loop still plays sound, and process drops the captured frames.
  void start(Instant now) {
    auto pipeline = MicPipeline::create(settings_, now);
    if (pipeline) {
      pipeline_ = std::move(*pipeline);
    } else {
      log()->warn("audio processing unavailable: {}", pipeline.message());
      std::lock_guard lock(status_->mu);
      status_->status.mic_problem = pipeline.message();
    }
    auto backend = env_.backend;
    auto clock = env_.now;
    if (auto* choice = std::get_if<DeviceChoice>(&mic_choice_)) {
      mic_.label = "microphone";
      // Captures copies and not the loop itself, because a detached opener thread may still be
      // running after the loop is gone.
      mic_.opener = [backend, clock, id = choice->id](bool fallback) {
        return device::open_microphone(*backend, id, fallback, clock());
      };
      open_at_start(mic_, now, &AudioStatus::mic_name, &AudioStatus::mic_problem);
    }
    if (auto* choice = std::get_if<DeviceChoice>(&speaker_choice_)) {
      spk_.label = "speakers";
      spk_.opener = [backend, clock, id = choice->id](bool fallback) {
        return device::open_speakers(*backend, id, fallback, clock());
      };
      open_at_start(spk_, now, &AudioStatus::speaker_name, &AudioStatus::speaker_problem);
    }
    if (pipeline_ && spk_.stream) pipeline_->echo_delay_ms = 60;
    t0_ = now;
    spk_blocks_ = mic_frames_ = 0;
    last_publish_ = now;
  }

  void pass(Instant now) {
    // Whole 10 ms steps since start: 25.4 ms gives 2. Counting from t0_ carries the remainder into
    // later passes, and the test keeps an earlier clock reading from turning into a huge unsigned
    // number.
    std::uint64_t ticks =
        now > t0_ ? std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(now - t0_).count() / 10'000)
                  : 0;
    bool deafened = shared_->deafened.load();
    bool monitor = shared_->monitor.load();

    if (is_device(speaker_choice_)) maintain(spk_, now, &AudioStatus::speaker_name, &AudioStatus::speaker_problem);
    if (spk_.stream) {
      // Tops the device up to 30 ms. With 12 ms queued, and each block adding 10 ms, two blocks
      // bring it to 32 and the loop stops.
      for (int i = 0; i < kMaxBlocksPerPass; ++i) {
        if (spk_.stream->backlog_ms() >= kBacklogTargetMs) break;
        produce(now, deafened, monitor, true);
        spk_.stream->write_block(block_);
      }
      // Keeps the count level with the clock while the device sets the pace; otherwise losing the
      // device would set off a burst of catch-up blocks below.
      spk_blocks_ = ticks;
    } else if (auto* sink = std::get_if<std::unique_ptr<SpeakerSink>>(&speaker_choice_); sink && *sink) {
      for (; spk_blocks_ < ticks; ++spk_blocks_) {
        produce(now, deafened, monitor, true);
        (*sink)->write(block_);
      }
    } else {
      // With no output the mixer still runs once per tick and the monitor ring is still drained,
      // but the unheard blocks are kept from the pipeline.
      for (; spk_blocks_ < ticks; ++spk_blocks_) produce(now, deafened, monitor, false);
    }

    if (is_device(mic_choice_)) maintain(mic_, now, &AudioStatus::mic_name, &AudioStatus::mic_problem);
    // A device is read until it has no full frame left; mic_frames_ counts frames of a custom
    // source only.
    if (mic_.stream) {
      while (mic_.stream->read_frame(frame_)) process(now, monitor);
    } else if (auto* source = std::get_if<std::unique_ptr<MicSource>>(&mic_choice_); source && *source) {
      for (; mic_frames_ < ticks; ++mic_frames_) {
        (*source)->read(frame_);
        process(now, monitor);
      }
    }

    if (elapsed_ms(last_publish_, now) > 80.0) {
      std::vector<std::uint32_t> speaking;
      {
        // The inner scope releases the mixer before the status is locked, which keeps the two
        // mutexes from being held together.
        std::lock_guard lock(mixer_->mu);
        speaking = mixer_->mixer.speaking_sessions(now);
      }
      std::lock_guard lock(status_->mu);
      status_->status.speaking = std::move(speaking);
      status_->status.packets_sent = pipeline_ ? pipeline_->packets_sent : 0;
      last_publish_ = now;
    }
  }

  std::uint64_t speaker_blocks() const { return spk_blocks_; }
  std::uint64_t mic_frames() const { return mic_frames_; }

 private:
  using Field = std::optional<std::string> AudioStatus::*;

  void produce(Instant now, bool deafened, bool monitor, bool to_output) {
    {
      std::lock_guard lock(mixer_->mu);
      mixer_->mixer.deafened = deafened;
      mix(mixer_->mixer, block_, now);
    }
    if (monitor) {
      for (std::size_t i = 0; i < kFrameSamples; ++i) {
        // Zero stands when the ring has no sample to give, so a short ring adds silence. The mono
        // sample goes to both channels.
        float s = 0.0f;
        monitor_.pop(s);
        block_[2 * i] += s;
        block_[2 * i + 1] += s;
      }
    }
    // Fed after the monitor sound is mixed in, so the pipeline sees the same block that goes to
    // the output.
    if (pipeline_ && to_output) pipeline_->feed_playback(block_);
  }

  void process(Instant now, bool monitor) {
    if (!pipeline_) return;
    pipeline_->process_frame(frame_, *shared_, now, sink_);
    // Pushes stop at the limit, so played-back sound cannot fall ever further behind when the ring
    // is not drained. Frames at the silence level are left out.
    if (monitor && pipeline_->level_db > kSilenceDb && monitor_.size() < kMonitorMax)
      for (float s : frame_) monitor_.push(s);
  }

  template <class Stream>
  void open_at_start(DeviceSlot<Stream>& slot, Instant now, Field name, Field problem) {
    // The first open may take a substitute at once, so a missing chosen device does not leave the
    // start without sound.
    auto opened = slot.opener(true);
    if (opened) {
      slot.stream.emplace(std::move(*opened));
      log()->info("{}: {}", slot.label, slot.stream->name());
      slot.device_name = slot.stream->name();
      {
        std::lock_guard lock(status_->mu);
        status_->status.*name = slot.device_name;
      }
      slot.opened_at = now;
    } else {
      log()->warn("{} unavailable: {}", slot.label, opened.message());
      {
        std::lock_guard lock(status_->mu);
        status_->status.*problem = opened.message();
      }
      slot.failed_at = now;
      slot.next_try = now + 500ms;
      slot.failures = 1;
      // The status already holds the open error, so maintain must not replace it with the
      // "stopped" notice.
      slot.reported = true;
    }
    slot.retry_chosen_at = now + 5s;
    // No waiting period here: retries after a failed start may accept another device straight
    // away.
    slot.fallback_after = now;
  }

  // Advances one slot by one pass. The steps run in this order so that a stream delivered in step
  // 1 is health-checked in step 2, and one lost in step 2 can be reopened in step 3 of the same
  // pass.
  template <class Stream>
  void maintain(DeviceSlot<Stream>& slot, Instant now, Field name, Field problem) {
    constexpr bool is_mic = std::is_same_v<Stream, MicStream>;
    // 1. A pending open.
    if (slot.pending) {
      std::optional<Result<Stream>> got;
      bool gone = false;
      {
        // Both fields are read under one lock. The opener posts its value before it marks itself
        // gone, so gone without a value means it ended without a result. Moving the value out lets
        // the rest run unlocked.
        std::lock_guard lock(slot.pending->mu);
        got = std::move(slot.pending->value);
        slot.pending->value.reset();
        gone = slot.pending->sender_gone;
      }
      if (got && !*got) {
        back_off(slot, now, got->message());
      } else if (got) {
        slot.pending.reset();
        Stream opened = std::move(**got);
        if (slot.stream) {
          // A stream is already playing, so the new one replaces it only when it is the chosen
          // device and the current one is a substitute; otherwise the newcomer is closed and
          // playback goes on undisturbed.
          if (!opened.substitute && slot.stream->substitute) {
            log()->info("{} “{}” is back; switching to it from “{}”", slot.label, opened.name(),
                        slot.stream->name());
            slot.stream.reset();
            slot.stream.emplace(std::move(opened));
          } else {
            tear_down(std::move(opened));
            return;
          }
        } else {
          double gone_s = slot.failed_at ? elapsed_ms(*slot.failed_at, now) / 1000.0 : 0.0;
          log()->info("{} back after {:.1f} s: {}{}", slot.label, gone_s, opened.name(),
                      opened.substitute ? " (standing in for the one chosen)" : "");
          slot.stream.emplace(std::move(opened));
        }
        slot.device_name = slot.stream->name();
        slot.opened_at = now;
        // Ends the outage but leaves failures alone, so a device that opens and soon dies again
        // keeps its growing delay.
        slot.failed_at.reset();
        slot.retry_chosen_at = now + 5s;
        slot.reported = false;
        if (!is_mic && pipeline_) pipeline_->echo_delay_ms = 60;
        notice_back(slot, name, problem);
      } else if (gone) {
        back_off(slot, now, "opening it went wrong");
      }
    }
    // 2. An open stream.
    if (slot.stream) {
      auto trouble = device::check_health(slot.stream->watch(), now, 1s);
      if (!trouble) {
        // The substitute keeps playing while the chosen device is tried every 5 s. Fallback is
        // off, since another substitute would gain nothing, and the pending test keeps it to one
        // open at a time.
        if (slot.stream->substitute && !slot.pending && now >= slot.retry_chosen_at) {
          slot.retry_chosen_at = now + 5s;
          start_open(slot, false, now);
        }
        return;
      }
      // A run of 10 s counts as recovered: failures becomes 0 and the next open is due at once. A
      // stream that dies after 3 s with failures at 2 goes to 3 and waits 2 s.
      bool ran_long = slot.opened_at && now - *slot.opened_at >= 10s;
      slot.failures = ran_long ? 0 : slot.failures + 1;
      std::uint32_t n = std::max<std::uint32_t>(slot.failures, 1);
      if (slot.failures < 4 || std::has_single_bit(n))
        log()->warn("{} stopped working ({}): {}; reconnecting", slot.label, n, *trouble);
      slot.stream.reset();
      if constexpr (is_mic) {
        // No more frames arrive to refresh these, so the last level and speaking mark would
        // otherwise stay up during the outage.
        shared_->level_db.store(kSilenceDb);
        shared_->transmitting.store(false);
      }
      slot.opened_at.reset();
      slot.failed_at = now;
      slot.next_try = now + back_off_delay(slot.failures);
      // For the first 10 s only the chosen device is tried, giving it time to return before a
      // substitute is accepted.
      slot.fallback_after = now + 10s;
      slot.reported = false;
      // The "stopped" notice leaves the status as it is.
    }
    // 3. No open stream.
    if (!slot.pending && now >= slot.next_try) start_open(slot, now >= slot.fallback_after, now);
    // Outages shorter than 1.5 s pass without a notice: a device lost and reopened after 500 ms
    // leaves the problem text untouched.
    if (!slot.reported && slot.failed_at && now - *slot.failed_at >= 1500ms) {
      slot.reported = true;
      auto text = notice_text(slot);
      std::lock_guard lock(status_->mu);
      status_->status.*problem = text;
      slot.remembered = text;
    }
  }

  template <class Stream>
  static std::string notice_text(const DeviceSlot<Stream>& slot) {
    if constexpr (std::is_same_v<Stream, MicStream>)
      return fmt::format("your microphone “{}” stopped; reconnecting it…", slot.device_name);
    else
      return fmt::format("your speakers “{}” stopped playing sound; reconnecting them…", slot.device_name);
  }

  // Clears the problem only if it is still the text this slot wrote, so a message put there by
  // someone else survives.
  template <class Stream>
  void notice_back(DeviceSlot<Stream>& slot, Field name, Field problem) {
    std::lock_guard lock(status_->mu);
    status_->status.*name = slot.device_name;
    if (slot.remembered && status_->status.*problem == slot.remembered) (status_->status.*problem).reset();
    slot.remembered.reset();
  }

  template <class Stream>
  void back_off(DeviceSlot<Stream>& slot, Instant now, const std::string& error) {
    slot.pending.reset();
    // While a substitute plays, a failed try for the chosen device is no outage: failures and
    // next_try stay, and retry_chosen_at sets the next attempt.
    if (slot.stream) {
      log()->debug("the {} chosen still won't open: {}", slot.label, error);
      return;
    }
    // After a failed start, where failures is 1, the next failures wait 1 s, 2 s and then 5 s each
    // time.
    ++slot.failures;
    slot.next_try = now + back_off_delay(slot.failures);
    if (logged_count(slot.failures))
      log()->warn("{} still unavailable (try {}): {}", slot.label, slot.failures, error);
  }

  // Opening can block, so it runs on its own thread and the loop carries on. The shared channel
  // outlives whichever side ends first; a result nobody collects is destroyed with it.
  template <class Stream>
  void start_open(DeviceSlot<Stream>& slot, bool allow_fallback, Instant now) {
    auto channel = std::make_shared<OpenChannel<Stream>>();
    auto opener = slot.opener;
    bool started = env_.spawn("tovra-open-" + slot.label, [channel, opener, allow_fallback] {
      // Marks the channel when the body ends, however it ends.
      struct Gone {
        OpenChannel<Stream>& c;
        ~Gone() {
          std::lock_guard lock(c.mu);
          c.sender_gone = true;
        }
      } gone{*channel};
      try {
        // The slow call is made before locking, so maintain does not wait on the mutex while a
        // device opens.
        auto result = opener(allow_fallback);
        std::lock_guard lock(channel->mu);
        channel->value.emplace(std::move(result));
      } catch (...) {
      }
    });
    if (started)
      slot.pending = std::move(channel);
    else
      slot.next_try = now + 1s;
  }

  template <class Stream>
  void tear_down(Stream stream) {
    // std::function needs a copyable callable, so the stream is held through a shared pointer.
    // Closing it on another thread spares the loop any delay; if none starts, it is closed here.
    auto held = std::make_shared<std::optional<Stream>>(std::move(stream));
    if (!env_.spawn("tovra-teardown", [held] { held->reset(); })) held->reset();
  }

  Settings settings_;
  MicChoice mic_choice_;
  SpeakerChoice speaker_choice_;
  PacketSink sink_;
  std::shared_ptr<AudioShared> shared_;
  std::shared_ptr<LockedMixer> mixer_;
  std::shared_ptr<LockedStatus> status_;
  AudioEnv env_;
  // Null when creation failed in start, so each use tests it first.
  std::unique_ptr<MicPipeline> pipeline_;
  DeviceSlot<MicStream> mic_;
  DeviceSlot<SpeakerStream> spk_;
  // Scratch buffers reused by every pass; their contents matter only until the next read or mix.
  std::array<float, kFrameSamples> frame_{};
  std::array<float, kBlockSamples> block_{};
  SpscRing monitor_;  // used by this thread alone
  Instant t0_{};
  std::uint64_t spk_blocks_ = 0, mic_frames_ = 0;
  Instant last_publish_{};
};

AudioLoopDriver::AudioLoopDriver(const Settings& settings, MicChoice mic, SpeakerChoice speakers, PacketSink sink,
                                 std::shared_ptr<AudioShared> shared, std::shared_ptr<LockedMixer> mixer,
                                 std::shared_ptr<LockedStatus> status, AudioEnv env)
    : loop_(std::make_unique<AudioLoop>(settings, std::move(mic), std::move(speakers), std::move(sink),
                                        std::move(shared), std::move(mixer), std::move(status), std::move(env))) {}
// Defined here because destroying the unique_ptr needs the complete AudioLoop, which the header
// only declares.
AudioLoopDriver::~AudioLoopDriver() = default;
void AudioLoopDriver::start(Instant now) { loop_->start(now); }
void AudioLoopDriver::pass(Instant now) { loop_->pass(now); }
std::uint64_t AudioLoopDriver::speaker_blocks() const { return loop_->speaker_blocks(); }
std::uint64_t AudioLoopDriver::mic_frames() const { return loop_->mic_frames(); }

void main_loop(const Settings& settings, MicChoice mic, SpeakerChoice speakers, PacketSink sink,
               std::shared_ptr<AudioShared> shared, std::shared_ptr<LockedMixer> mixer,
               std::shared_ptr<LockedStatus> status, AudioEnv env) {
  auto fallback = default_env(env.backend);
  // Clock and pause are copied out before env is moved into the loop below; shared is passed as a
  // copy because the while condition still reads it.
  auto now = env.now ? env.now : fallback.now;
  auto sleep = env.sleep ? env.sleep : fallback.sleep;
  AudioLoop loop(settings, std::move(mic), std::move(speakers), std::move(sink), shared, std::move(mixer),
                 std::move(status), std::move(env));
  loop.start(now());
  while (!shared->stop.load()) {
    loop.pass(now());
    sleep(3ms);
  }
}

AudioHandle spawn_audio_thread(const Settings& settings, MicChoice mic, SpeakerChoice speakers, PacketSink sink,
                               PttKeyState ptt, AudioEnv env) {
  AudioHandle handle;
  handle.shared = std::make_shared<AudioShared>();
  // Without a key watcher the flag stays false, and the transmit gate still has something to read.
  handle.shared->ptt = ptt ? std::move(ptt) : std::make_shared<std::atomic<bool>>(false);
  handle.mixer = std::make_shared<LockedMixer>();
  // Set without the lock, which is fine because the thread that shares the mixer does not exist
  // yet.
  handle.mixer->mixer.volume = settings.output_volume;
  handle.status = std::make_shared<LockedStatus>();
  try {
    handle.thread = std::thread(
        [settings, mic = std::move(mic), speakers = std::move(speakers), sink = std::move(sink),
         shared = handle.shared, mixer = handle.mixer, status = handle.status, env = std::move(env)]() mutable {
          pthread_setname_np(pthread_self(), "tovra-audio");
          main_loop(settings, std::move(mic), std::move(speakers), std::move(sink), std::move(shared),
                    std::move(mixer), std::move(status), std::move(env));
        });
  } catch (const std::system_error& e) {
    // The handle keeps its shared records but has no thread, so stop later finds nothing to join.
    log()->error("spawn audio thread: {}", e.what());
  }
  return handle;
}

}  // namespace tovra::audio
