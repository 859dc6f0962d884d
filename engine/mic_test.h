#pragma once
// The microphone test's pieces besides the Engine methods: the device pair
// an audio thread starts with, and the level task.
#include <asio.hpp>

#include <memory>

#include "engine/audio/audio_devices.h"
#include "engine/audio/audio_thread.h"

namespace tovra {
struct EngineShared;

namespace audio {
// The host's MicSourceFactory applied to a copy of the settings when one is
// installed (the device settings are then ignored); otherwise the chosen
// input and output devices. Holds the read lock only to copy the settings.
AudioDevices device_choice(EngineShared& shared);
}  // namespace audio

namespace lib {
// Every 50 ms copies `test`'s level into SharedState::mic_level_db and asks
// for a repaint; ends once the microphone-test slot no longer holds that
// test (or the engine is gone), so a restarted test never has two writers.
asio::awaitable<void> mic_level_task(std::weak_ptr<EngineShared> engine, std::shared_ptr<audio::AudioShared> test);
// Level tasks running now (for tests).
int mic_level_tasks();
}  // namespace lib
}  // namespace tovra
