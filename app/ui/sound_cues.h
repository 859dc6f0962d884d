#pragma once
// Sounds worked out from the call's state, once a frame: the frame compares
// the voice room now with a snapshot of the previous frame and plays the
// resulting cues (in order) after releasing the read lock. The engine
// reports none of these as events.
//
// Thread: the GUI thread, under the shared state's read lock; writes only
// the snapshot.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/sound_cues.h"
#include "engine/state/server_state.h"

namespace tovra::app {

// The engine's cue: what is worked out here is what the engine plays.
using SoundCue = sfx::SoundCue;

// Who the user is in the established call.
struct CallIdentity {
  std::string server;
  std::int64_t channel = 0;
  std::uint32_t own_session = 0;
  bool operator==(const CallIdentity&) const = default;
};

// What the frame reads of the call.
struct VoiceInputs {
  std::optional<CallIdentity> call;  // the established call
  bool voice_target_set = false;     // a join is under way or a call is held
  std::set<std::pair<std::uint32_t, TrackKind>> wanted_tracks;  // (session, track kind) asked for
  const std::vector<state::ServerState>* servers = nullptr;
};

struct VoiceSnapshot {
  std::optional<CallIdentity> call;
  std::map<std::uint32_t, bool> participants;                  // session -> has a screen track
  std::set<std::pair<std::uint32_t, TrackKind>> watched;       // (session, track kind)
  std::map<std::uint32_t, std::set<std::uint32_t>> viewers;    // sharer's session -> viewer sessions

  bool operator==(const VoiceSnapshot&) const = default;
};

// The frame's cues, updating `snapshot` (left alone while a join is under
// way without an established call).
std::vector<SoundCue> sound_cues(VoiceSnapshot& snapshot, const VoiceInputs& in);

}  // namespace tovra::app
