#pragma once
// Reading an Event (the "ev" of a ServerFrame).
//
// Two passes. The first (json::read_tagged, run by the frame decoder while
// the reader stands at the "ev" value) finds the "type" tag and buffers the
// rest of the event. The second, read_event, builds the variant the tag
// names from that buffered content; its faults carry no place, and the frame
// decoder places them where it stands when the frame object closes.
//
// Every variant with fields is read by its json::RecordInfo<ev::X>
// (event_records.h; name "Event::X", variant = true) from the buffered
// members (object form) or elements (array form). Ok and Unknown are unit
// variants: members are ignored; in the array form any element is "invalid
// length N, expected 0 elements in sequence". Payload records inside events
// are read by the tables of payload_records.h.
//
// On failure `out` holds ev::Unknown: nothing of a partly read event is kept.
//
// Thread: stateless.
#include <array>
#include <cstddef>
#include <string_view>

#include "proto/event.h"
#include "proto/json_codec.h"

namespace tovra {

// The 27 "type" texts in variant order; any other text is Unknown.
inline constexpr std::array<std::string_view, 27> kEventTags{
    "hello",          "ready",           "ok",
    "bugs",           "error",           "history",
    "invite_created", "voice_ready",     "message_created",
    "message_updated", "message_deleted", "typing",
    "channel_upserted", "channel_deleted", "member_upserted",
    "member_removed", "server_updated",  "relation_updated",
    "voice_upserted", "voice_removed",   "keyframe_requested",
    "e2ee_key",       "kicked",          "pong",
    "role_upserted",  "role_deleted",    "dm_opened"};

// First-pass description of Event: tag "type", catch-all Unknown.
inline constexpr json::TagSpec kEventTagSpec{"type", "internally tagged enum Event", kEventTags, true};

// Second pass: the variant that t.index names, from t's buffered content.
json::Status read_event(const json::Tagged& t, Event& out);

// Both passes, the reader standing before the event value. First-pass
// faults are placed; second-pass faults are not (see above).
json::Status read_event(json::Reader& r, Event& out);

}  // namespace tovra
