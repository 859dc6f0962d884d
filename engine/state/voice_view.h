#pragma once
// The running call as the interface draws it (VoiceView) and the call to get
// back into after a lost connection (PendingRejoin): plain records in the
// shared state, written by the call code under the write lock.
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "proto/enums.h"

namespace tovra::state {

struct VoiceView {
  std::string server;       // key of the call's server
  std::string safety_code;  // of the call keys
  std::optional<std::string> problem;  // the audio problem shown; "audio not running" without audio
  std::chrono::steady_clock::time_point joined_at{};
  std::set<std::uint32_t> speaking;  // sessions heard speaking, the own one while transmitting
  std::set<std::pair<std::uint32_t, TrackKind>> watching;  // (session, kind) asked for
  std::int64_t channel_id = 0;
  std::uint64_t datagrams_sent = 0;
  std::uint64_t audio_received = 0;
  std::uint64_t audio_lost = 0;
  std::uint64_t audio_concealed = 0;
  std::uint64_t audio_fec_rebuilt = 0;
  std::uint64_t undecryptable = 0;
  std::uint64_t replayed = 0;  // opened packets refused as seen before
  std::uint64_t video_packets_sent = 0;
  std::uint64_t video_packets_received = 0;
  std::uint32_t duration_ms = 0;
  std::uint32_t video_kbps = 0;
  float jitter_ms = 0.0f;       // mean over the remote audio streams
  std::uint32_t latency_ms = 0;  // the largest playout delay of them
  std::uint32_t session = 0;     // own voice session
  bool self_mute = false;        // muted or deafened
  bool self_deaf = false;
  bool camera_on = false;
  bool screen_on = false;
  bool screen_sound_ok = false;
  bool transmitting = false;
  bool secured = false;  // every peer verified with a call key (true alone)
};

// At most one; a newer loss replaces it.
struct PendingRejoin {
  std::string server;
  std::optional<std::string> screen_source;  // the shared screen, when one was
  std::chrono::steady_clock::time_point lost_at{};
  std::int64_t channel_id = 0;
  bool camera = false;
};

}  // namespace tovra::state
