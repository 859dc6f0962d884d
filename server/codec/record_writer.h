#pragma once
// The server's writers of the payload records that events carry. Each writes
// one record as a compact JSON object into the text being built, keys in the
// protocol's order, leaving out or writing as null exactly the keys the
// protocol says:
//
//   Channel          "last_message", "last_from" left out when none
//   Member           "roles" left out when empty, "avatar" when none
//   RoleDef          id, name, color, position, perms, hoist (all written)
//   Attachment       all written
//   Reaction         all written ("users" as [] when empty)
//   Message          "edited_at", "reply_to" left out when none,
//                    "reactions", "attachments" when empty
//   VoiceParticipant "session" first; "tracks" always ([] when none)
//   SelfVoiceState   all written
//   BugEntry         all written; "report" by the BugReport table of proto/
//   Relation         all written
//   Dm               "last_message" null when none, "last_from" left out
//   CustomEmoji      all written
//   ServerInfo       "icon" left out when none, "emojis" when empty,
//                    "bug_reports" when false, "new_bug_reports" when 0,
//                    "giphy_key" when empty
//   TrackInfo, BugReport: the client's own tables (request_codec.h), so both
//                    sides share one definition.
//
// Lists are written in the order they hold; nothing is sorted or filtered.
// Enumeration values outside their declared range (a programming fault) are
// written as the first word of the enumeration ("text", "member", ...).
//
// Writing into memory cannot fail. Thread: stateless.
#include "proto/json_writer.h"
#include "proto/records.h"

namespace tovra {

void serialize(json::Writer& w, const Channel& v);
void serialize(json::Writer& w, const Member& v);
void serialize(json::Writer& w, const RoleDef& v);
void serialize(json::Writer& w, const Attachment& v);
void serialize(json::Writer& w, const Reaction& v);
void serialize(json::Writer& w, const Message& v);
void serialize(json::Writer& w, const TrackInfo& v);
void serialize(json::Writer& w, const VoiceParticipant& v);
void serialize(json::Writer& w, const SelfVoiceState& v);
void serialize(json::Writer& w, const BugReport& v);
void serialize(json::Writer& w, const BugEntry& v);
void serialize(json::Writer& w, const Relation& v);
void serialize(json::Writer& w, const Dm& v);
void serialize(json::Writer& w, const CustomEmoji& v);
void serialize(json::Writer& w, const ServerInfo& v);

// Enumerations as their words (a JSON string).
void serialize(json::Writer& w, ChannelKind v);
void serialize(json::Writer& w, MemberRole v);
void serialize(json::Writer& w, RelationKind v);
void serialize(json::Writer& w, TrackKind v);
void serialize(json::Writer& w, BugStatus v);
void serialize(json::Writer& w, ErrorCode v);

// A list of records as a JSON array, in list order.
template <class T>
void serialize_list(json::Writer& w, const std::vector<T>& list) {
  w.begin_array();
  for (const T& item : list) serialize(w, item);
  w.end_array();
}

}  // namespace tovra
