/*
 * Writes each record and enumeration that events carry as one complete JSON value into the
 * caller's writer. The overloads build on each other: a message writes its reactions and
 * attachments through serialize_list, which comes back to the overload for the item type, and
 * enumeration fields end in a word from a name table. Most records spell out their keys by hand,
 * because some are left out or written as null depending on the value; TrackInfo and BugReport are
 * driven by a shared field table instead. No state is kept between calls, so the key order is
 * simply the order of the statements.
 */
#include "server/codec/record_writer.h"

#include <cstddef>

#include "proto/enum_names.h"
#include "proto/request_codec.h"

namespace tovra {
namespace {

// The word of an enumeration value; a value outside the declared range (only
// a programming fault produces one) gets the first word instead of reading
// past the name table.
template <json::NamedEnum E>
void write_word(json::Writer& w, E v) {
  // The value itself is the index, so the name table must follow the numeric order of the
  // enumerators, starting at 0.
  const auto& names = json::EnumInfo<E>::names;
  // The unsigned cast lets one comparison cover both ends: a negative value becomes a huge index
  // and fails the bound too. With three names, value 2 gives names[2], while 3 or -1 gives
  // names[0].
  auto i = static_cast<std::size_t>(v);
  w.string(i < names.size() ? names[i] : names[0]);
}

// For plain strings, which have no serialize overload that serialize_list could call.
void write_strings(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const std::string& s : list) w.string(s);
  w.end_array();
}

}  // namespace

void serialize(json::Writer& w, ChannelKind v) {
  // Only kind 1 is a voice channel; every other kind (the store's hidden
  // direct-message kind included) reads as text.
  w.string(v == ChannelKind::Voice ? "voice" : "text");
}
void serialize(json::Writer& w, MemberRole v) { write_word(w, v); }
void serialize(json::Writer& w, RelationKind v) { write_word(w, v); }
void serialize(json::Writer& w, TrackKind v) { write_word(w, v); }
void serialize(json::Writer& w, BugStatus v) { write_word(w, v); }
void serialize(json::Writer& w, ErrorCode v) { write_word(w, v); }

void serialize(json::Writer& w, const Channel& v) {
  w.begin_object();
  w.key("id");
  w.signed_integer(v.id);
  w.key("kind");
  serialize(w, v.kind);
  w.key("name");
  w.string(v.name);
  w.key("topic");
  w.string(v.topic);
  w.key("position");
  w.signed_integer(v.position);
  // The test asks whether a value is held, not whether it is nonzero, so a stored 0 is still
  // written.
  if (v.last_message) {
    w.key("last_message");
    w.signed_integer(*v.last_message);
  }
  // Tested apart from last_message: either key can appear without the other.
  if (v.last_from) {
    w.key("last_from");
    w.string(*v.last_from);
  }
  w.end_object();
}

void serialize(json::Writer& w, const Member& v) {
  w.begin_object();
  w.key("user_id");
  w.string(v.user_id);
  w.key("name");
  w.string(v.name);
  // Not to be confused with "roles" below: this is one word from the MemberRole enumeration, while
  // "roles" is a list of numeric ids.
  w.key("role");
  serialize(w, v.role);
  w.key("online");
  w.boolean(v.online);
  w.key("joined_at");
  w.signed_integer(v.joined_at);
  if (!v.roles.empty()) {
    w.key("roles");
    w.begin_array();
    for (std::int64_t id : v.roles) w.signed_integer(id);
    w.end_array();
  }
  // Presence alone decides: an avatar that is set but empty is written as an empty string.
  if (v.avatar) {
    w.key("avatar");
    w.string(*v.avatar);
  }
  w.end_object();
}

void serialize(json::Writer& w, const RoleDef& v) {
  w.begin_object();
  w.key("id");
  w.signed_integer(v.id);
  w.key("name");
  w.string(v.name);
  w.key("color");
  w.unsigned_integer(v.color);
  w.key("position");
  w.signed_integer(v.position);
  w.key("perms");
  w.unsigned_integer(v.perms);
  w.key("hoist");
  w.boolean(v.hoist);
  w.end_object();
}

void serialize(json::Writer& w, const Attachment& v) {
  w.begin_object();
  w.key("id");
  w.string(v.id);
  w.key("name");
  w.string(v.name);
  w.key("mime");
  w.string(v.mime);
  w.key("size");
  w.unsigned_integer(v.size);
  w.key("width");
  w.unsigned_integer(v.width);
  w.key("height");
  w.unsigned_integer(v.height);
  w.end_object();
}

void serialize(json::Writer& w, const Reaction& v) {
  w.begin_object();
  w.key("emoji");
  w.string(v.emoji);
  w.key("users");
  write_strings(w, v.users);
  w.end_object();
}

