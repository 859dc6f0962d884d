#pragma once
// A local video track: a capture source, its encoder thread, the track's
// stream packet sink and sender task, and the own preview in the frame
// registry. The call keeps one per kind (1 camera, 2 screen) and publishes
// its TrackInfo.
#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "engine/call/frame_registry.h"
#include "engine/call/media_context.h"
#include "engine/video/video_encoder.h"
#include "engine/video/video_params.h"
#include "proto/records.h"
#include "proto/result.h"

namespace tovra::video {

// What the running call lends a new track: its link (connection, keys,
// counters), the instant its media time stamps count from and the own
// session number (the preview's key in the registry).
struct SendingContext {
  call::CallLink link;
  call::MonoTime call_start;
  std::uint32_t own_session = 0;
};

class LocalTrack {
 public:
  LocalTrack(VideoEncoder encoder, TrackInfo info) : encoder_(std::move(encoder)), info_(std::move(info)) {}
  LocalTrack(LocalTrack&&) = default;

  const TrackInfo& info() const { return info_; }
  // Asks for a key frame now (a subscriber's request relayed to us).
  void request_key_frame() { encoder_.request_key_frame(); }

 private:
  // Releasing the encoder joins its thread and stops the capture; the last
  // copy of the sink goes with the thread, which closes the queue and ends
  // the sender task.
  VideoEncoder encoder_;
  TrackInfo info_;
};

// Starts capture (the screen source `source_id` at fps for kind 2, else the
// camera `source_id` at max_width × max_height and fps), the sender task on
// `executor` and the encoder thread. Blocks while a camera opens: call it on
// the blocking pool. Errors: the capture's ("unknown camera", "couldn't open
// the camera: …", "unknown capture source", …) or the encoder's; nothing
// stays running then.
Result<LocalTrack> start_local_track(const SendingContext& call, asio::any_io_executor executor,
                                     std::shared_ptr<call::FrameRegistry> registry, std::uint8_t kind,
                                     const std::string& source_id, const VideoParams& params);

}  // namespace tovra::video
