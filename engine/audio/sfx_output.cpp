/*
 * Adapts an audio speaker stream to the sound-effect Output interface, forwarding writes, backlog
 * and health checks to the stream the adapter owns.
 */
#include "engine/audio/sfx_output.h"

#include "engine/audio/device.h"

namespace tovra::sfx {
namespace {

class SpeakerOutput final : public Output {
 public:
  explicit SpeakerOutput(audio::SpeakerStream stream) : stream_(std::move(stream)) {}
  void write_block(std::span<const float> block) override { stream_.write_block(block); }
  double backlog_ms() const override { return stream_.backlog_ms(); }
  std::optional<std::string> check_health(audio::Instant now, std::chrono::milliseconds timeout) override {
    return audio::device::check_health(stream_.watch(), now, timeout);
  }

 private:
  audio::SpeakerStream stream_;
};

}  // namespace

// The returned function holds a share of the backend, keeping it alive as long as any copy of the
// function exists. Each call opens a new stream, and an open error is returned to the caller.
OpenOutput device_output(std::shared_ptr<audio::DeviceBackend> backend) {
  return [backend](const std::optional<std::string>& device) -> Result<std::unique_ptr<Output>> {
    auto opened = audio::device::open_speakers(*backend, device, true, audio::Clock::now());
    if (!opened) return opened.error();
    return std::unique_ptr<Output>(std::make_unique<SpeakerOutput>(std::move(*opened)));
  };
}

}  // namespace tovra::sfx
