#pragma once
// The device layer: finds and lists devices, opens a microphone or speakers
// in the device's own default format, and moves samples between the device
// callbacks and the owner through wait-free rings, converting to and from
// the engine format (48 kHz; mono capture frames, stereo playback blocks).
//
// Threads: the data and error callbacks run on the backend's stream thread
// and touch only their ring end, the health counters and (fatal errors) the
// error text. Everything else of a stream runs on one owner thread at a
// time (the audio thread, the sfx thread, or an opener that hands it over).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/audio_format.h"
#include "engine/audio/device_backend.h"
#include "engine/audio/resampler.h"
#include "engine/audio/spsc_ring.h"
#include "proto/result.h"

namespace tovra::audio {

// One row of the device listing.
struct DeviceEntry {
  std::string id;
  std::string name;  // "Unknown device" when the system gives none
  bool operator==(const DeviceEntry&) const = default;
};

// Shared between one stream's callbacks and its owner.
struct StreamHealth {
  std::atomic<std::uint64_t> callbacks{0};  // every data callback
  std::atomic<bool> failed{false};          // set by a fatal error
  std::mutex error_mu;                      // guards error; held only to copy or store it
  std::optional<std::string> error;
};

// The owner's view of a stream's health: the count seen at the last check
// and when it last changed.
struct HealthWatch {
  std::shared_ptr<StreamHealth> health;
  std::uint64_t seen = 0;
  Instant changed_at{};
};

// An open microphone. Move-only; dropping it stops the device stream.
class MicStream {
 public:
  // Takes what the device delivered since the last call, converts it to
  // 48 kHz and gives the oldest 480 samples when there are that many (true).
  // A converted backlog above 200 ms is cut to its newest 20 ms first.
  bool read_frame(std::span<float> frame);

  const std::string& name() const { return name_; }
  std::uint32_t rate() const { return rate_; }
  HealthWatch& watch() { return watch_; }
  bool substitute = false;  // the default device opened in place of the chosen one

 private:
  friend Result<MicStream> build_microphone_at(DeviceBackend&, const std::optional<std::string>&, Instant);
  MicStream(std::uint32_t rate) : resampler_(rate, kSampleRate), rate_(rate) {}

  std::shared_ptr<SpscRing> ring_;  // consumer end
  Resampler resampler_;
  std::vector<float> staging_;
  std::vector<float> output_;
  std::string name_;
  std::uint32_t rate_;
  HealthWatch watch_;
  std::unique_ptr<BackendStream> stream_;  // last: stopped first
};

// An open output device. Move-only; dropping it stops the device stream.
class SpeakerStream {
 public:
  // One block of 480 interleaved stereo frames at 48 kHz, converted to the
  // device's rate and channels; dropped whole when the ring lacks room.
  void write_block(std::span<const float> block);
  // Audio queued in the ring and not yet taken by the device, in ms.
  double backlog_ms() const;

  const std::string& name() const { return name_; }
  std::uint32_t rate() const { return rate_; }
  std::uint16_t channels() const { return channels_; }
  std::size_t ring_capacity() const { return ring_->capacity(); }
  HealthWatch& watch() { return watch_; }
  bool substitute = false;

 private:
  friend Result<SpeakerStream> build_speakers_at(DeviceBackend&, const std::optional<std::string>&, Instant);
  SpeakerStream(std::uint32_t rate, std::uint16_t channels)
      : left_rs_(kSampleRate, rate), right_rs_(kSampleRate, rate), rate_(rate), channels_(channels) {}

  std::shared_ptr<SpscRing> ring_;  // producer end
  Resampler left_rs_, right_rs_;
  std::vector<float> left_in_, right_in_, left_out_, right_out_;
  std::string name_;
  std::uint32_t rate_;
  std::uint16_t channels_;
  HealthWatch watch_;
  std::unique_ptr<BackendStream> stream_;  // last: stopped first
};

// Builders with an explicit creation instant (the health watch's start);
// the plain forms below take the steady clock.
Result<MicStream> build_microphone_at(DeviceBackend& backend, const std::optional<std::string>& id, Instant now);
Result<SpeakerStream> build_speakers_at(DeviceBackend& backend, const std::optional<std::string>& id, Instant now);

namespace device {

// The device of `id`, or the default device without one. Errors: "the
// microphone chosen isn't there" / "the speakers chosen aren't there"; "no
// microphone found" / "no speakers or headphones found".
Result<DeviceInfo> find_device(DeviceBackend& backend, Direction direction, const std::optional<std::string>& id);

// The display name; "Unknown device" when the system gives none.
std::string device_name(const DeviceInfo& device);

// (inputs, outputs): devices that can capture, devices that can play, in
// the system's order.
std::pair<std::vector<DeviceEntry>, std::vector<DeviceEntry>> list_devices(DeviceBackend& backend);

// Opens in the device's default configuration and starts the stream.
// Errors: find_device's; "microphone has no usable format"; "unsupported
// microphone sample format {}"; the audio system's build or start text.
Result<MicStream> build_microphone(DeviceBackend& backend, const std::optional<std::string>& id);
// The same for output: "speakers have no usable format", "unsupported
// speaker sample format {}".
Result<SpeakerStream> build_speakers(DeviceBackend& backend, const std::optional<std::string>& id);

// build_microphone; when that fails for a chosen id and fallback is allowed,
// logs "microphone {id} unavailable ({error}); using the default" (warn) and
// opens the default, marked as a substitute (its error when it fails too).
Result<MicStream> open_microphone(DeviceBackend& backend, const std::optional<std::string>& id, bool allow_fallback,
                                  Instant now);
Result<SpeakerStream> open_speakers(DeviceBackend& backend, const std::optional<std::string>& id,
                                    bool allow_fallback, Instant now);

// A problem text when the stream failed ("it failed" without a stored
// text), never called back for max(timeout, 3 s) ("it never started (3.0 s)")
// or stopped calling back for `timeout` ("no sound went through for 1.0 s").
std::optional<std::string> check_health(HealthWatch& watch, Instant now, std::chrono::milliseconds timeout);

// The error callback of every stream: logs under "{label} stream: {text}"
// and marks the stream failed for the fatal kinds.
void on_stream_error(const std::string& label, const StreamError& error, StreamHealth& health);

}  // namespace device
}  // namespace tovra::audio
