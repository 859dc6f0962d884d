// The ALSA backend: devices from the PCM name hints (id "alsa:" + the PCM
// name), a default configuration per device, and one thread per stream that
// moves 10 ms periods between the PCM and the data callback.
#include <alsa/asoundlib.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <thread>

#include "engine/audio/audio_format.h"
#include "engine/audio/audio_log.h"
#include "engine/audio/device_backend.h"

namespace tovra::audio {
namespace {

constexpr std::string_view kPrefix = "alsa:";
constexpr const char* kLogTarget = "tovra_engine::audio::alsa";
// A PCM that takes or gives samples without a clock (the "null" and "file"
// plugins) is held to this multiple of real time, with this much head start,
// so that it does not spin.
constexpr double kPaceFactor = 1.05;
constexpr int kPaceSlackPeriods = 4;
constexpr int kWaitMs = 100;

// ALSA writes its own complaints to stderr; they go to the debug log instead.
void alsa_error_handler(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  log_target(kLogTarget)->debug("{}:{} ({}) {}{}{}", file ? file : "", line, function ? function : "", text,
                                err ? ": " : "", err ? snd_strerror(err) : "");
}

snd_pcm_stream_t stream_of(Direction d) {
  return d == Direction::Input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
}

snd_pcm_format_t alsa_format(SampleFormat f) {
  switch (f) {
    case SampleFormat::F32: return SND_PCM_FORMAT_FLOAT_LE;
    case SampleFormat::S32: return SND_PCM_FORMAT_S32_LE;
    case SampleFormat::S16: return SND_PCM_FORMAT_S16_LE;
    case SampleFormat::U16: return SND_PCM_FORMAT_U16_LE;
    case SampleFormat::F64: return SND_PCM_FORMAT_FLOAT64_LE;
    case SampleFormat::U8: return SND_PCM_FORMAT_U8;
    case SampleFormat::S24: return SND_PCM_FORMAT_S24_LE;
  }
  return SND_PCM_FORMAT_UNKNOWN;
}

std::size_t bytes_of(SampleFormat f) {
  switch (f) {
    case SampleFormat::U8: return 1;
    case SampleFormat::S16:
    case SampleFormat::U16: return 2;
    case SampleFormat::F64: return 8;
    default: return 4;
  }
}

std::string alsa_text(const char* what, int err) { return std::string(what) + ": " + snd_strerror(err); }

StreamErrorKind kind_of(int err) {
  switch (-err) {
    case EPIPE: return StreamErrorKind::Xrun;
    case EBUSY: return StreamErrorKind::DeviceBusy;
    case ENODEV:
    case ENXIO:
    case ENOENT: return StreamErrorKind::DeviceNotAvailable;
    case EBADFD: return StreamErrorKind::StreamInvalidated;
    case EPERM:
    case EACCES: return StreamErrorKind::PermissionDenied;
    case ENOMEM: return StreamErrorKind::ResourceExhausted;
    case EINVAL: return StreamErrorKind::InvalidInput;
    default: return StreamErrorKind::BackendError;
  }
}

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const {
    if (pcm) snd_pcm_close(pcm);
  }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

Pcm open_pcm(const std::string& name, Direction d, int* err) {
  snd_pcm_t* pcm = nullptr;
  *err = snd_pcm_open(&pcm, name.c_str(), stream_of(d), SND_PCM_NONBLOCK);
  return Pcm(*err < 0 ? nullptr : pcm);
}

struct HwParams {
  snd_pcm_hw_params_t* p = nullptr;
  HwParams() { snd_pcm_hw_params_malloc(&p); }
  ~HwParams() { snd_pcm_hw_params_free(p); }
};

class AlsaStream final : public BackendStream {
 public:
  AlsaStream(Pcm pcm, Direction direction, StreamConfig config, snd_pcm_uframes_t period, DataCallback data,
             ErrorCallback error)
      : pcm_(std::move(pcm)),
        direction_(direction),
        config_(config),
        period_(period),
        data_(std::move(data)),
        error_(std::move(error)),
        buffer_(period * config.channels * bytes_of(config.format)) {}

  ~AlsaStream() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_.get());
  }

