#pragma once
// What a server's session hands to the running call: voice-room changes,
// keyframe requests, wrapped call keys and the loss of the connection.
// Delivered through EngineShared::forward_to_call, taken by value.
#include <cstdint>
#include <variant>

#include "proto/event.h"

namespace tovra {

struct VoiceUpdate {
  // A participant joined or changed; a watcher asks for a keyframe of the
  // own track; a peer's call key, wrapped for this member: the events as
  // the server sent them.
  using Upserted = ev::VoiceUpserted;
  using KeyframeRequested = ev::KeyframeRequested;
  using E2eeKey = ev::E2eeKey;
  // A participant left (voice_removed; its user and channel are not used).
  struct Removed {
    std::uint32_t session = 0;
    bool operator==(const Removed&) const = default;
  };
  // The session's connection ended.
  struct ConnectionLost {
    bool operator==(const ConnectionLost&) const = default;
  };

  std::variant<Upserted, Removed, KeyframeRequested, E2eeKey, ConnectionLost> value;
  bool operator==(const VoiceUpdate&) const = default;
};

}  // namespace tovra
