#pragma once
// The "sfx" thread: mixes up to six playing sounds onto an output stream of
// its own, opened on the first request (or when the requested device
// changes) and released 5 s after the last sound.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "engine/audio/audio_format.h"
#include "engine/audio/cue_channel.h"
#include "proto/result.h"

namespace tovra::sfx {

inline constexpr std::size_t kMaxPlaying = 6;

// An open output stream as the sound-effect thread uses it; the speakers of
// the device layer stand behind it. Dropping it closes the stream. Used only
// by the "sfx" thread.
class Output {
 public:
  virtual ~Output() = default;
  // One block of 480 interleaved stereo frames at 48 kHz.
  virtual void write_block(std::span<const float> block) = 0;
  // Audio queued at the device and not yet played, in milliseconds.
  virtual double backlog_ms() const = 0;
  // A problem text when the stream failed, or delivered nothing for
  // `timeout` (longer when it never started); none when healthy.
  virtual std::optional<std::string> check_health(audio::Instant now,
                                                  std::chrono::milliseconds timeout) = 0;
};

// Opens the output device (none = the system default), falling back to the
// default when the chosen one is missing; the error text otherwise.
using OpenOutput =
    std::function<Result<std::unique_ptr<Output>>(const std::optional<std::string>& device)>;

struct PlayerOptions {
  OpenOutput open;
  // The monotonic clock; tests pass their own.
  std::function<audio::Instant()> now = [] { return audio::Clock::now(); };
};

// The thread body: plays requests until the channel is closed. Blocking.
// An open failure drops that request's sound silently; a stream that stops
// working is logged once (warn, "tovra_engine::sfx"), closed, and its sounds
// dropped; more than six sounds at once: the extra ones are dropped.
void play_thread(CueReceiver receiver, PlayerOptions options);

// Starts the detached thread "sfx" running play_thread and returns the
// sending end. A thread that cannot be started is ignored: requests then
// go nowhere.
CueSender start(OpenOutput open);

}  // namespace tovra::sfx