  Status start() override {
    if (int err = snd_pcm_prepare(pcm_.get()); err < 0) return make_error(alsa_text("preparing the stream", err));
    if (direction_ == Direction::Input) {
      if (int err = snd_pcm_start(pcm_.get()); err < 0) return make_error(alsa_text("starting the stream", err));
    }
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      return make_error(std::string("starting the stream thread: ") + e.what());
    }
    return {};
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), direction_ == Direction::Input ? "tovra-alsa-in" : "tovra-alsa-out");
    auto started = Clock::now();
    double frames_done = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
      double elapsed = double(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count());
      double allowed = elapsed / 1e6 * config_.rate * kPaceFactor + double(kPaceSlackPeriods * period_);
      if (frames_done >= allowed) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      int ready = snd_pcm_wait(pcm_.get(), kWaitMs);
      if (ready == 0) continue;  // nothing moved: the owner's health check sees the stall
      if (ready < 0 && !recover(ready)) return;
      snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.get());
      if (avail < 0) {
        if (!recover(int(avail))) return;
        continue;
      }
      if (snd_pcm_uframes_t(avail) < period_) continue;
      if (!transfer()) return;
      frames_done += double(period_);
    }
  }

  // One period each way; false when the stream is beyond repair.
  bool transfer() {
    SampleBuffer buf{config_.format, buffer_.data(), std::size_t(period_) * config_.channels};
    if (direction_ == Direction::Output) {
      data_(buf);
      snd_pcm_uframes_t written = 0;
      while (written < period_ && !stop_.load(std::memory_order_relaxed)) {
        auto n = snd_pcm_writei(pcm_.get(), buffer_.data() + written * config_.channels * bytes_of(config_.format),
                                period_ - written);
        if (n == -EAGAIN) {
          snd_pcm_wait(pcm_.get(), kWaitMs);
          continue;
        }
        if (n < 0) return recover(int(n));
        written += snd_pcm_uframes_t(n);
      }
      return true;
    }
    auto n = snd_pcm_readi(pcm_.get(), buffer_.data(), period_);
    if (n == -EAGAIN) return true;
    if (n < 0) return recover(int(n));
    buf.samples = std::size_t(n) * config_.channels;
    data_(buf);
    return true;
  }

  bool recover(int err) {
    if (err == -EPIPE) {
      error_(StreamError{StreamErrorKind::Xrun,
                         direction_ == Direction::Output ? "buffer underrun" : "buffer overrun"});
    }
    if (snd_pcm_recover(pcm_.get(), err, 1) == 0) {
      if (direction_ == Direction::Input) snd_pcm_start(pcm_.get());
      return true;
    }
    auto kind = kind_of(err);
    if (kind == StreamErrorKind::Xrun || kind == StreamErrorKind::BackendError ||
        kind == StreamErrorKind::InvalidInput)
      kind = StreamErrorKind::StreamInvalidated;
    error_(StreamError{kind, alsa_text("the device stream stopped", err)});
    return false;
  }

  Pcm pcm_;
  Direction direction_;
  StreamConfig config_;
  snd_pcm_uframes_t period_;
  DataCallback data_;
  ErrorCallback error_;
  std::vector<unsigned char> buffer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: uses everything above
};

class AlsaBackend final : public DeviceBackend {
 public:
  AlsaBackend() { snd_lib_error_set_handler(alsa_error_handler); }

