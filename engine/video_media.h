#pragma once
// The video code behind the call's seams: the decoder of a watched track
// (the call's receiver factory), an own camera or screen track and the
// screen's sound capture as the call holds them.
#include <memory>

#include "engine/audio/stream_audio.h"
#include "engine/call/frame_registry.h"
#include "engine/call_media.h"
#include "engine/video/local_track.h"

namespace tovra::lib {

// Receivers that decode into `frames` on a "tovra-video-dec" thread each.
// A decoder thread that cannot start leaves the receiver in place, without
// pictures, and logs a warning. Once a receiver is released, its thread
// stores no picture and asks for no key frame (it ends by itself soon after),
// so nothing of the call's session outlives the receiver.
call::ReceiverFactory decoding_receivers(std::shared_ptr<call::FrameRegistry> frames);

std::unique_ptr<call::LocalTrack> call_track(video::LocalTrack track);
// Starts the synthetic screen sound at 128 kbit/s into `sink`. The capture's
// thread ends by itself after its release, so it reaches the sink through a
// gate that the release closes (dropping the sink, and with it the call's
// connection).
Result<std::unique_ptr<call::ScreenSound>> start_screen_sound(call::DatagramSink sink);

}  // namespace tovra::lib
