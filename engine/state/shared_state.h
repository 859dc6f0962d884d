#pragma once
// The client state that the engine and the interface share: the own
// identity's texts, one ServerState per saved server, the notices, the
// mirrors of the local preferences, the bug lists and the microphone-test
// level. Engine tasks change it under the write lock of SharedStateLock;
// the interface reads it under the read lock for a whole frame. Queries here
// take no lock of their own: the caller holds one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/backup/status.h"
#include "engine/state/fair_rw_lock.h"
#include "engine/state/notices.h"
#include "engine/state/server_state.h"
#include "engine/state/voice_view.h"
#include "proto/config.h"
#include "proto/records.h"

namespace tovra::state {

// A device of the last scan: its id and the name shown for it.
struct DeviceName {
  std::string id;
  std::string name;
  bool operator==(const DeviceName&) const = default;
};

// What a capture source shows; the share picker lists each kind apart.
enum class SourceKind : std::uint8_t { Screen = 0, Window = 1, Other = 2 };

// A capture source of the last scan: an opaque id, its name, its size (0
// when it gives none) and its kind.
struct ScreenSource {
  std::string id;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SourceKind kind = SourceKind::Screen;
  bool operator==(const ScreenSource&) const = default;
};

struct SharedState {
  static constexpr std::size_t kMaxNotices = 8;

  std::string own_id;        // URL-safe Base64 of the identity's public key
  std::string display_name;  // the own display name
  std::string safety_code;   // of own_id
  std::vector<ServerState> servers;  // one per saved server, in config order
  std::vector<Notice> notices;       // at most kMaxNotices, oldest first
  Settings settings;                 // copy of the config's settings
  std::map<std::string, std::vector<BugEntry>, std::less<>> bugs;  // by server key, as last received
  std::map<std::string, backup::BackupStatus, std::less<>> backups;  // by server key, from a server's first backup
  std::unordered_map<std::string, float> user_volumes;    // mirror of the config's
  std::unordered_map<std::string, float> stream_volumes;  // mirror of the config's
  std::set<std::string, std::less<>> muted_servers;       // server keys
  std::set<std::pair<std::string, std::int64_t>> muted_channels;  // (server key, channel id)
  std::set<std::string, std::less<>> blocked;             // user ids blocked on this computer
  // Server key -> user ids blocked while they were members there and the
  // server could not be told (not connected); sent at its next login.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> blocks_owed;
  float mic_level_db = -100.0f;  // the microphone test's (or the call's) input level
  // The last device scan's microphones, speakers and cameras (empty before one).
  std::vector<DeviceName> input_devices, output_devices, cameras;
  std::vector<ScreenSource> screens;  // the last scan's capture sources, in its order
  std::optional<VoiceView> voice;       // while a call runs
  // (server key, voice channel id) from the start of a join until the call
  // ends: set without `voice` while a join is under way.
  std::optional<std::pair<std::string, std::int64_t>> voice_target;
  std::optional<PendingRejoin> rejoin;  // a lost call to get back into
  bool mic_test_on = false;
  std::uint64_t next_notice_id = 0;  // the id of the next notice

  // The server with `key`, or null.
  ServerState* find_server(std::string_view key);
  const ServerState* find_server(std::string_view key) const;

  // display_name from the first server (list order) where the user is a
  // member; "Someone" when none.
  std::string name_anywhere(std::string_view user_id) const;

  // Whether the server, or that channel of it, is muted.
  bool is_muted(std::string_view server_key, std::int64_t channel_id) const;

  // Blocked for a locally blocked id; else the strongest relation over all
  // servers (blocked, friend, incoming, outgoing); none when no server has one.
  RelationState relation_with(std::string_view user_id) const;

  // Every user id with a relation (from any server or the blocked set), by id
  // (byte order), once each, with relation_with; ids without one left out.
  std::vector<std::pair<std::string, RelationKind>> relations_list() const;

  // Whether the user may back the server up: it announced the feature
  // "backup" and the own membership is its owner. Under the caller's held
  // guard (the interface's frame-long read, or the engine's write).
  bool can_back_up(std::string_view key) const;
  // The same, taking an ordinary read of `lock` for a moment: for callers
  // that hold no guard. Never a recursive read.
  static bool can_back_up(const FairRwLock<SharedState>& lock, std::string_view key);

  // Adds a notice now with the next id. An error notice first removes every
  // earlier error notice with the same text. Then, while more than
  // kMaxNotices are held, the oldest non-error notice goes (the oldest of
  // all when every notice is an error). Asks for no repaint: the caller does.
  void push_notice(std::string text, bool error);

  // The send task's progress on a pending message: the first pending entry
  // of the channel's view (made when missing; a server that is unknown:
  // nothing) with `nonce` takes `status` (also when none) and, when given,
  // `failure`. False when no entry matched.
  bool update_pending(std::string_view key, std::int64_t channel_id, std::string_view nonce,
                      std::optional<std::string> status, std::optional<std::string> failure);
};

// The shared state behind its writer-fair lock: read() for the frame,
// read_recursive() for a query made by a thread that may already read,
// write() for the engine's short updates.
using SharedStateLock = FairRwLock<SharedState>;

}  // namespace tovra::state
