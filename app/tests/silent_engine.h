#pragma once
// Options of a real engine for the App's tests against a real server:
// reconnects after 100 ms, and no microphone or speakers (a call without a
// sound card).
#include <chrono>
#include <filesystem>

#include "engine/audio/audio_devices.h"
#include "engine/tests/engine_fixture.h"

namespace tovra::test {

inline EngineOptions silent(const std::filesystem::path& home) {
  EngineOptions o = enginetest::test_options(home);
  o.session_timing.retry_delay = [](std::uint32_t) { return std::chrono::milliseconds(100); };
  o.mic_source = [](const Settings&) { return audio::AudioDevices{audio::OffChoice{}, audio::OffChoice{}}; };
  return o;
}

}  // namespace tovra::test
