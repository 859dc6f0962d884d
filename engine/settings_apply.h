#pragma once
// Which settings changes need the audio pipeline restarted: the ones it
// reads only when it starts.
#include "proto/config.h"

namespace tovra::lib {

// True when any of these differ between `before` and `after`: the input and
// output devices, noise suppression, echo cancellation, automatic gain, the
// voice bit rate, the input mode, automatic voice detection, the
// push-to-talk key and release time; the voice threshold by more than
// 0.01 dB, the input gain by more than 0.001. Pure; any thread.
bool audio_restart_needed(const Settings& before, const Settings& after);

}  // namespace tovra::lib
