#pragma once
// What the call tests between real engines share: engines without sound
// devices, the community's "Lounge" voice channel, and the engine's view of
// its call.
#include <optional>
#include <string>

#include "two_people.h"
#include "voice_room_script.h"

namespace tovra::enginetest {

inline EngineOptions silent_options(TempDir& tmp) {
  auto o = TwoPeople::options(tmp);
  silent_audio(o);
  return o;
}

inline std::int64_t lounge(const Engine& e, const std::string& key) {
  auto st = e.record()->state.read();
  for (const auto& c : st->find_server(key)->channels)
    if (c.kind == ChannelKind::Voice && c.name == "Lounge") return c.id;
  ADD_FAILURE() << "no Lounge";
  return 0;
}

inline std::optional<state::VoiceView> view_of(const Engine& e) { return e.record()->state.read()->voice; }

}  // namespace tovra::enginetest
