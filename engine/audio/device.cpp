/*
 * Opens capture and playback streams on a backend and carries samples between their callbacks and
 * the owner's frame calls. An open picks a device and its default configuration, builds a stream
 * whose callbacks share a ring and a health record with the owner, starts it, and then wraps it
 * all in a MicStream or SpeakerStream. Captured sound goes from the callback through the ring and
 * a resampler to read_frame; playback runs the other way from write_block. Data callbacks bump a
 * counter and fatal errors set a flag, and check_health turns both into a problem text when the
 * owner polls it.
 */
#include "engine/audio/device.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/audio/audio_log.h"
#include "engine/audio/device_convert.h"

namespace tovra::audio {
namespace {

constexpr const char* kLogTarget = "tovra_engine::audio::device";
// Converted capture beyond this is cut to its newest kKeepSamples.
constexpr std::size_t kMaxBacklogSamples = 9'600;
// Two frames of 480 survive a cut, so the call that cuts can still return one and leave one.
constexpr std::size_t kKeepSamples = 960;

const char* label_of(Direction direction) { return direction == Direction::Input ? "microphone" : "speaker"; }

struct Opened {
  DeviceInfo device;
  StreamConfig config;
};

// Steps 1 and 2 of a build: the device and its default configuration.
Result<Opened> device_and_config(DeviceBackend& backend, Direction direction, const std::optional<std::string>& id) {
  auto device = device::find_device(backend, direction, id);
  if (!device) return device.error();
  auto config = backend.default_config(*device, direction);
  if (!config)
    return make_error(direction == Direction::Input ? "microphone has no usable format"
                                                    : "speakers have no usable format");
  // U8 and S24 stop here: the converters ignore those formats, so such a stream would open and
  // carry no sound.
  if (!device::has_callbacks(config->format))
    return make_error(fmt::format("unsupported {} sample format {}", label_of(direction),
                                  format_name(config->format)));
  return Opened{std::move(*device), *config};
}

// Tries the chosen device, then the default. Without an id the first attempt already was the
// default, so its error is final. When both attempts fail the caller gets the second error; the
// first survives in the log line.
template <class Stream, class Build>
Result<Stream> open_with_fallback(const char* label, const std::optional<std::string>& id, bool allow_fallback,
                                  Build build) {
  auto first = build(id);
  if (first) {
    first->substitute = false;
    return first;
  }
  if (!id || !allow_fallback) return first;
  log_target(kLogTarget)->warn("{} {} unavailable ({}); using the default", label, *id, first.message());
  auto second = build(std::nullopt);
  if (second) second->substitute = true;
  return second;
}

}  // namespace

std::string_view format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return "f32";
    case SampleFormat::S32: return "i32";
    case SampleFormat::S16: return "i16";
    case SampleFormat::U16: return "u16";
    case SampleFormat::F64: return "f64";
    case SampleFormat::U8: return "u8";
    case SampleFormat::S24: return "i24";
  }
  // Reached for a value outside the enumerators; the switch has no default, so a compiler can warn
  // when a new format is left out.
  return "unknown";
}

bool MicStream::read_frame(std::span<float> frame) {
  staging_.clear();
  // Asking for the full capacity drains whatever is queued. The lambda appends, so the samples may
  // arrive in more than one piece.
  ring_->consume(ring_->capacity(), [&](std::span<const float> piece) {
    staging_.insert(staging_.end(), piece.begin(), piece.end());
  });
  if (!staging_.empty()) resampler_.process(staging_, output_);
  // Works on what earlier calls left plus the new samples. With 9,601 queued the oldest 8,641 go;
  // with exactly 9,600 nothing is cut.
  if (output_.size() > kMaxBacklogSamples)
    output_.erase(output_.begin(), output_.end() - std::ptrdiff_t(kKeepSamples));
  // On false the queued samples stay for the next call and the frame is not written. With 700
  // queued, 480 are returned and 220 remain.
  if (output_.size() < kFrameSamples || frame.size() < kFrameSamples) return false;
  std::copy_n(output_.begin(), kFrameSamples, frame.begin());
  output_.erase(output_.begin(), output_.begin() + std::ptrdiff_t(kFrameSamples));
  return true;
}

