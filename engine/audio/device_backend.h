#pragma once
// The audio system as the device layer sees it: devices with ids and names,
// a default configuration per device and direction, and streams that call a
// data callback with each device buffer and an error callback with each
// problem. Two implementations: ALSA (alsa_backend.h) and a scripted fake
// for tests (fake_backend.h). Every call may block (device probing); none is
// made on a device callback thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/result.h"

namespace tovra::audio {

enum class Direction : std::uint8_t { Input, Output };

// The sample formats a device may offer; only the first five have data
// callbacks (device_convert.h).
enum class SampleFormat : std::uint8_t { F32, S32, S16, U16, F64, U8, S24 };
std::string_view format_name(SampleFormat format);

struct StreamConfig {
  std::uint32_t rate = 48'000;
  std::uint16_t channels = 1;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const StreamConfig&) const = default;
};

struct DeviceInfo {
  std::string id;                   // the id text ("alsa:" + the PCM name)
  std::optional<std::string> name;  // the system's description, when it gives one
  bool input = false;               // can capture
  bool output = false;              // can play
};

// The kinds of stream problem; on_stream_error decides what each means.
enum class StreamErrorKind : std::uint8_t {
  DeviceBusy,
  DeviceNotAvailable,
  HostUnavailable,
  StreamInvalidated,
  RealtimeDenied,
  Xrun,
  DeviceChanged,
  InvalidInput,
  PermissionDenied,
  ResourceExhausted,
  UnsupportedConfig,
  UnsupportedOperation,
  BackendError,
  Other,
};

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Other;
  std::string text;
};

// One device buffer of interleaved samples (frames × channels of them) in
// the stream's format; the callback reads it (capture) or fills it (playback).
struct SampleBuffer {
  SampleFormat format = SampleFormat::F32;
  void* data = nullptr;
  std::size_t samples = 0;
};

// Both run on the stream's own thread; they must not block or allocate.
using DataCallback = std::function<void(SampleBuffer)>;
using ErrorCallback = std::function<void(const StreamError&)>;

// A built stream. Dropping it stops the stream and waits for its callback
// thread to end, so no callback runs afterwards.
class BackendStream {
 public:
  virtual ~BackendStream() = default;
  // Starts calling back; the error text of the audio system otherwise.
  virtual Status start() = 0;
};

class DeviceBackend {
 public:
  virtual ~DeviceBackend() = default;
  // Every device in the order the system reports it.
  virtual std::vector<DeviceInfo> devices() = 0;
  // The device an id text names, if it names one that opens in `direction`.
  virtual std::optional<DeviceInfo> device_by_id(Direction direction, std::string_view id) = 0;
  // The system default device of a direction, if there is one.
  virtual std::optional<DeviceInfo> default_device(Direction direction) = 0;
  // The device's own preferred configuration, if it has a usable one.
  virtual std::optional<StreamConfig> default_config(const DeviceInfo& device, Direction direction) = 0;
  // Builds (does not start) a stream; the audio system's text on failure.
  virtual Result<std::unique_ptr<BackendStream>> build_stream(const DeviceInfo& device, Direction direction,
                                                              const StreamConfig& config, DataCallback data,
                                                              ErrorCallback error) = 0;
};

// The process's ALSA backend (made on first use).
std::shared_ptr<DeviceBackend> alsa_backend();

}  // namespace tovra::audio
