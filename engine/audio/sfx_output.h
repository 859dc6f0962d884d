#pragma once
// The sound-effect thread's output on real speakers: the device layer's
// SpeakerStream behind sfx::Output.
#include <memory>

#include "engine/audio/device_backend.h"
#include "engine/audio/sfx_player.h"

namespace tovra::sfx {

// Opens the chosen speakers (none: the default), falling back to the
// default when they are missing. Runs on the "sfx" thread.
OpenOutput device_output(std::shared_ptr<audio::DeviceBackend> backend);

}  // namespace tovra::sfx
