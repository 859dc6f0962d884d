#pragma once
// Field tables of the payload records that arrive inside server events
// (records.h), for the record codec (json_codec.h). TrackInfo and BugReport
// are shared with the requests that carry them (request_codec.h).
//
// Each record is read from the event's buffered content with
// json::read_record(const json::Value&, R&) (or json::Codec<R>), in object
// form (keys in any order, unknown keys skipped, a repeated key is "duplicate
// field") or array form (values in declaration order; a short array gives the
// defaulted tail its defaults and fails at the first required field with
// "invalid length {i}, expected struct R with N elements", i being that
// field's place; surplus values fail with "invalid length {n}, expected N
// elements in sequence"). Any other JSON kind: "invalid type: ..., expected
// struct R". Faults carry no place: the frame decoder places them.
//
// Required fields (absent: "missing field", checked in declaration order);
// every other field takes its empty default (0, false, "", [], none). Null
// is accepted only by the optional fields.
//
//   Channel          id, kind, name | topic, position, last_message?, last_from?
//   Member           user_id, name, role, online | joined_at, roles, avatar?
//   RoleDef          id, name, color, position, perms | hoist
//   Attachment       id, name, mime, size | width, height
//   Reaction         emoji, users
//   Message          id, channel_id, author, content, created_at |
//                    edited_at?, reply_to?, reactions, attachments
//   VoiceParticipant session, user_id, channel_id, self_mute, self_deaf,
//                    tracks (defaulted, but never short in the array form:
//                    e2ee_pub and e2ee_sig behind it are required), e2ee_pub,
//                    e2ee_sig
//   SelfVoiceState   | self_mute, self_deaf
//   BugEntry         id, created_at, status, report
//   Relation         user_id, kind
//   Dm               id, with | last_message?, last_from?
//   ServerInfo       name | description, fingerprint, icon?, emojis,
//                    bug_reports, new_bug_reports, giphy_key
//   CustomEmoji      id, name | animated, by
//
// The client never writes these records (the server has its own writers in
// server/codec/); the write side of the tables writes every key and serves
// tests only.
//
// Thread: stateless.
#include <array>
#include <string_view>

#include "proto/enum_names.h"
#include "proto/json_codec.h"
#include "proto/records.h"
#include "proto/request_codec.h"

