#pragma once
// Applying one server event in two halves: the change of the shared state
// (under its write lock, no other lock, nothing waits) and the work that
// must wait until that lock is released, handed back as an EventEffects
// record. server::apply_event (engine.h) runs both; tests run the first
// half on a SharedState of their own and read the record.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/state/shared_state.h"
#include "engine/voice_update.h"
#include "proto/event.h"

namespace tovra::server {

// What the event handler reads outside the shared state.
struct EventContext {
  // The channel on screen (server key, channel id), copied from its slot.
  std::optional<std::pair<std::string, std::int64_t>> viewed;
  // EngineShared::window_active at the time of the event.
  bool window_active = true;
};

// The work after the lock, performed in the order of the fields.
struct EventEffects {
  struct LastRead {
    std::int64_t channel_id = 0;
    std::int64_t message_id = 0;
    bool save_now = false;  // a DM: the config is written at once
    bool operator==(const LastRead&) const = default;
  };
  // A first saved read position for a channel that just became unread:
  // message_id - 1 unless the config already has one.
  struct FirstUnread {
    std::int64_t channel_id = 0;
    std::int64_t message_id = 0;
    bool operator==(const FirstUnread&) const = default;
  };

  // Files no longer shown (attachments of a deleted message): dropped from
  // the file cache while the write lock is still held.
  std::vector<std::string> dropped_files;
  std::optional<LastRead> last_read;        // EngineShared::set_last_read
  std::optional<FirstUnread> first_unread;  // persist_first_unread
  bool ping = false;                        // sound cue 0
  std::optional<VoiceUpdate> voice;         // EngineShared::forward_to_call
  bool operator==(const EventEffects&) const = default;
};

// Applies `event` of server `key` to `st` (the caller holds the write lock)
// and says what must follow. None when `st` has no server with `key`: then
// nothing changed and nothing follows, not even a repaint.
std::optional<EventEffects> apply_event_locked(state::SharedState& st, const std::string& key,
                                               const EventContext& context, Event event);

}  // namespace tovra::server
