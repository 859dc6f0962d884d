/*
 * Wires up one outgoing video track: capture fills a slot, the encoder thread empties it, and
 * encoded frames go to the stream sender while the preview sink feeds the registry. The parts are
 * built in that order, each handed to the encoder, which the returned track owns.
 */
#include "engine/video/local_track.h"

#include "engine/call/stream_sender.h"
#include "engine/video/capture.h"
#include "proto/media_packets.h"

namespace tovra::video {

Result<LocalTrack> start_local_track(const SendingContext& call, asio::any_io_executor executor,
                                     std::shared_ptr<call::FrameRegistry> registry, std::uint8_t kind,
                                     const std::string& source_id, const VideoParams& params) {
  // Capture gets a copy of this pointer and the encoder takes the original, so both ends share one
  // slot.
  auto slot = std::make_shared<FrameSlot>();
  auto capture = kind == media::kKindScreen
                     ? capture::start_screen_source(source_id, params.fps, slot)
                     : capture::start_camera(source_id, params.max_width, params.max_height, params.fps, slot);
  // Checked before the sender is started, so a failed capture leaves no sender task behind.
  if (!capture) return capture.error();
  auto sending = call::start_video_sending(std::move(executor), call.link, call.call_start, kind);
  EncodedSink sink = [stream = std::move(sending.sink)](const EncodedFrame& f) { stream(f.data, f.key); };
  auto preview = call::frame_sink(std::move(registry), call.own_session, kind);
  auto encoder = spawn_encoder(params, std::move(*capture), std::move(slot), std::move(sink), std::move(preview),
                               std::move(sending.in_flight));
  if (!encoder) return encoder.error();
  TrackInfo info{kind, static_cast<TrackKind>(kind), params.max_width, params.max_height, params.fps, {}};
  return LocalTrack(std::move(*encoder), std::move(info));
}

}  // namespace tovra::video
