/*
 * Ties each Event struct that has fields to its wire form by pairing member pointers with key
 * texts. read_event picks the struct from the tag index, and json::read_variant then fills it from
 * the buffered content using the table found for that type. The order of entries matters as well
 * as their keys, because the array form has no keys to match. Ok and Unknown are empty and have no
 * table. Only the nonce of MessageCreated goes through hand-written functions; the other entries
 * name a member directly.
 */
#pragma once
// Field tables of the Event variants (see event_reader.h), in the order of
// the Event variant. Each table's name gives the array-form length text
// "struct variant Event::X with N elements".
//
// Required fields fail when absent; the defaulted ones are "roles",
// "features", "dms" and "relations" of Ready (empty lists), "before" of
// VoiceReady (none; null also none), "nonce" of MessageCreated (the empty
// text; null refused) and "kind" of RelationUpdated (none; null also none).
// Null is refused everywhere else.
#include <array>
#include <string>
#include <string_view>

#include "proto/enum_names.h"
#include "proto/event.h"
#include "proto/json_codec.h"
#include "proto/payload_records.h"

namespace tovra::json {

template <>
struct RecordInfo<ev::Hello> {
  static constexpr std::string_view name = "Event::Hello";
  // Marks the table as one alternative of a tagged enum. Plain records such as FileReply leave
  // this member out.
  static constexpr bool variant = true;
  // The array's size is deduced from the entries, and it is the N of the length text: three
  // entries here give "struct variant Event::Hello with 3 elements". Deduction also needs every
  // entry to have one common type, whatever the type of the member it names.
  static constexpr std::array fields{
      field<&ev::Hello::proto>("proto"),
      field<&ev::Hello::server_name>("server_name"),
      field<&ev::Hello::nonce>("nonce"),
  };
};

template <>
struct RecordInfo<ev::Ready> {
  static constexpr std::string_view name = "Event::Ready";
  static constexpr bool variant = true;
  // Default and OmitEmpty work as a pair on the last four lists: an empty list is left out when
  // written, and the missing key is read back as an empty list. The five entries above them have
  // neither flag, so "channels", "members" and "voice" must be present even when empty.
  static constexpr std::array fields{
      field<&ev::Ready::me>("me"),
      field<&ev::Ready::server>("server"),
      field<&ev::Ready::channels>("channels"),
      field<&ev::Ready::members>("members"),
      field<&ev::Ready::voice>("voice"),
      field<&ev::Ready::roles>("roles", Default, OmitEmpty),
      field<&ev::Ready::features>("features", Default, OmitEmpty),
      field<&ev::Ready::dms>("dms", Default, OmitEmpty),
      field<&ev::Ready::relations>("relations", Default, OmitEmpty),
  };
};

template <>
struct RecordInfo<ev::Bugs> {
  static constexpr std::string_view name = "Event::Bugs";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::Bugs::reports>("reports"),
  };
};

template <>
struct RecordInfo<ev::Error> {
  static constexpr std::string_view name = "Event::Error";
  static constexpr bool variant = true;
  // The code is read by its name in EnumInfo<ErrorCode>: "rate_limited" gives RateLimited, index
  // 6. The catch-all covers event types only, so a code outside the nine names is a fault and the
  // whole event is dropped for ev::Unknown.
  static constexpr std::array fields{
      field<&ev::Error::code>("code"),
      field<&ev::Error::message>("message"),
  };
};

template <>
struct RecordInfo<ev::History> {
  static constexpr std::string_view name = "Event::History";
  static constexpr bool variant = true;
  // An initialiser in the struct does not make a field optional. Without the Default flag, a
  // missing "complete" is a fault and is not taken as false.
  static constexpr std::array fields{
      field<&ev::History::channel_id>("channel_id"),
      field<&ev::History::messages>("messages"),
      field<&ev::History::complete>("complete"),
  };
};

template <>
struct RecordInfo<ev::InviteCreated> {
  static constexpr std::string_view name = "Event::InviteCreated";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::InviteCreated::code>("code"),
      field<&ev::InviteCreated::link>("link"),
  };
};

template <>
struct RecordInfo<ev::VoiceReady> {
  static constexpr std::string_view name = "Event::VoiceReady";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::VoiceReady::session>("session"),
      field<&ev::VoiceReady::participants>("participants"),
      field<&ev::VoiceReady::before>("before", Default),
  };
};

namespace detail {
// "nonce" is plain text on the wire (null refused); the event keeps it in an
// optional that the reader sets to the empty text before reading, so an
// absent nonce reads as "".
inline Status read_created_nonce(const Value& v, ev::MessageCreated& e) {
  // emplace() drops any earlier value and gives an empty string for the codec to fill in place. If
  // the codec fails, read_at replaces the whole event, so a half-read nonce does not survive.
  std::string& s = e.nonce.emplace();
  return Codec<std::string>::read(v, s);
}
// Writes none as the empty text, not as null, because the reader above refuses null.
inline void write_created_nonce(Writer& w, const ev::MessageCreated& e) {
  // Both branches are made string views so that they share one type; the view borrows the event's
  // own string without copying it.
  w.string(e.nonce ? std::string_view(*e.nonce) : std::string_view());
}
}  // namespace detail

