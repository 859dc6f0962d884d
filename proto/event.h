/*
 * Plain value types for server events, gathered in one std::variant whose order carries meaning.
 * The first reading pass turns the "type" text into an index, and read_event builds the
 * alternative of Event at that same index, so this list and kEventTags have to change together.
 * Unknown stands last, at index 27, behind the 27 tagged alternatives. A struct with fields also
 * needs a table in event_records.h, while an empty one is read as a unit variant.
 */
#pragma once
// Event: everything a server sends on the control stream, one struct per
// variant in the protocol's declaration order. Written by the server,
// decoded by the client.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "proto/records.h"

namespace tovra {
namespace ev {

struct Hello {
  std::uint32_t proto = 0;
  std::string server_name;
  Bytes nonce;  // the connection's 32-byte login challenge
  bool operator==(const Hello&) const = default;
};
struct Ready {
  Member me;
  ServerInfo server;
  std::vector<Channel> channels;
  std::vector<Member> members;
  std::vector<VoiceParticipant> voice;
  std::vector<RoleDef> roles;
  std::vector<std::string> features;
  std::vector<Dm> dms;
  std::vector<Relation> relations;
  bool operator==(const Ready&) const = default;
};
// Has no fields on purpose of the reader: an empty struct without a table takes the unit path in
// read_at, and adding a field here without a table stops the build.
struct Ok {
  bool operator==(const Ok&) const = default;
};
struct Bugs {
  std::vector<BugEntry> reports;
  bool operator==(const Bugs&) const = default;
};
struct Error {
  // The initialiser serves only events built in code. The field table requires "code", so a
  // decoded event has the value that was sent.
  ErrorCode code = ErrorCode::Internal;
  std::string message;
  bool operator==(const Error&) const = default;
};
struct History {
  std::int64_t channel_id = 0;
  std::vector<Message> messages;
  bool complete = false;
  bool operator==(const History&) const = default;
};
struct InviteCreated {
  std::string code;
  std::string link;
  bool operator==(const InviteCreated&) const = default;
};
struct VoiceReady {
  std::uint32_t session = 0;
  std::vector<VoiceParticipant> participants;
  std::optional<SelfVoiceState> before;
  bool operator==(const VoiceReady&) const = default;
};
struct MessageCreated {
  Message message;
  // None and the empty text compare as different, yet both are written as "". An event built
  // without a nonce is therefore not equal to itself after a write and a read.
  std::optional<std::string> nonce;  // always written by the server
  bool operator==(const MessageCreated&) const = default;
};
struct MessageUpdated {
  Message message;
  bool operator==(const MessageUpdated&) const = default;
};
struct MessageDeleted {
  std::int64_t channel_id = 0;
  std::int64_t message_id = 0;
  bool operator==(const MessageDeleted&) const = default;
};
struct Typing {
  std::int64_t channel_id = 0;
  std::string user_id;
  bool operator==(const Typing&) const = default;
};
struct ChannelUpserted {
  Channel channel;
  bool operator==(const ChannelUpserted&) const = default;
};
struct ChannelDeleted {
  std::int64_t channel_id = 0;
  bool operator==(const ChannelDeleted&) const = default;
};
struct MemberUpserted {
  Member member;
  bool operator==(const MemberUpserted&) const = default;
};
struct MemberRemoved {
  std::string user_id;
  bool operator==(const MemberRemoved&) const = default;
};
struct ServerUpdated {
  ServerInfo server;
  bool operator==(const ServerUpdated&) const = default;
};
struct RelationUpdated {
  std::string user_id;
  RelationState kind;  // null when no relation is left
  bool operator==(const RelationUpdated&) const = default;
};
struct VoiceUpserted {
  VoiceParticipant participant;
  bool operator==(const VoiceUpserted&) const = default;
};
struct VoiceRemoved {
  std::uint32_t session = 0;
  std::string user_id;
  std::int64_t channel_id = 0;
  bool operator==(const VoiceRemoved&) const = default;
};
struct KeyframeRequested {
  // A bare number, not a TrackKind, so the enum names play no part in reading it.
  std::uint8_t track = 0;
  bool operator==(const KeyframeRequested&) const = default;
};
struct E2eeKey {
  std::uint32_t from = 0;
  std::uint16_t epoch = 0;
  // The type fixes no length for either byte field. In unwrap_key, a nonce that is not 12 bytes
  // gives none.
  Bytes nonce;
  Bytes ct;
  bool operator==(const E2eeKey&) const = default;
};
struct Kicked {
  std::string reason;
  bool operator==(const Kicked&) const = default;
};
struct Pong {
  std::uint64_t t = 0;
  bool operator==(const Pong&) const = default;
};
struct RoleUpserted {
  RoleDef role;
  bool operator==(const RoleUpserted&) const = default;
};
struct RoleDeleted {
  std::int64_t role_id = 0;
  bool operator==(const RoleDeleted&) const = default;
};
struct DmOpened {
  Dm dm;
  bool operator==(const DmOpened&) const = default;
};
// Any event type this version does not know.
struct Unknown {
  // Always true, since the unknown type text is not kept.
  bool operator==(const Unknown&) const = default;
};

}  // namespace ev

using Event = std::variant<
    ev::Hello, ev::Ready, ev::Ok, ev::Bugs, ev::Error, ev::History, ev::InviteCreated, ev::VoiceReady,
    ev::MessageCreated, ev::MessageUpdated, ev::MessageDeleted, ev::Typing, ev::ChannelUpserted,
    ev::ChannelDeleted, ev::MemberUpserted, ev::MemberRemoved, ev::ServerUpdated, ev::RelationUpdated,
    ev::VoiceUpserted, ev::VoiceRemoved, ev::KeyframeRequested, ev::E2eeKey, ev::Kicked, ev::Pong,
    ev::RoleUpserted, ev::RoleDeleted, ev::DmOpened, ev::Unknown>;

// One message from server to client: the id of the request answered (0 for
// an event that answers nothing) and the event.
struct ServerFrame {
  // A frame that was never filled has 0 here and a default Hello in ev, the first alternative, not
  // Unknown.
  std::uint64_t re = 0;
  Event ev;
};

}  // namespace tovra
