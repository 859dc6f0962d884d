/*
 * Simulates an audio system in memory: each stream is an entry in a map, and its callbacks run on
 * whichever thread calls tick, feed or fail, or on the clock thread. build_stream stores the
 * callbacks under a fresh number and returns a Stream holding that number; start lets ticks and
 * feeds through, and destroying the Stream removes the entry. One recursive mutex guards this
 * state, so a callback may query the backend from its own thread.
 */
#include "engine/audio/fake_backend.h"

#include <pthread.h>

#include <chrono>

#include "engine/audio/device_convert.h"

namespace tovra::audio {

class FakeBackend::Stream final : public BackendStream {
 public:
  Stream(FakeBackend& backend, int number) : backend_(backend), number_(number) {}
  ~Stream() override {
    // Waits for a callback running on another thread to finish before the entry and its callbacks
    // go away.
    std::lock_guard lock(backend_.mu_);
    backend_.live_.erase(number_);
  }
  Status start() override {
    std::lock_guard lock(backend_.mu_);
    // The entry lives as long as this Stream, so at() finds it; starting twice changes nothing.
    backend_.live_.at(number_).started = true;
    return {};
  }

 private:
  // A plain reference, so the backend must outlive the streams it built.
  FakeBackend& backend_;
  int number_;
};

FakeBackend::~FakeBackend() {
  // Set before the join and without taking mu_: the clock thread needs that mutex to finish its
  // tick, so holding it here would deadlock.
  clock_stop_ = true;
  if (clock_.joinable()) clock_.join();
}

void FakeBackend::add(FakeDevice device) {
  std::lock_guard lock(mu_);
  devices_.push_back(std::move(device));
}

void FakeBackend::set_default(Direction direction, std::optional<std::string> id) {
  std::lock_guard lock(mu_);
  (direction == Direction::Input ? default_input_ : default_output_) = std::move(id);
}

void FakeBackend::edit(const std::string& id, const std::function<void(FakeDevice&)>& change) {
  std::lock_guard lock(mu_);
  for (auto& d : devices_)
    if (d.id == id) change(d);
}

void FakeBackend::fail(const std::string& id, StreamErrorKind kind, const std::string& text) {
  std::lock_guard lock(mu_);
  for (auto& [n, live] : live_)
    if (live.device == id) live.error(StreamError{kind, text});
}

// The caller must hold mu_ while it uses the pointer, since add can reallocate devices_. With
// duplicate ids the first one added wins, whereas edit changes them all.
const FakeDevice* FakeBackend::find(std::string_view id) const {
  for (const auto& d : devices_)
    if (d.id == id) return &d;
  return nullptr;
}

void FakeBackend::tick(std::size_t frames) {
  std::lock_guard lock(mu_);
  tick_locked(frames);
}

void FakeBackend::tick_locked(std::size_t frames) {
  std::vector<unsigned char> bytes;
  for (auto& [n, live] : live_) {
    const auto* device = find(live.device);
    if (!live.started || !device || !device->calls_back) continue;
    // Counts samples, not frames: at 48000 Hz with two channels the default is 480 frames, so
    // count is 960 and the scratch buffer takes 7680 bytes.
    std::size_t count = (frames ? frames : live.config.rate / 100) * live.config.channels;
    bytes.assign(count * 8, 0);
    SampleBuffer buffer{live.config.format, bytes.data(), count};
    // Keeps the divisions below defined when a configuration has zero channels.
    auto ch = std::max<std::uint16_t>(live.config.channels, 1);
    if (live.direction == Direction::Input) {
      // Written as f32 into a ring, then handed over in the device's format.
      SpscRing ring(count);
      // With two channels, i = 5 is channel 1 of frame 2, counting from zero. Adding live.frames
      // continues the signal where the previous tick ended.
      for (std::size_t i = 0; i < count; ++i)
        ring.push(device->capture ? device->capture(live.frames + i / ch, std::uint16_t(i % ch)) : 0.0f);
      device::playback_from(buffer, ring);
      live.data(buffer);
    } else {
      live.data(buffer);
      SpscRing ring(count);
      device::capture_into(buffer, 1, ring);
      auto& out = played_[live.device];
      ring.consume(count, [&](std::span<const float> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    }
    live.frames += count / ch;
  }
}

void FakeBackend::feed(const std::string& id, SampleBuffer buffer) {
  std::lock_guard lock(mu_);
  // Unlike tick, this ignores calls_back and leaves live.frames alone, so a test can reach a
  // stream that ticks skip.
  for (auto& [n, live] : live_)
    if (live.device == id && live.started) live.data(buffer);
}

void FakeBackend::run_clock() {
  std::lock_guard lock(mu_);
  if (clock_.joinable()) return;
  clock_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tovra-fakeclock");
    auto next = std::chrono::steady_clock::now();
    while (!clock_stop_.load()) {
      // Deadlines are added up rather than taken from the current time, so slow ticks cause no
      // drift: after a 3 ms tick the sleep is about 7 ms.
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
      tick();
    }
  });
}

int FakeBackend::builds(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = builds_.find(id);
  return it == builds_.end() ? 0 : it->second;
}

int FakeBackend::live(const std::string& id) const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& [k, live] : live_) n += live.device == id;
  return n;
}

std::vector<float> FakeBackend::played(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = played_.find(id);
  return it == played_.end() ? std::vector<float>{} : it->second;
}

std::vector<DeviceInfo> FakeBackend::devices() {
  std::lock_guard lock(mu_);
  std::vector<DeviceInfo> out;
  for (const auto& d : devices_)
    if (d.present) out.push_back({d.id, d.name, d.input, d.output});
  return out;
}

std::optional<DeviceInfo> FakeBackend::device_by_id(Direction direction, std::string_view id) {
  std::lock_guard lock(mu_);
  const auto* d = find(id);
  if (!d || !d->present || !(direction == Direction::Input ? d->input : d->output)) return std::nullopt;
  return DeviceInfo{d->id, d->name, d->input, d->output};
}

std::optional<DeviceInfo> FakeBackend::default_device(Direction direction) {
  std::lock_guard lock(mu_);
  const auto& id = direction == Direction::Input ? default_input_ : default_output_;
  if (!id) return std::nullopt;
  // Locks mu_ again on the same thread, which is why the mutex is recursive.
  return device_by_id(direction, *id);
}

std::optional<StreamConfig> FakeBackend::default_config(const DeviceInfo& device, Direction) {
  std::lock_guard lock(mu_);
  const auto* d = find(device.id);
  if (!d || !d->has_config) return std::nullopt;
  return d->config;
}

Result<std::unique_ptr<BackendStream>> FakeBackend::build_stream(const DeviceInfo& device, Direction direction,
                                                                 const StreamConfig& config, DataCallback data,
                                                                 ErrorCallback error) {
  std::lock_guard lock(mu_);
  // Counted before the checks, so failed attempts show up in builds() too.
  ++builds_[device.id];
  const auto* d = find(device.id);
  if (!d || !d->present) return make_error("the device is gone");
  if (d->build_error) return make_error(*d->build_error);
  int number = next_stream_++;
  live_.emplace(number, Live{device.id, direction, config, std::move(data), std::move(error)});
  return std::unique_ptr<BackendStream>(std::make_unique<Stream>(*this, number));
}

}  // namespace tovra::audio
