/*
 * Encodes the pictures of one local track on a thread of its own. spawn_encoder creates the
 * OpenH264 encoder on the caller's thread, so that failure comes back as an error, and then starts
 * the loop. Each pass takes a picture or reuses the last one, checks whether it is due, then
 * scales, converts and encodes it and calls the sinks on the same thread. The stop flag, key
 * request and in-flight count are atomics shared with the handle, so the loop needs no lock for
 * them.
 */
#include "engine/video/video_encoder.h"

#include "engine/audio/audio_log.h"
#include "engine/video/thread_name.h"

namespace tovra::video {
namespace {

using Clock = std::chrono::steady_clock;

spdlog::logger& video_log() {
  static auto log = audio::log_target("tovra_engine::video");
  return *log;
}

}  // namespace

std::uint64_t drop_threshold(std::uint32_t fps) {
  // That is 0.12 s worth of pictures, rounded down.
  const std::uint64_t t = 12ull * fps / 100;
  return t >= 3 ? t : 2;
}

VideoEncoder::~VideoEncoder() {
  // A moved-from encoder has no flag and no joinable thread, so both steps are skipped for it.
  if (stop_) stop_->store(true);
  if (thread_.joinable()) thread_.join();
  capture_.stop();
}

std::uint64_t run_encoder(EncoderLoop loop, H264Encoder& encoder) {
  const auto& params = loop.params;
  const auto interval = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(1.0 / std::max<std::uint32_t>(params.fps, 1)));
  const std::uint64_t threshold = drop_threshold(params.fps);
  // The mask picks every 4th picture of a screen and every 2nd of a camera.
  const std::uint64_t preview_mask = params.screen ? 3 : 1;
  auto next_deadline = Clock::now();
  auto last_sent = next_deadline;
  std::optional<VideoFrame> current;
  std::uint64_t frames = 0;
  while (!loop.stop->load()) {
    // The bounded wait lets the loop notice a stop, a key request or an idle source when no
    // picture comes.
    auto taken = loop.slot->take_timeout(std::chrono::milliseconds(40));
    const auto now = Clock::now();
    const bool fresh = taken.has_value();
    if (fresh) current = std::move(taken);
    if (!current) continue;
    const bool requested = loop.key_request->load();
    // An idle source still gets its last picture sent about twice a second.
    if (!fresh && !requested && now - last_sent <= std::chrono::milliseconds(500)) continue;
    // A picture skipped here stays in `current`, so if nothing newer arrives the idle rule above
    // can still send it.
    if (!requested && now < next_deadline) continue;
    if (!requested && loop.in_flight->load() >= threshold) continue;
    // Clears the flag before encoding, so a request made during the encode survives for the next
    // pass.
    if (loop.key_request->exchange(false)) encoder.force_key_frame();

    const auto size = fit_size(current->width, current->height, params.max_width, params.max_height);
    auto scaled = scale_frame(*current, size.width, size.height);
    if (!scaled) {
      video_log().warn("scaling failed: {}", scaled.message());
      continue;
    }
    // An empty result means no scaling was done, and the captured picture is converted as it is.
    auto picture = to_i420(scaled->has_value() ? **scaled : *current);
    if (!picture) {
      video_log().warn("{}", picture.message());
      continue;
    }
    auto encoded = encode_frame(encoder, *picture);
    if (!encoded) {
      video_log().warn("encode failed: {}", encoded.message());
    } else if (encoded->has_value()) {
      loop.sink(**encoded);
    }
    next_deadline += interval;
    // At 30 fps a deadline of 100 ms met at 110 moves to 133.3, keeping the average rate; met at
    // 150 it becomes 150.
    if (next_deadline <= now) next_deadline = now;  // a late encoder does not catch up in a burst
    ++frames;
    if (loop.preview && (frames & preview_mask) == 0) {
      if (auto p = fit_frame(*current, 960, 540)) loop.preview(p->width, p->height, std::move(p->pixels));
    }
    // `now` was read before encoding, so the idle time counts from the start of this pass's work.
    last_sent = now;
  }
  video_log().debug("encoder stopped after {} frames", frames);
  return frames;
}

Result<VideoEncoder> spawn_encoder(const VideoParams& params, CaptureHandle capture, std::shared_ptr<FrameSlot> slot,
                                   EncodedSink sink, PreviewSink preview, InFlight in_flight) {
  auto h264 = H264Encoder::create(params);
  if (!h264) return h264.error();  // `capture` is released on return
  VideoEncoder enc;
  enc.stop_ = std::make_shared<std::atomic<bool>>(false);
  // Starts true, so the first picture skips pacing and back-pressure as well.
  enc.key_request_ = std::make_shared<std::atomic<bool>>(true);
  enc.in_flight_ = std::move(in_flight);
  EncoderLoop loop{params, std::move(slot), std::move(sink), std::move(preview), enc.in_flight_, enc.stop_,
                   enc.key_request_};
  try {
    enc.thread_ = std::thread([loop = std::move(loop), h264 = std::shared_ptr<H264Encoder>(std::move(*h264))]() mutable {
      name_this_thread(loop.params.screen ? "tovra-screen-enc" : "tovra-camera-enc");
      run_encoder(std::move(loop), *h264);
    });
  } catch (const std::system_error& e) {
    return make_error(e.what());
  }
  enc.capture_ = std::move(capture);
  return enc;
}

}  // namespace tovra::video