void SpeakerStream::write_block(std::span<const float> block) {
  std::size_t frames = block.size() / 2;
  left_in_.resize(frames);
  right_in_.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    left_in_[i] = block[2 * i];
    right_in_[i] = block[2 * i + 1];
  }
  // The resamplers append to their output, so the last block has to be cleared first.
  left_out_.clear();
  right_out_.clear();
  // Each side has its own resampler because the filter state carries over from block to block.
  left_rs_.process(left_in_, left_out_);
  right_rs_.process(right_in_, right_out_);
  std::size_t ch = channels_;
  // The shorter side sets the length, as the lambda below indexes both. The count is a whole
  // number of device frames; a partial one would shift all later samples to the wrong channel.
  std::size_t n = ch * std::min(left_out_.size(), right_out_.size());
  if (ring_->free_space() < n) return;
  ring_->write(n, [&](std::size_t i) {
    // Splits the interleaved index into frame and channel. With 6 channels, i = 7 gives f = 1, c =
    // 1: the right sample of the second frame. Channels from the third on get silence, and a mono
    // device gets the mean of both sides.
    std::size_t f = i / ch, c = i % ch;
    if (ch == 1) return (left_out_[f] + right_out_[f]) * 0.5f;
    if (c == 0) return left_out_[f];
    if (c == 1) return right_out_[f];
    return 0.0f;
  });
}

double SpeakerStream::backlog_ms() const {
  // The ring counts single samples, so channels are divided out first: 9,600 samples at 2 channels
  // and 48 kHz are 4,800 frames, or 100 ms.
  return double(ring_->size()) / double(std::max<std::uint16_t>(channels_, 1)) / double(rate_) * 1000.0;
}