template <>
struct RecordInfo<ev::MessageCreated> {
  static constexpr std::string_view name = "Event::MessageCreated";
  static constexpr bool variant = true;
  // When "nonce" is absent, its empty text comes from initial() in event_reader.cpp, so that
  // function and the Default flag depend on each other. The custom reader takes a json::Value,
  // which suits the second pass, where the members are already buffered.
  static constexpr std::array fields{
      field<&ev::MessageCreated::message>("message"),
      custom_field<ev::MessageCreated>("nonce", Default, &detail::read_created_nonce, nullptr,
                                       &detail::write_created_nonce),
  };
};

template <>
struct RecordInfo<ev::MessageUpdated> {
  static constexpr std::string_view name = "Event::MessageUpdated";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::MessageUpdated::message>("message"),
  };
};

template <>
struct RecordInfo<ev::MessageDeleted> {
  static constexpr std::string_view name = "Event::MessageDeleted";
  static constexpr bool variant = true;
  // Both ids are 64-bit integers, so swapping these entries would still compile but would exchange
  // the two ids in the array form.
  static constexpr std::array fields{
      field<&ev::MessageDeleted::channel_id>("channel_id"),
      field<&ev::MessageDeleted::message_id>("message_id"),
  };
};

template <>
struct RecordInfo<ev::Typing> {
  static constexpr std::string_view name = "Event::Typing";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::Typing::channel_id>("channel_id"),
      field<&ev::Typing::user_id>("user_id"),
  };
};

template <>
struct RecordInfo<ev::ChannelUpserted> {
  static constexpr std::string_view name = "Event::ChannelUpserted";
  static constexpr bool variant = true;
  // The channel sits whole under its own key and is not spread into the event, so its keys cannot
  // clash with the "type" tag.
  static constexpr std::array fields{
      field<&ev::ChannelUpserted::channel>("channel"),
  };
};

template <>
struct RecordInfo<ev::ChannelDeleted> {
  static constexpr std::string_view name = "Event::ChannelDeleted";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::ChannelDeleted::channel_id>("channel_id"),
  };
};

template <>
struct RecordInfo<ev::MemberUpserted> {
  static constexpr std::string_view name = "Event::MemberUpserted";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::MemberUpserted::member>("member"),
  };
};

template <>
struct RecordInfo<ev::MemberRemoved> {
  static constexpr std::string_view name = "Event::MemberRemoved";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::MemberRemoved::user_id>("user_id"),
  };
};

template <>
struct RecordInfo<ev::ServerUpdated> {
  static constexpr std::string_view name = "Event::ServerUpdated";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::ServerUpdated::server>("server"),
  };
};

template <>
struct RecordInfo<ev::RelationUpdated> {
  static constexpr std::string_view name = "Event::RelationUpdated";
  static constexpr bool variant = true;
  // A missing "kind" reads the same as null, so a sender that leaves it out reports that the
  // relation is gone.
  static constexpr std::array fields{
      field<&ev::RelationUpdated::user_id>("user_id"),
      field<&ev::RelationUpdated::kind>("kind", Default),
  };
};

template <>
struct RecordInfo<ev::VoiceUpserted> {
  static constexpr std::string_view name = "Event::VoiceUpserted";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::VoiceUpserted::participant>("participant"),
  };
};

template <>
struct RecordInfo<ev::VoiceRemoved> {
  static constexpr std::string_view name = "Event::VoiceRemoved";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::VoiceRemoved::session>("session"),
      field<&ev::VoiceRemoved::user_id>("user_id"),
      field<&ev::VoiceRemoved::channel_id>("channel_id"),
  };
};

template <>
struct RecordInfo<ev::KeyframeRequested> {
  static constexpr std::string_view name = "Event::KeyframeRequested";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::KeyframeRequested::track>("track"),
  };
};

template <>
struct RecordInfo<ev::E2eeKey> {
  static constexpr std::string_view name = "Event::E2eeKey";
  static constexpr bool variant = true;
  // This "nonce" is a Bytes member read by the codec of its type, and it is required, unlike the
  // optional text under the same key in MessageCreated.
  static constexpr std::array fields{
      field<&ev::E2eeKey::from>("from"),
      field<&ev::E2eeKey::epoch>("epoch"),
      field<&ev::E2eeKey::nonce>("nonce"),
      field<&ev::E2eeKey::ct>("ct"),
  };
};

template <>
struct RecordInfo<ev::Kicked> {
  static constexpr std::string_view name = "Event::Kicked";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::Kicked::reason>("reason"),
  };
};

template <>
struct RecordInfo<ev::Pong> {
  static constexpr std::string_view name = "Event::Pong";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::Pong::t>("t"),
  };
};

template <>
struct RecordInfo<ev::RoleUpserted> {
  static constexpr std::string_view name = "Event::RoleUpserted";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::RoleUpserted::role>("role"),
  };
};

template <>
struct RecordInfo<ev::RoleDeleted> {
  static constexpr std::string_view name = "Event::RoleDeleted";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::RoleDeleted::role_id>("role_id"),
  };
};

// The last tagged variant: "dm_opened" is entry 26 of kEventTags and DmOpened is alternative 26 of
// Event. An event added after it would take index 27 in both lists and move Unknown to 28.
template <>
struct RecordInfo<ev::DmOpened> {
  static constexpr std::string_view name = "Event::DmOpened";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&ev::DmOpened::dm>("dm"),
  };
};

}  // namespace tovra::json
