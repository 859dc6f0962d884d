/*
 * Generates sound against the steady clock, queues it, and sends it on as encoded packets from a
 * thread of its own. start_capture_thread launches that thread and blocks on a promise until
 * encoder and source are accepted or refused; only then does it hand out a StreamCapture. From
 * there the handle and the thread share a stop flag and a packet counter, both held by shared_ptr,
 * so the thread may outlive the handle. Each block passes QuietGate before it reaches the encoder.
 */
#include "engine/audio/stream_audio.h"

#include <opus/opus.h>
#include <pthread.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <vector>

#include "engine/audio/audio_log.h"

namespace tovra::audio::stream {
namespace {

using Clock = std::chrono::steady_clock;

constexpr float kPi2 = 6.2831855f;
constexpr float kQuietPeak = 0.0001f;
constexpr std::uint32_t kQuietSent = 20;
constexpr std::size_t kBacklogLimit = 9600;  // samples: 100 ms of stereo

struct EncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
using Encoder = std::unique_ptr<OpusEncoder, EncoderDeleter>;

Result<Encoder> make_encoder(std::uint32_t kbps) {
  int err = 0;
  Encoder enc(opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err));
  if (err != OPUS_OK || !enc) return make_error(fmt::format("opus_encoder_create failed ({})", err));
  struct Step {
    const char* name;
    int result;
  };
  // All three calls have run by the time the loop body starts. The loop reports the first that
  // failed, and enc frees the encoder on that return.
  for (auto step : {Step{"OPUS_SET_BITRATE", opus_encoder_ctl(enc.get(), OPUS_SET_BITRATE(stream_bitrate(kbps)))},
                    Step{"OPUS_SET_VBR", opus_encoder_ctl(enc.get(), OPUS_SET_VBR(1))},
                    Step{"OPUS_SET_COMPLEXITY", opus_encoder_ctl(enc.get(), OPUS_SET_COMPLEXITY(9))}}) {
    if (step.result != OPUS_OK) return make_error(fmt::format("opus {} failed ({})", step.name, step.result));
  }
  return enc;
}

struct ThreadShares {
  StreamAudioSource source;
  std::uint32_t kbps;
  StreamSink sink;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<std::uint64_t>> packets;
};

// Each path sets report exactly once, and the refusing ones return straight after, which the join
// in start_capture_thread counts on.
void capture_thread(ThreadShares s, std::promise<Status> report) {
  pthread_setname_np(pthread_self(), "tovra-stream-au");  // "tovra-stream-audio", cut to Linux's 15
  auto log = log_target("tovra_engine::audio::stream");
  auto encoder = make_encoder(s.kbps);
  if (!encoder) {
    report.set_value(encoder.error());
    return;
  }
  if (s.source.tag != StreamAudioSource::Tag::Synthetic) {
    report.set_value(make_error("sharing sound isn't available on this system yet"));
    return;
  }
  const auto start = Clock::now();
  std::uint64_t generated = 0;
  report.set_value({});
  log->info("stream audio started source={}", describe(s.source));

  std::deque<float> queue;
  std::vector<float> block(kStreamBlockSamples);
  std::vector<unsigned char> out(kStreamPacketLimit);
  QuietGate gate;
  while (!s.stop->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // resumes after a signal
    const auto elapsed = Clock::now() - start;
    const auto us = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count(), 0);
    // Computed from the total elapsed time, not per pass, so late wake-ups and rounding don't add
    // up. 5,000 µs gives 240 frames, 7,300 µs gives 350.
    const std::uint64_t due = static_cast<std::uint64_t>(us) * 48 / 1000;
    // After a 200 ms stall with an empty queue this adds 19,200 samples; the trim that follows
    // then removes the five oldest blocks and leaves 9,600. Whole blocks go, so left and right
    // stay paired.
    for (; generated < due; ++generated) {
      auto [l, r] = synthetic_frame(generated);
      queue.push_back(l);
      queue.push_back(r);
    }
    // Old sound is dropped, never sent late in a burst.
    while (queue.size() > kBacklogLimit) queue.erase(queue.begin(), queue.begin() + kStreamBlockSamples);
    // A remainder shorter than a block waits for later passes; at 5 ms per pass, a block completes
    // about every fourth.
    while (queue.size() >= kStreamBlockSamples) {
      std::copy_n(queue.begin(), kStreamBlockSamples, block.begin());
      queue.erase(queue.begin(), queue.begin() + kStreamBlockSamples);
      const auto flag = gate.admit(block);
      if (!flag) continue;
      const int n = opus_encode_float(encoder->get(), block.data(), kStreamBlockFrames, out.data(),
                                      static_cast<opus_int32>(out.size()));
      if (n < 0) {
        log->warn("stream audio encode failed: {}", opus_strerror(n));
        continue;
      }
      s.sink(3, *flag, std::span<const std::uint8_t>(out.data(), static_cast<std::size_t>(n)));
      s.packets->fetch_add(1);
    }
  }
  log->info("stream audio stopped");
}

}  // namespace