Result<MicStream> build_microphone_at(DeviceBackend& backend, const std::optional<std::string>& id, Instant now) {
  auto opened = device_and_config(backend, Direction::Input, id);
  if (!opened) return opened.error();
  auto [device, config] = std::move(*opened);
  // One slot per device frame, since capture stores a mono mean. That is one second at the
  // device's rate, but at least 48,000 slots, which is 3 s for a 16 kHz device.
  auto ring = std::make_shared<SpscRing>(std::max<std::size_t>(config.rate, kSampleRate));
  auto health = std::make_shared<StreamHealth>();
  std::string label = "microphone";
  auto channels = config.channels;
  auto format = config.format;
  // The callbacks hold their own references to the ring and the health record, so both outlive any
  // callback whatever happens to the owner's copies.
  auto built = backend.build_stream(
      device, Direction::Input, config,
      [ring, health, channels, format](SampleBuffer buffer) {
        // A buffer in another format is skipped before it is counted, so a stream that delivers
        // nothing else looks to check_health as if it had not started.
        if (buffer.format != format) return;
        health->callbacks.fetch_add(1, std::memory_order_relaxed);
        device::capture_into(buffer, channels, *ring);
      },
      [health, label](const StreamError& error) { device::on_stream_error(label, error, *health); });
  if (!built) return built.error();
  // Callbacks may run from here on, before the MicStream exists; the ring keeps what they deliver.
  // On failure the built stream is dropped by the return.
  if (auto started = (*built)->start(); !started) return started.error();
  MicStream mic(config.rate);
  mic.ring_ = std::move(ring);
  mic.staging_.reserve(4'096);
  mic.output_.reserve(4'096);
  mic.name_ = device::device_name(device);
  mic.watch_ = HealthWatch{std::move(health), 0, now};
  mic.stream_ = std::move(*built);
  return mic;
}

Result<SpeakerStream> build_speakers_at(DeviceBackend& backend, const std::optional<std::string>& id, Instant now) {
  auto opened = device_and_config(backend, Direction::Output, id);
  if (!opened) return opened.error();
  auto [device, config] = std::move(*opened);
  // Zero channels become one; otherwise the ring would have no size and write_block would divide
  // by zero.
  std::size_t channels = std::max<std::uint16_t>(config.channels, 1);
  // Half a second of interleaved samples: 2 channels at 48 kHz give 48,000 slots, or 24,000
  // frames.
  auto ring = std::make_shared<SpscRing>(channels * config.rate / 2);
  auto health = std::make_shared<StreamHealth>();
  std::string label = "speaker";
  auto format = config.format;
  auto built = backend.build_stream(
      device, Direction::Output, config,
      [ring, health, format](SampleBuffer buffer) {
        if (buffer.format != format) return;
        health->callbacks.fetch_add(1, std::memory_order_relaxed);
        device::playback_from(buffer, *ring);
      },
      [health, label](const StreamError& error) { device::on_stream_error(label, error, *health); });
  if (!built) return built.error();
  if (auto started = (*built)->start(); !started) return started.error();
  SpeakerStream spk(config.rate, std::uint16_t(channels));
  spk.ring_ = std::move(ring);
  // A 480-frame block becomes about 960 samples per side at 96 kHz, which still fits without
  // growing the buffers.
  for (auto* b : {&spk.left_in_, &spk.right_in_, &spk.left_out_, &spk.right_out_}) b->reserve(1'024);
  spk.name_ = device::device_name(device);
  spk.watch_ = HealthWatch{std::move(health), 0, now};
  spk.stream_ = std::move(*built);
  return spk;
}

namespace device {

Result<DeviceInfo> find_device(DeviceBackend& backend, Direction direction, const std::optional<std::string>& id) {
  bool input = direction == Direction::Input;
  // A chosen device that is missing is an error here; whether to take the default instead is left
  // to open_with_fallback.
  if (id) {
    if (auto found = backend.device_by_id(direction, *id)) return std::move(*found);
    return make_error(input ? "the microphone chosen isn't there" : "the speakers chosen aren't there");
  }
  if (auto found = backend.default_device(direction)) return std::move(*found);
  return make_error(input ? "no microphone found" : "no speakers or headphones found");
}

std::string device_name(const DeviceInfo& device) {
  return device.name && !device.name->empty() ? *device.name : "Unknown device";
}

std::pair<std::vector<DeviceEntry>, std::vector<DeviceEntry>> list_devices(DeviceBackend& backend) {
  std::pair<std::vector<DeviceEntry>, std::vector<DeviceEntry>> lists;
  // A device that does both appears in both lists.
  for (const auto& d : backend.devices()) {
    if (d.input) lists.first.push_back({d.id, device_name(d)});
    if (d.output) lists.second.push_back({d.id, device_name(d)});
  }
  return lists;
}

Result<MicStream> build_microphone(DeviceBackend& backend, const std::optional<std::string>& id) {
  return build_microphone_at(backend, id, Clock::now());
}

Result<SpeakerStream> build_speakers(DeviceBackend& backend, const std::optional<std::string>& id) {
  return build_speakers_at(backend, id, Clock::now());
}

Result<MicStream> open_microphone(DeviceBackend& backend, const std::optional<std::string>& id, bool allow_fallback,
                                  Instant now) {
  // Both attempts get the same `now`, so a substitute's health watch starts at the caller's
  // instant, not at the second attempt.
  return open_with_fallback<MicStream>("microphone", id, allow_fallback, [&](const std::optional<std::string>& which) {
    return build_microphone_at(backend, which, now);
  });
}

Result<SpeakerStream> open_speakers(DeviceBackend& backend, const std::optional<std::string>& id,
                                    bool allow_fallback, Instant now) {
  return open_with_fallback<SpeakerStream>("speakers", id, allow_fallback,
                                           [&](const std::optional<std::string>& which) {
                                             return build_speakers_at(backend, which, now);
                                           });
}

std::optional<std::string> check_health(HealthWatch& watch, Instant now, std::chrono::milliseconds timeout) {
  auto& health = *watch.health;
  // A failure outranks the callback count and is reported on each check, as the flag is not
  // cleared. The acquire load pairs with the release store in on_stream_error, so the stored text
  // is visible once the flag is.
  if (health.failed.load(std::memory_order_acquire)) {
    std::lock_guard lock(health.error_mu);
    return health.error.value_or("it failed");
  }
  auto count = health.callbacks.load(std::memory_order_relaxed);
  if (count != watch.seen) {
    watch.seen = count;
    // This is the time of the check that noticed progress, not of the callback itself, so stall
    // times are as coarse as the polling.
    watch.changed_at = now;
    return std::nullopt;
  }
  double t = elapsed_ms(watch.changed_at, now) / 1000.0;
  double limit = double(timeout.count()) / 1000.0;
  // Starting gets at least 3 s. With a 1 s timeout, a count still at 0 is reported from 3.0 s,
  // while a stream that has run before is reported after 1.0 s without a new callback.
  if (count == 0) {
    if (t >= std::max(limit, 3.0)) return fmt::format("it never started ({:.1f} s)", t);
  } else if (t >= limit) {
    return fmt::format("no sound went through for {:.1f} s", t);
  }
  return std::nullopt;
}

void on_stream_error(const std::string& label, const StreamError& error, StreamHealth& health) {
  auto log = log_target(kLogTarget);
  switch (error.kind) {
    case StreamErrorKind::DeviceBusy:
    case StreamErrorKind::DeviceNotAvailable:
    case StreamErrorKind::HostUnavailable:
    case StreamErrorKind::StreamInvalidated: {
      log->warn("{} stream: {}", label, error.text);
      {
        // The text goes in before the flag is raised, so a reader that sees the flag also finds
        // the text.
        std::lock_guard lock(health.error_mu);
        health.error = error.text;
      }
      health.failed.store(true, std::memory_order_release);
      return;
    }
    case StreamErrorKind::RealtimeDenied:
    case StreamErrorKind::Xrun:
      log->debug("{} stream: {}", label, error.text);
      return;
    case StreamErrorKind::DeviceChanged:
      log->info("{} stream: {}", label, error.text);
      return;
    // The remaining kinds are logged without failing the stream; if sound does stop, check_health
    // finds out through the stalled counter.
    default:
      log->warn("{} stream: {}", label, error.text);
      return;
  }
}

}  // namespace device
}  // namespace tovra::audio
