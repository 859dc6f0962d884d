#pragma once
// What an audio thread plays to and captures from: a device (by id, or the
// system default), a host-supplied endpoint, or nothing. A host such as the
// bot installs a MicSourceFactory to replace the microphone with its own
// samples.
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "proto/config.h"

namespace tovra::audio {

// Produces microphone samples in the engine format (48 kHz mono f32).
// Used only by the audio thread that owns it.
class MicSource {
 public:
  virtual ~MicSource() = default;
  // Fills `buffer` with the next samples without consuming them: the next
  // call sees the same samples.
  virtual void peek(std::span<float> buffer) = 0;
  // Fills `buffer` with the next samples and advances past them. The audio
  // thread reads 480 samples once per elapsed 10 ms.
  virtual void read(std::span<float> buffer) = 0;
};

// Takes each 960-sample playback block (interleaved stereo) in place of the
// speakers, once per elapsed 10 ms. Used only by the owning audio thread.
class SpeakerSink {
 public:
  virtual ~SpeakerSink() = default;
  virtual void write(std::span<const float> block) = 0;
};

// A device by its id text; no id is the system default.
struct DeviceChoice {
  std::optional<std::string> id;
};
// No device and no endpoint in that direction.
struct OffChoice {};

using MicChoice = std::variant<DeviceChoice, std::unique_ptr<MicSource>, OffChoice>;
using SpeakerChoice = std::variant<DeviceChoice, std::unique_ptr<SpeakerSink>, OffChoice>;

// The pair an audio thread is started with.
struct AudioDevices {
  MicChoice mic;
  SpeakerChoice speakers;
};

// Installed by a host when it starts the engine; called with a copy of the
// current settings each time an audio thread starts, any number of times.
using MicSourceFactory = std::function<AudioDevices(const Settings&)>;

}  // namespace tovra::audio
