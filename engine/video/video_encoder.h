#pragma once
// The encoder thread of one local video track ("tovra-camera-enc" or
// "tovra-screen-enc"): takes the newest picture from the capture's slot,
// paces to the track's rate, drops pictures while the network is behind,
// fits, converts and encodes them, hands each encoded frame to the stream
// sink and a preview now and then to the preview sink.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "proto/result.h"
#include "engine/video/capture_handle.h"
#include "engine/video/frame_convert.h"
#include "engine/video/frame_slot.h"
#include "engine/video/h264_encoder.h"
#include "engine/video/video_params.h"

namespace tovra::video {

// Called on the encoder thread with each encoded frame; must not block.
using EncodedSink = std::function<void(const EncodedFrame&)>;
// Called on the encoder thread with (width, height, RGBA) of a preview.
using PreviewSink = std::function<void(std::uint32_t, std::uint32_t, std::vector<std::uint8_t>)>;

using InFlight = std::shared_ptr<std::atomic<std::uint64_t>>;

// The drop threshold: ⌊12 × fps / 100⌋ when at least 3, else 2 (24 fps: 2,
// 30: 3, 60: 7). Pictures are not encoded while this many packets are in
// flight, unless a key frame is asked for.
std::uint64_t drop_threshold(std::uint32_t fps);

// A running encoder thread and the capture it owns. Releasing it sets the
// stop flag, joins the thread (one 40 ms wait at most), then stops the
// capture. The engine releases it off the interface thread.
class VideoEncoder {
 public:
  VideoEncoder(VideoEncoder&&) = default;
  VideoEncoder& operator=(VideoEncoder&&) = delete;
  ~VideoEncoder();

  // Asks for a key frame from the current picture at once, past pacing and
  // back-pressure. Thread: any.
  void request_key_frame() { key_request_->store(true); }
  const std::shared_ptr<std::atomic<bool>>& key_request() const { return key_request_; }
  const InFlight& in_flight() const { return in_flight_; }

 private:
  friend Result<VideoEncoder> spawn_encoder(const VideoParams&, CaptureHandle, std::shared_ptr<FrameSlot>,
                                            EncodedSink, PreviewSink, InFlight);
  VideoEncoder() = default;
  std::shared_ptr<std::atomic<bool>> stop_;
  CaptureHandle capture_;
  std::shared_ptr<std::atomic<bool>> key_request_;
  InFlight in_flight_;
  std::thread thread_;
};

// Creates the OpenH264 encoder and starts the thread over `slot`. The first
// picture is a key frame. On failure the capture is released and the error
// returned. `preview` may be empty.
Result<VideoEncoder> spawn_encoder(const VideoParams& params, CaptureHandle capture, std::shared_ptr<FrameSlot> slot,
                                   EncodedSink sink, PreviewSink preview, InFlight in_flight);

// The thread's body; returns when `stop` is set. Exposed for tests that run
// it on a thread of their own.
struct EncoderLoop {
  VideoParams params;
  std::shared_ptr<FrameSlot> slot;
  EncodedSink sink;
  PreviewSink preview;
  InFlight in_flight;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> key_request;
};
// Returns the number of pictures encoded.
std::uint64_t run_encoder(EncoderLoop loop, H264Encoder& encoder);

}  // namespace tovra::video
