#pragma once
// Options of a real engine for the App's tests against a real server:
// reconnects after 100 ms, and no microphone or speakers (a call without a
// sound card).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/audio/audio_devices.h"
#include "engine/tests/engine_fixture.h"

namespace tovra::test {

inline EngineOptions silent(const std::filesystem::path& home) {
  EngineOptions o = enginetest::test_options(home);
  o.session_timing.retry_delay = [](std::uint32_t) { return std::chrono::milliseconds(100); };
  o.mic_source = [](const Settings&) { return audio::AudioDevices{audio::OffChoice{}, audio::OffChoice{}}; };
  return o;
}

// Whether the engine's session with server `key` is connected.
inline bool connected(state::SharedStateLock& lock, const std::string& key) {
  auto s = lock.read();
  const auto* server = s->find_server(key);
  return server && server->status.state == state::ConnState::Connected;
}

// The id of the server's voice channel `name` once `engine` (anything with
// the shared state) is connected to `key`; 0 when not within a minute.
template <typename EngineLike>
std::int64_t voice_channel_once_connected(EngineLike& engine, const std::string& key, const std::string& name) {
  std::int64_t id = 0;
  enginetest::eventually(
      [&] {
        auto st = engine.shared().read();
        const auto* s = st->find_server(key);
        if (!s || !enginetest::is(s->status, state::ConnState::Connected)) return false;
        for (const auto& c : s->channels)
          if (c.kind == ChannelKind::Voice && c.name == name) id = c.id;
        return id != 0;
      },
      std::chrono::seconds(60));
  return id;
}

}  // namespace tovra::test
