#pragma once
// The server's writer of events: one Event as the "ev" object of a frame,
// "type" first, then the variant's keys in the protocol's order.
//
// Omissions: "ready" leaves out "roles", "features", "dms" and "relations"
// when empty (the first five keys are always written); "voice_ready" leaves
// out "before" when there is none; "relation_updated" always writes "kind",
// null when no relation is left; "message_created" always writes "nonce" as
// a text (the empty text when the event holds none). Unit variants ("ok",
// "unknown") are the "type" key alone. Records are written by
// record_writer.h.
//
// Writing into memory cannot fail. Thread: stateless.
#include <string_view>

#include "proto/event.h"
#include "proto/json_writer.h"

namespace tovra {

// The "type" word of an event ("unknown" for the catch-all).
std::string_view event_type(const Event& ev);

void serialize(json::Writer& w, const Event& ev);

}  // namespace tovra
