#pragma once
// The audio thread "tovra-audio": owns the microphone and the speakers (or a
// host's custom source and sink), feeds each captured 10 ms frame to the
// microphone pipeline and keeps the output supplied with blocks mixed from
// the remote streams. It survives devices that vanish, stall or fail (back-
// off, a default device standing in for the chosen one, switching back) and
// reports in AudioStatus. No command queue: the engine steers it through
// AudioShared (atomics read every pass), the Mixer and AudioStatus (each
// behind its own mutex; the two are never held together).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/audio_devices.h"
#include "engine/audio/audio_format.h"
#include "engine/audio/device_backend.h"
#include "engine/audio/mixer.h"
#include "proto/config.h"

namespace tovra::audio {

// The push-to-talk key's held flag, written by the key watcher.
using PttKeyState = std::shared_ptr<std::atomic<bool>>;

// sink(kind, flag, Opus packet): kind 0 is the microphone track, flag 1 a
// pre-roll packet. Called on the audio thread.
using PacketSink = std::function<void(std::uint8_t kind, std::uint8_t flag, std::span<const std::uint8_t> packet)>;

// Plain shared values; a change is seen at the next block or frame.
struct AudioShared {
  PttKeyState ptt;                       // read by the transmit gate
  std::atomic<float> level_db{kSilenceDb};  // input level (pipeline; this thread on a loss)
  std::atomic<bool> muted{false};
  std::atomic<bool> deafened{false};     // copied into the Mixer before every block
  std::atomic<bool> transmitting{false};  // the user's own speaking mark
  std::atomic<bool> monitor{false};      // play the processed microphone back
  std::atomic<bool> stop{false};         // ends the thread after the current pass
};

// Written by the audio thread, read by the call status.
struct AudioStatus {
  std::vector<std::uint32_t> speaking;  // sorted, no duplicates
  std::optional<std::string> mic_name, speaker_name;
  std::optional<std::string> mic_problem, speaker_problem;
  std::uint64_t packets_sent = 0;
};

struct LockedMixer {
  std::mutex mu;  // guards mixer; never held with LockedStatus::mu
  Mixer mixer;
};
struct LockedStatus {
  std::mutex mu;  // guards status; never held with LockedMixer::mu
  AudioStatus status;
};

// What the loop takes from its surroundings; tests replace each part.
struct AudioEnv {
  std::shared_ptr<DeviceBackend> backend;  // none: ALSA
  std::function<Instant()> now = [] { return Clock::now(); };
  // Pauses between passes (3 ms on the monotonic clock).
  std::function<void(std::chrono::microseconds)> sleep;
  // Runs `body` on a detached thread named `name`; false when none starts.
  std::function<bool(const std::string& name, std::function<void()> body)> spawn;
};
// The environment of a real audio thread: ALSA (or `backend`), the steady
// clock, real sleeps and detached threads.
AudioEnv default_env(std::shared_ptr<DeviceBackend> backend = nullptr);

// The handle an owner keeps. Dropping it stops and joins the thread.
struct AudioHandle {
  std::shared_ptr<AudioShared> shared;
  std::shared_ptr<LockedMixer> mixer;
  std::shared_ptr<LockedStatus> status;
  std::thread thread;

  AudioHandle() = default;
  AudioHandle(AudioHandle&&) = default;
  // Stops and joins the thread this handle held before taking the other's.
  AudioHandle& operator=(AudioHandle&& other) noexcept;
  ~AudioHandle() { stop(); }
  // Sets stop and waits for the thread to end its pass. Idempotent.
  void stop();
};

// Creates the shared records (level -100, every flag false, the mixer's
// master volume from output_volume, an empty status) and starts
// "tovra-audio" running main_loop. Never fails for a device; a thread that
// cannot start leaves a handle without one.
AudioHandle spawn_audio_thread(const Settings& settings, MicChoice mic, SpeakerChoice speakers, PacketSink sink,
                               PttKeyState ptt, AudioEnv env = default_env());

// The thread body; returns once `shared.stop` is seen.
void main_loop(const Settings& settings, MicChoice mic, SpeakerChoice speakers, PacketSink sink,
               std::shared_ptr<AudioShared> shared, std::shared_ptr<LockedMixer> mixer,
               std::shared_ptr<LockedStatus> status, AudioEnv env);

// Back-off delay before the next open attempt after `failures` failures.
std::chrono::milliseconds back_off_delay(std::uint32_t failures);

class AudioLoop;
// The loop one pass at a time, for tests that drive time themselves.
class AudioLoopDriver {
 public:
  AudioLoopDriver(const Settings& settings, MicChoice mic, SpeakerChoice speakers, PacketSink sink,
                  std::shared_ptr<AudioShared> shared, std::shared_ptr<LockedMixer> mixer,
                  std::shared_ptr<LockedStatus> status, AudioEnv env);
  ~AudioLoopDriver();
  // Start-up at `now` (the first call of a run).
  void start(Instant now);
  // One pass at `now`, without the pause.
  void pass(Instant now);
  // Blocks and frames produced against the clock so far.
  std::uint64_t speaker_blocks() const;
  std::uint64_t mic_frames() const;

 private:
  std::unique_ptr<AudioLoop> loop_;
};

}  // namespace tovra::audio