std::string describe(const StreamAudioSource& source) {
  switch (source.tag) {
    case StreamAudioSource::Tag::SystemExceptSelf: return "SystemExceptSelf";
    case StreamAudioSource::Tag::Process: return fmt::format("Process({})", source.pid);
    case StreamAudioSource::Tag::Synthetic: break;
  }
  return "Synthetic";
}

// Clamping comes before the multiplication, so no request can overflow: 10 gives 32,000 and
// 4,000,000 gives 256,000.
std::int32_t stream_bitrate(std::uint32_t kbps) {
  return static_cast<std::int32_t>(std::clamp<std::uint32_t>(kbps, 32, 256) * 1000);
}

std::pair<float, float> synthetic_frame(std::uint64_t n) {
  const float t = static_cast<float>(n) / 48000.0f;
  return {0.15f * std::sin(kPi2 * 523.25f * t), 0.15f * std::sin(kPi2 * 784.0f * t)};
}

// quiet_ counts the current run of quiet blocks. As it starts at 21, a capture that opens in
// silence sends nothing until the first sound. After a sound, quiet blocks 1 to 20 (400 ms) go out
// and the 21st is skipped. An empty block has peak 0 and counts as quiet.
std::optional<std::uint8_t> QuietGate::admit(std::span<const float> block) {
  float peak = 0;
  for (float v : block) peak = std::max(peak, std::fabs(v));
  if (peak < kQuietPeak) {
    // Stops at the maximum; wrapping to 0 would let quiet blocks out again.
    if (quiet_ < UINT32_MAX) ++quiet_;
    if (quiet_ > kQuietSent) return std::nullopt;
    return std::uint8_t{0};
  }
  const std::uint8_t flag = quiet_ > kQuietSent ? 1 : 0;
  quiet_ = 0;
  return flag;
}

StreamCapture::StreamCapture(std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<std::uint64_t>> packets,
                             std::shared_ptr<std::mutex> error_mutex, std::shared_ptr<std::optional<std::string>> error,
                             std::thread thread)
    : stop_(std::move(stop)), packets_(std::move(packets)), error_mutex_(std::move(error_mutex)),
      error_(std::move(error)), thread_(std::move(thread)) {}

// The sink may still be called after this returns, so whatever it refers to must last longer than
// the handle. Detaching is required, since destroying a joinable std::thread terminates the
// process.
StreamCapture::~StreamCapture() {
  stop_->store(true);
  if (thread_.joinable()) thread_.detach();
}

std::optional<std::string> StreamCapture::error() const {
  std::lock_guard lock(*error_mutex_);
  return *error_;
}

Result<std::unique_ptr<StreamCapture>> start_capture_thread(StreamAudioSource source, std::uint32_t kbps,
                                                            StreamSink sink) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto packets = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::promise<Status> report;
  auto answer = report.get_future();
  std::thread thread;
  try {
    thread = std::thread(capture_thread, ThreadShares{source, kbps, std::move(sink), stop, packets}, std::move(report));
  } catch (const std::system_error& e) {
    return make_error(fmt::format("couldn't start the stream audio thread: {}", e.what()));
  }
  if (answer.wait_for(std::chrono::seconds(4)) != std::future_status::ready) {
    // Set before detaching, so a thread that becomes ready late leaves its loop at the first
    // check.
    stop->store(true);
    thread.detach();
    return make_error("the system didn't start audio capture in time");
  }
  if (auto status = answer.get(); !status) {
    thread.join();
    return status.error();
  }
  return std::make_unique<StreamCapture>(std::move(stop), std::move(packets), std::make_shared<std::mutex>(),
                                         std::make_shared<std::optional<std::string>>(), std::move(thread));
}

}  // namespace tovra::audio::stream
