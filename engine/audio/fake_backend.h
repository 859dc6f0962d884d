#pragma once
// A scripted audio system for tests (and an engine under test): devices the
// test describes, streams it drives by hand (tick, feed) or by a clock
// thread of its own, and faults it switches on (unplugged, never calling
// back, failing to build). Every call is thread-safe; callbacks run under
// the backend's mutex, so a dropped stream is never called back afterwards.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/device_backend.h"

namespace tovra::audio {

struct FakeDevice {
  std::string id;
  std::optional<std::string> name;
  bool input = true;
  bool output = true;
  StreamConfig config;
  bool present = true;                     // found by id and as a default
  bool has_config = true;                  // a default configuration exists
  std::optional<std::string> build_error;  // building a stream fails with this
  bool calls_back = true;                  // ticks reach its streams
  // Capture: sample for (frame counter, channel) as f32; silence without.
  std::function<float(std::uint64_t frame, std::uint16_t channel)> capture;
};

class FakeBackend final : public DeviceBackend {
 public:
  FakeBackend() = default;
  ~FakeBackend() override;

  void add(FakeDevice device);
  void set_default(Direction direction, std::optional<std::string> id);
  // Edits a device in place (under the mutex). Unplugging (present false)
  // does not touch streams; fail() does.
  void edit(const std::string& id, const std::function<void(FakeDevice&)>& change);
  // Reports an error of `kind` on every live stream of the device.
  void fail(const std::string& id, StreamErrorKind kind, const std::string& text);

  // One data callback per started stream of a device that calls back:
  // `frames` device frames (rate / 100 when 0).
  void tick(std::size_t frames = 0);
  // Calls the data callback of the device's live streams with `buffer` as
  // it is (the test's own format and contents).
  void feed(const std::string& id, SampleBuffer buffer);
  // Starts a thread that ticks every 10 ms (until the backend is dropped).
  void run_clock();

  // Streams built for a device so far, and how many are live now.
  int builds(const std::string& id) const;
  int live(const std::string& id) const;
  // Everything the device's streams were given to play, as f32, interleaved.
  std::vector<float> played(const std::string& id) const;

  std::vector<DeviceInfo> devices() override;
  std::optional<DeviceInfo> device_by_id(Direction direction, std::string_view id) override;
  std::optional<DeviceInfo> default_device(Direction direction) override;
  std::optional<StreamConfig> default_config(const DeviceInfo& device, Direction direction) override;
  Result<std::unique_ptr<BackendStream>> build_stream(const DeviceInfo& device, Direction direction,
                                                      const StreamConfig& config, DataCallback data,
                                                      ErrorCallback error) override;

 private:
  struct Live {
    std::string device;
    Direction direction;
    StreamConfig config;
    DataCallback data;
    ErrorCallback error;
    bool started = false;
    std::uint64_t frames = 0;
  };
  class Stream;
  friend class Stream;

  const FakeDevice* find(std::string_view id) const;
  void tick_locked(std::size_t frames);

  mutable std::recursive_mutex mu_;  // guards everything below; callbacks run under it
  std::vector<FakeDevice> devices_;
  std::optional<std::string> default_input_, default_output_;
  std::map<int, Live> live_;  // by stream number
  int next_stream_ = 0;
  std::map<std::string, int> builds_;
  std::map<std::string, std::vector<float>> played_;
  std::atomic<bool> clock_stop_{false};
  std::thread clock_;
};

}  // namespace tovra::audio