namespace tovra::json {

template <>
struct RecordInfo<Channel> {
  static constexpr std::string_view name = "Channel";
  static constexpr std::array fields{
      field<&Channel::id>("id"),
      field<&Channel::kind>("kind"),
      field<&Channel::name>("name"),
      field<&Channel::topic>("topic", Default),
      field<&Channel::position>("position", Default),
      field<&Channel::last_message>("last_message", Default),
      field<&Channel::last_from>("last_from", Default),
  };
};

template <>
struct RecordInfo<tovra::Member> {
  static constexpr std::string_view name = "Member";
  static constexpr std::array fields{
      field<&tovra::Member::user_id>("user_id"),
      field<&tovra::Member::name>("name"),
      field<&tovra::Member::role>("role"),
      field<&tovra::Member::online>("online"),
      field<&tovra::Member::joined_at>("joined_at", Default),
      field<&tovra::Member::roles>("roles", Default),
      field<&tovra::Member::avatar>("avatar", Default),
  };
};

template <>
struct RecordInfo<RoleDef> {
  static constexpr std::string_view name = "RoleDef";
  static constexpr std::array fields{
      field<&RoleDef::id>("id"),
      field<&RoleDef::name>("name"),
      field<&RoleDef::color>("color"),
      field<&RoleDef::position>("position"),
      field<&RoleDef::perms>("perms"),
      field<&RoleDef::hoist>("hoist", Default),
  };
};

template <>
struct RecordInfo<Attachment> {
  static constexpr std::string_view name = "Attachment";
  static constexpr std::array fields{
      field<&Attachment::id>("id"),
      field<&Attachment::name>("name"),
      field<&Attachment::mime>("mime"),
      field<&Attachment::size>("size"),
      field<&Attachment::width>("width", Default),
      field<&Attachment::height>("height", Default),
  };
};

template <>
struct RecordInfo<Reaction> {
  static constexpr std::string_view name = "Reaction";
  static constexpr std::array fields{
      field<&Reaction::emoji>("emoji"),
      field<&Reaction::users>("users"),
  };
};

template <>
struct RecordInfo<Message> {
  static constexpr std::string_view name = "Message";
  static constexpr std::array fields{
      field<&Message::id>("id"),
      field<&Message::channel_id>("channel_id"),
      field<&Message::author>("author"),
      field<&Message::content>("content"),
      field<&Message::created_at>("created_at"),
      field<&Message::edited_at>("edited_at", Default),
      field<&Message::reply_to>("reply_to", Default),
      field<&Message::reactions>("reactions", Default),
      field<&Message::attachments>("attachments", Default),
  };
};

template <>
struct RecordInfo<VoiceParticipant> {
  static constexpr std::string_view name = "VoiceParticipant";
  static constexpr std::array fields{
      field<&VoiceParticipant::session>("session"),
      field<&VoiceParticipant::user_id>("user_id"),
      field<&VoiceParticipant::channel_id>("channel_id"),
      field<&VoiceParticipant::self_mute>("self_mute"),
      field<&VoiceParticipant::self_deaf>("self_deaf"),
      field<&VoiceParticipant::tracks>("tracks", Default),
      field<&VoiceParticipant::e2ee_pub>("e2ee_pub"),
      field<&VoiceParticipant::e2ee_sig>("e2ee_sig"),
  };
};

template <>
struct RecordInfo<SelfVoiceState> {
  static constexpr std::string_view name = "SelfVoiceState";
  static constexpr std::array fields{
      field<&SelfVoiceState::self_mute>("self_mute", Default),
      field<&SelfVoiceState::self_deaf>("self_deaf", Default),
  };
};

template <>
struct RecordInfo<BugEntry> {
  static constexpr std::string_view name = "BugEntry";
  static constexpr std::array fields{
      field<&BugEntry::id>("id"),
      field<&BugEntry::created_at>("created_at"),
      field<&BugEntry::status>("status"),
      field<&BugEntry::report>("report"),
  };
};

template <>
struct RecordInfo<Relation> {
  static constexpr std::string_view name = "Relation";
  static constexpr std::array fields{
      field<&Relation::user_id>("user_id"),
      field<&Relation::kind>("kind"),
  };
};

template <>
struct RecordInfo<Dm> {
  static constexpr std::string_view name = "Dm";
  static constexpr std::array fields{
      field<&Dm::id>("id"),
      field<&Dm::with>("with"),
      field<&Dm::last_message>("last_message", Default),
      field<&Dm::last_from>("last_from", Default),
  };
};

template <>
struct RecordInfo<CustomEmoji> {
  static constexpr std::string_view name = "CustomEmoji";
  static constexpr std::array fields{
      field<&CustomEmoji::id>("id"),
      field<&CustomEmoji::name>("name"),
      field<&CustomEmoji::animated>("animated", Default),
      field<&CustomEmoji::by>("by", Default),
  };
};

template <>
struct RecordInfo<ServerInfo> {
  static constexpr std::string_view name = "ServerInfo";
  static constexpr std::array fields{
      field<&ServerInfo::name>("name"),
      field<&ServerInfo::description>("description", Default),
      field<&ServerInfo::fingerprint>("fingerprint", Default),
      field<&ServerInfo::icon>("icon", Default),
      field<&ServerInfo::emojis>("emojis", Default),
      field<&ServerInfo::bug_reports>("bug_reports", Default),
      field<&ServerInfo::new_bug_reports>("new_bug_reports", Default),
      field<&ServerInfo::giphy_key>("giphy_key", Default),
  };
};

}  // namespace tovra::json