  std::vector<DeviceInfo> devices() override {
    std::vector<DeviceInfo> out;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0) return out;
    for (void** h = hints; *h; ++h) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* desc = snd_device_name_get_hint(*h, "DESC");
      char* ioid = snd_device_name_get_hint(*h, "IOID");
      if (name) {
        DeviceInfo d;
        d.id = std::string(kPrefix) + name;
        if (desc) {
          std::string text = desc;
          for (auto& c : text)
            if (c == '\n') c = ' ';
          d.name = text;
        }
        std::string io = ioid ? ioid : "";
        d.input = io.empty() || io == "Input";
        d.output = io.empty() || io == "Output";
        out.push_back(std::move(d));
      }
      free(name);
      free(desc);
      free(ioid);
    }
    snd_device_name_free_hint(hints);
    return out;
  }

  std::optional<DeviceInfo> device_by_id(Direction direction, std::string_view id) override {
    if (!id.starts_with(kPrefix) || id.size() == kPrefix.size()) return std::nullopt;
    std::string name(id.substr(kPrefix.size()));
    int err = 0;
    auto pcm = open_pcm(name, direction, &err);
    // A busy device is there; its open fails later with the busy text.
    if (!pcm && err != -EBUSY) return std::nullopt;
    DeviceInfo d;
    d.id = std::string(id);
    d.input = direction == Direction::Input;
    d.output = direction == Direction::Output;
    for (auto& listed : devices())
      if (listed.id == d.id) d.name = listed.name;
    return d;
  }

  std::optional<DeviceInfo> default_device(Direction direction) override {
    return device_by_id(direction, "alsa:default");
  }

  std::optional<StreamConfig> default_config(const DeviceInfo& device, Direction direction) override {
    int err = 0;
    auto pcm = open_pcm(device.id.substr(kPrefix.size()), direction, &err);
    if (!pcm) return std::nullopt;
    HwParams hw;
    if (snd_pcm_hw_params_any(pcm.get(), hw.p) < 0) return std::nullopt;
    if (snd_pcm_hw_params_set_access(pcm.get(), hw.p, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return std::nullopt;
    StreamConfig config;
    bool found = false;
    // Formats with callbacks first, in order of preference; then one that
    // has none, so that the build can name it.
    for (auto f : {SampleFormat::F32, SampleFormat::S32, SampleFormat::S16, SampleFormat::U16, SampleFormat::F64,
                   SampleFormat::S24, SampleFormat::U8}) {
      if (snd_pcm_hw_params_test_format(pcm.get(), hw.p, alsa_format(f)) == 0) {
        config.format = f;
        found = true;
        break;
      }
    }
    if (!found || snd_pcm_hw_params_set_format(pcm.get(), hw.p, alsa_format(config.format)) < 0)
      return std::nullopt;
    unsigned channels = direction == Direction::Input ? 1 : 2;
    if (snd_pcm_hw_params_set_channels_near(pcm.get(), hw.p, &channels) < 0) return std::nullopt;
    unsigned rate = kSampleRate;
    if (snd_pcm_hw_params_set_rate_near(pcm.get(), hw.p, &rate, nullptr) < 0) return std::nullopt;
    config.channels = std::uint16_t(channels);
    config.rate = rate;
    return config;
  }

  Result<std::unique_ptr<BackendStream>> build_stream(const DeviceInfo& device, Direction direction,
                                                      const StreamConfig& config, DataCallback data,
                                                      ErrorCallback error) override {
    int err = 0;
    auto pcm = open_pcm(device.id.substr(kPrefix.size()), direction, &err);
    if (!pcm) return make_error(alsa_text("opening the device", err));
    HwParams hw;
    snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(config.rate / 100, 1);
    snd_pcm_uframes_t buffer = period * 4;
    int dir = 0;
    if ((err = snd_pcm_hw_params_any(pcm.get(), hw.p)) < 0 ||
        (err = snd_pcm_hw_params_set_access(pcm.get(), hw.p, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (err = snd_pcm_hw_params_set_format(pcm.get(), hw.p, alsa_format(config.format))) < 0 ||
        (err = snd_pcm_hw_params_set_channels(pcm.get(), hw.p, config.channels)) < 0 ||
        (err = snd_pcm_hw_params_set_rate(pcm.get(), hw.p, config.rate, 0)) < 0 ||
        (err = snd_pcm_hw_params_set_period_size_near(pcm.get(), hw.p, &period, &dir)) < 0 ||
        (err = snd_pcm_hw_params_set_buffer_size_near(pcm.get(), hw.p, &buffer)) < 0 ||
        (err = snd_pcm_hw_params(pcm.get(), hw.p)) < 0)
      return make_error(alsa_text("configuring the device", err));
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_sw_params_alloca(&sw);
    if ((err = snd_pcm_sw_params_current(pcm.get(), sw)) < 0 ||
        (err = snd_pcm_sw_params_set_start_threshold(pcm.get(), sw, period)) < 0 ||
        (err = snd_pcm_sw_params_set_avail_min(pcm.get(), sw, period)) < 0 ||
        (err = snd_pcm_sw_params(pcm.get(), sw)) < 0)
      return make_error(alsa_text("configuring the device", err));
    return std::unique_ptr<BackendStream>(
        std::make_unique<AlsaStream>(std::move(pcm), direction, config, period, std::move(data), std::move(error)));
  }
};

}  // namespace

std::shared_ptr<DeviceBackend> alsa_backend() {
  static auto backend = std::make_shared<AlsaBackend>();
  return backend;
}

}  // namespace tovra::audio
