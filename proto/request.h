/*
 * Defines the client's requests as plain value structs gathered in one std::variant, which
 * ClientFrame pairs with a request number. The alternative held says which operation is meant, so
 * no struct stores its own kind. The member initialisers also serve decoding, since a key that may
 * be absent leaves its member at that value. Equality is memberwise throughout the structs, so two
 * Requests compare equal when they hold the same alternative with equal fields. Moving an
 * alternative changes the number of the operations around it.
 */
#pragma once
// Request: everything a client can ask of a community server, one struct per
// operation, in the protocol's declaration order (the variant index is the
// operation's number). Written by the client, decoded by the server.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "proto/records.h"

namespace tovra {
namespace req {

// The invite and client may be missing from a received login; the other four fields must be there.
struct Login {
  std::uint32_t proto = 0;
  std::string user_id;
  Bytes sig;  // 64-byte Ed25519 signature over the login proof
  std::string name;
  std::optional<std::string> invite;
  std::string client;
  bool operator==(const Login&) const = default;
};
struct SendMessage {
  std::int64_t channel_id = 0;
  std::string content;
  // None is written as null, so no message id has to be set aside to mean "not a reply".
  std::optional<std::int64_t> reply_to;
  std::string nonce;
  std::vector<std::string> attachments;  // file ids
  bool operator==(const SendMessage&) const = default;
};
struct EditMessage {
  std::int64_t message_id = 0;
  std::string content;
  bool operator==(const EditMessage&) const = default;
};
struct DeleteMessage {
  std::int64_t message_id = 0;
  bool operator==(const DeleteMessage&) const = default;
};
struct React {
  std::int64_t message_id = 0;
  std::string emoji;
  // Must be sent even when false; the initialiser does not stand in for a missing key.
  bool add = false;
  bool operator==(const React&) const = default;
};
struct FetchHistory {
  std::int64_t channel_id = 0;
  // May be left out by the sender, unlike limit, whose initial 0 is no fallback for a missing key.
  std::optional<std::int64_t> before;
  std::uint32_t limit = 0;
  bool operator==(const FetchHistory&) const = default;
};
struct Typing {
  std::int64_t channel_id = 0;
  bool operator==(const Typing&) const = default;
};
struct CreateChannel {
  std::string name;
  ChannelKind kind = ChannelKind::Text;
  bool operator==(const CreateChannel&) const = default;
};
// An optional separates a field that was not given from one given as empty text: none is written
// as null, an empty topic as "".
struct UpdateChannel {
  std::int64_t channel_id = 0;
  std::optional<std::string> name;
  std::optional<std::string> topic;
  bool operator==(const UpdateChannel&) const = default;
};
struct DeleteChannel {
  std::int64_t channel_id = 0;
  bool operator==(const DeleteChannel&) const = default;
};
// None and zero stay apart here: a missing limit is written as null, a limit of zero as 0.
struct CreateInvite {
  std::optional<std::uint32_t> max_uses;
  std::optional<std::uint64_t> expires_secs;
  bool operator==(const CreateInvite&) const = default;
};
struct SetRole {
  std::string user_id;
  MemberRole role = MemberRole::Member;
  bool operator==(const SetRole&) const = default;
};
struct Kick {
  std::string user_id;
  bool operator==(const Kick&) const = default;
};
struct Ban {
  std::string user_id;
  bool operator==(const Ban&) const = default;
};
struct UpdateProfile {
  std::string name;
  bool operator==(const UpdateProfile&) const = default;
};
struct UpdateServer {
  std::optional<std::string> name;
  std::optional<std::string> description;
  bool operator==(const UpdateServer&) const = default;
};
struct VoiceJoin {
  std::int64_t channel_id = 0;
  std::string e2ee_pub;  // text, copied unchanged
  std::string e2ee_sig;
  bool self_mute = false;
  bool self_deaf = false;
  bool operator==(const VoiceJoin&) const = default;
};
// Has no fields, so it needs no field table and its JSON form is the operation word alone.
struct VoiceLeave {
  bool operator==(const VoiceLeave&) const = default;
};
// Carries both flags each time, not just the one that changed, so a sender must fill in the
// current value of each.
struct VoiceState {
  bool self_mute = false;
  bool self_deaf = false;
  bool operator==(const VoiceState&) const = default;
};
struct Publish {
  TrackInfo track;
  bool operator==(const Publish&) const = default;
};
// Holds just the 8-bit track number, 0 to 255, where Publish carries a whole TrackInfo under the
// same member name.
struct Unpublish {
  std::uint8_t track = 0;
  bool operator==(const Unpublish&) const = default;
};
// The session and track together name the target; Unsubscribe and RequestKeyframe use the same
// pair with the same widths.
struct Subscribe {
  std::uint32_t session = 0;
  std::uint8_t track = 0;
  bool operator==(const Subscribe&) const = default;
};
struct Unsubscribe {
  std::uint32_t session = 0;
  std::uint8_t track = 0;
  bool operator==(const Unsubscribe&) const = default;
};
struct RequestKeyframe {
  std::uint32_t session = 0;
  std::uint8_t track = 0;
  bool operator==(const RequestKeyframe&) const = default;
};
struct E2eeKeys {
  // Sixteen bits wide, so counting on from 65535 in this type gives 0.
  std::uint16_t epoch = 0;
  std::vector<WrappedKey> keys;
  bool operator==(const E2eeKeys&) const = default;
};
struct Ping {
  std::uint64_t t = 0;
  bool operator==(const Ping&) const = default;
};
struct CreateRole {
  std::string name;
  std::uint32_t color = 0;
  std::uint64_t perms = 0;
  bool hoist = false;
  bool operator==(const CreateRole&) const = default;
};
// A partial change: each optional left at none is written as null. The hoist flag therefore has
// three states (none, false, true), which a plain bool could not hold.
struct UpdateRole {
  std::int64_t role_id = 0;
  std::optional<std::string> name;
  std::optional<std::uint32_t> color;
  std::optional<std::uint64_t> perms;
  std::optional<bool> hoist;
  // Not optional, unlike the four fields above: 0 is both the initial value and what a missing key
  // reads as. It is signed, so it can go either way.
  std::int32_t shift = 0;
  bool operator==(const UpdateRole&) const = default;
};
struct DeleteRole {
  std::int64_t role_id = 0;
  bool operator==(const DeleteRole&) const = default;
};
// Carries a list of role ids, not a single one; an empty list is still written, as [].
struct SetMemberRoles {
  std::string user_id;
  std::vector<std::int64_t> roles;
  bool operator==(const SetMemberRoles&) const = default;
};
// With no file id the request is still valid and is written with a null file_id.
struct SetAvatar {
  std::optional<std::string> file_id;
  bool operator==(const SetAvatar&) const = default;
};
struct AddEmoji {
  std::string name;
  std::string file_id;
  bool animated = false;
  bool operator==(const AddEmoji&) const = default;
};
struct RemoveEmoji {
  std::string id;
  bool operator==(const RemoveEmoji&) const = default;
};
struct RenameEmoji {
  std::string id;
  std::string name;
  bool operator==(const RenameEmoji&) const = default;
};
struct FriendRequest {
  std::string user_id;
  bool operator==(const FriendRequest&) const = default;
};
struct FriendAccept {
  std::string user_id;
  bool operator==(const FriendAccept&) const = default;
};
struct FriendRemove {
  std::string user_id;
  bool operator==(const FriendRemove&) const = default;
};
struct Block {
  std::string user_id;
  bool operator==(const Block&) const = default;
};
struct Unblock {
  std::string user_id;
  bool operator==(const Unblock&) const = default;
};
struct SetServerIcon {
  std::optional<std::string> file_id;
  bool operator==(const SetServerIcon&) const = default;
};
struct SetGiphyKey {
  std::string key;
  bool operator==(const SetGiphyKey&) const = default;
};
// The report is a nested record with its own field table, so a new report field belongs in
// BugReport, not here.
struct ReportBug {
  BugReport report;
  bool operator==(const ReportBug&) const = default;
};
struct ListBugs {
  bool operator==(const ListBugs&) const = default;
};
struct SetBugStatus {
  std::int64_t id = 0;
  // New is only the initial value for a struct built in code; a received request must name its
  // status.
  BugStatus status = BugStatus::New;
  bool operator==(const SetBugStatus&) const = default;
};
struct SetBugReports {
  bool on = false;
  bool operator==(const SetBugReports&) const = default;
};
struct OpenDm {
  std::string user_id;
  bool operator==(const OpenDm&) const = default;
};
// Any operation this version does not know.
struct Unknown {
  // The unrecognised operation's text is not kept, so any two Unknown values are equal.
  bool operator==(const Unknown&) const = default;
};

}  // namespace req

using Request = std::variant<
    req::Login, req::SendMessage, req::EditMessage, req::DeleteMessage, req::React, req::FetchHistory,
    req::Typing, req::CreateChannel, req::UpdateChannel, req::DeleteChannel, req::CreateInvite, req::SetRole,
    req::Kick, req::Ban, req::UpdateProfile, req::UpdateServer, req::VoiceJoin, req::VoiceLeave,
    req::VoiceState, req::Publish, req::Unpublish, req::Subscribe, req::Unsubscribe, req::RequestKeyframe,
    req::E2eeKeys, req::Ping, req::CreateRole, req::UpdateRole, req::DeleteRole, req::SetMemberRoles,
    req::SetAvatar, req::AddEmoji, req::RemoveEmoji, req::RenameEmoji, req::FriendRequest, req::FriendAccept,
    req::FriendRemove, req::Block, req::Unblock, req::SetServerIcon, req::SetGiphyKey, req::ReportBug,
    req::ListBugs, req::SetBugStatus, req::SetBugReports, req::OpenDm, req::Unknown>;

// One message from client to server: the request number (0 when no reply is
// awaited) and the request.
struct ClientFrame {
  // Starts at 0, so a caller that wants a reply has to set a non-zero number.
  std::uint64_t id = 0;
  // A default-built frame holds an empty Login, the variant's first alternative, so this must be
  // assigned before the frame is sent.
  Request req;
};

}  // namespace tovra
