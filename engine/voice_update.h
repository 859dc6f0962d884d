#pragma once
// What a server's session hands to the running call: voice-room changes,
// keyframe requests, wrapped call keys and the loss of the connection.
// Delivered through EngineShared::forward_to_call, taken by value.
#include <cstdint>
#include <variant>

#include "proto/records.h"

namespace tovra {

struct VoiceUpdate {
  // A participant joined or changed (voice_upserted).
  struct Upserted {
    VoiceParticipant participant;
    bool operator==(const Upserted&) const = default;
  };
  // A participant left (voice_removed).
  struct Removed {
    std::uint32_t session = 0;
    bool operator==(const Removed&) const = default;
  };
  // A watcher asks for a keyframe of the own track (keyframe_requested).
  struct KeyframeRequested {
    std::uint8_t track = 0;
    bool operator==(const KeyframeRequested&) const = default;
  };
  // A peer's call key, wrapped for this member (e2ee_key).
  struct E2eeKey {
    std::uint32_t from = 0;
    std::uint16_t epoch = 0;
    Bytes nonce;
    Bytes ct;
    bool operator==(const E2eeKey&) const = default;
  };
  // The session's connection ended.
  struct ConnectionLost {
    bool operator==(const ConnectionLost&) const = default;
  };

  std::variant<Upserted, Removed, KeyframeRequested, E2eeKey, ConnectionLost> value;
  bool operator==(const VoiceUpdate&) const = default;
};

}  // namespace tovra
