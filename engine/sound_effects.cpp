// Event sounds: a cue goes to the "sfx" thread with the output device and
// volume of the settings of the moment.
#include "engine/engine.h"

namespace tovra {

void EngineShared::play_sound(sfx::SoundCue cue) {
  if (!sfx) return;
  sfx::SfxRequest request;
  {
    auto s = state.read();
    if (!s->settings.sounds) return;
    request = sfx::SfxRequest{cue, s->settings.output_device, s->settings.sound_volume};
  }
  sfx->send(std::move(request));
}

}  // namespace tovra