void serialize(json::Writer& w, const Message& v) {
  w.begin_object();
  w.key("id");
  w.signed_integer(v.id);
  w.key("channel_id");
  w.signed_integer(v.channel_id);
  w.key("author");
  w.string(v.author);
  w.key("content");
  w.string(v.content);
  w.key("created_at");
  w.signed_integer(v.created_at);
  // The optional keys keep their place between the fixed ones and the closing brace, so a plain
  // message ends after "created_at".
  if (v.edited_at) {
    w.key("edited_at");
    w.signed_integer(*v.edited_at);
  }
  if (v.reply_to) {
    w.key("reply_to");
    w.signed_integer(*v.reply_to);
  }
  if (!v.reactions.empty()) {
    w.key("reactions");
    // Each reaction becomes an object with its own "users" array, so the nesting here is array,
    // object, array.
    serialize_list(w, v.reactions);
  }
  if (!v.attachments.empty()) {
    w.key("attachments");
    serialize_list(w, v.attachments);
  }
  w.end_object();
}

// The field table decides keys and order here; a change to it also changes what the client's side
// reads or writes.
void serialize(json::Writer& w, const TrackInfo& v) { json::write_record(w, v); }

void serialize(json::Writer& w, const VoiceParticipant& v) {
  w.begin_object();
  w.key("session");
  w.unsigned_integer(v.session);
  w.key("user_id");
  w.string(v.user_id);
  w.key("channel_id");
  w.signed_integer(v.channel_id);
  w.key("self_mute");
  w.boolean(v.self_mute);
  w.key("self_deaf");
  w.boolean(v.self_deaf);
  w.key("tracks");
  // Each track goes through the TrackInfo overload and so through its field table, unlike the
  // hand-written keys around it.
  serialize_list(w, v.tracks);
  w.key("e2ee_pub");
  w.string(v.e2ee_pub);
  w.key("e2ee_sig");
  w.string(v.e2ee_sig);
  w.end_object();
}

void serialize(json::Writer& w, const SelfVoiceState& v) {
  w.begin_object();
  w.key("self_mute");
  w.boolean(v.self_mute);
  w.key("self_deaf");
  w.boolean(v.self_deaf);
  w.end_object();
}

void serialize(json::Writer& w, const BugReport& v) { json::write_record(w, v); }

void serialize(json::Writer& w, const BugEntry& v) {
  w.begin_object();
  w.key("id");
  w.signed_integer(v.id);
  w.key("created_at");
  w.signed_integer(v.created_at);
  w.key("status");
  serialize(w, v.status);
  w.key("report");
  // Nests the whole report as an object of its own, so its keys cannot collide with the "id",
  // "created_at" and "status" of the entry.
  serialize(w, v.report);
  w.end_object();
}

void serialize(json::Writer& w, const Relation& v) {
  w.begin_object();
  w.key("user_id");
  w.string(v.user_id);
  w.key("kind");
  // A Relation holds a kind outright, so null cannot occur here; only the relation_updated event
  // writes null for a kind.
  serialize(w, v.kind);
  w.end_object();
}

void serialize(json::Writer& w, const Dm& v) {
  w.begin_object();
  w.key("id");
  w.signed_integer(v.id);
  w.key("with");
  w.string(v.with);
  // Unlike Channel, an empty conversation says so with null.
  w.key("last_message");
  // Since the key is always written, each branch must supply one value; a stored 0 is written as
  // 0, not as null.
  if (v.last_message) w.signed_integer(*v.last_message);
  else w.null();
  if (v.last_from) {
    w.key("last_from");
    w.string(*v.last_from);
  }
  w.end_object();
}

void serialize(json::Writer& w, const CustomEmoji& v) {
  w.begin_object();
  w.key("id");
  w.string(v.id);
  w.key("name");
  w.string(v.name);
  w.key("animated");
  w.boolean(v.animated);
  w.key("by");
  w.string(v.by);
  w.end_object();
}

void serialize(json::Writer& w, const ServerInfo& v) {
  w.begin_object();
  w.key("name");
  w.string(v.name);
  w.key("description");
  w.string(v.description);
  w.key("fingerprint");
  w.string(v.fingerprint);
  if (v.icon) {
    w.key("icon");
    w.string(*v.icon);
  }
  if (!v.emojis.empty()) {
    w.key("emojis");
    serialize_list(w, v.emojis);
  }
  // The key is present only when the flag is set, so the value is the constant true and absence
  // stands for false.
  if (v.bug_reports) {
    w.key("bug_reports");
    w.boolean(true);
  }
  // A count of 0 is left out, so a reader has to take a missing key as zero; a count of 3 is
  // written as 3.
  if (v.new_bug_reports != 0) {
    w.key("new_bug_reports");
    w.unsigned_integer(v.new_bug_reports);
  }
  if (!v.giphy_key.empty()) {
    w.key("giphy_key");
    w.string(v.giphy_key);
  }
  w.end_object();
}

}  // namespace tovra
