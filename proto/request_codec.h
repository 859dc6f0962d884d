/*
 * Binds each request struct to its JSON keys at compile time, through one RecordInfo
 * specialisation per struct that has fields. A table lists member pointers with their key names,
 * and the one list serves both writing and reading, so the two cannot drift apart. The operation
 * word is kept outside the tables, in kRequestOps, and is found by the variant's index. The order
 * of the specialisations has no effect, but the order of entries inside a table sets the order of
 * the written keys.
 */
#pragma once
// The JSON form of client requests: the field tables of every Request
// variant and of the records that travel inside requests (TrackInfo,
// WrappedKey, BugReport), the "op" words, and the request writer.
//
// A request is one object, "op" first, then the variant's fields in
// declaration order; optional fields without a value are written as null;
// only "attachments" (SendMessage) and "viewers" (TrackInfo) are left out
// when empty. Field-less variants (VoiceLeave, ListBugs, Unknown) are the
// "op" alone; Unknown is written as "unknown".
//
// The tables also drive the server's reading (json::read_variant on the
// content that json::read_tagged buffered). Presence only matters to
// readers: a key marked Default may be absent (optional ones give none, the
// others their member initialiser); the rest are required.
//
// Thread: stateless.
#include <array>
#include <cstddef>
#include <string_view>

#include "proto/enum_names.h"
#include "proto/json_codec.h"
#include "proto/records.h"
#include "proto/request.h"

namespace tovra {

namespace json {

// Used inside Publish. A reader insists on id and kind only, while the writer puts out width,
// height and fps in every case. A track without viewers is thus written with five keys.
template <>
struct RecordInfo<TrackInfo> {
  static constexpr std::string_view name = "TrackInfo";
  // std::array deduces one element type and needs every entry to have it, so field() has to give
  // the same type whatever the member's own type is.
  static constexpr std::array fields{
      field<&TrackInfo::id>("id"),
      field<&TrackInfo::kind>("kind"),
      field<&TrackInfo::width>("width", Default),
      field<&TrackInfo::height>("height", Default),
      field<&TrackInfo::fps>("fps", Default),
      field<&TrackInfo::viewers>("viewers", Default, OmitEmpty),
  };
};

// Used for each entry of the E2eeKeys list. None of the three keys may be absent, so an entry is
// never filled up from initialisers.
template <>
struct RecordInfo<WrappedKey> {
  static constexpr std::string_view name = "WrappedKey";
  static constexpr std::array fields{
      field<&WrappedKey::to>("to"),
      field<&WrappedKey::nonce>("nonce"),
      field<&WrappedKey::ct>("ct"),
  };
};

// Each key may be absent, so even an empty object can be read, leaving the members at their
// initialisers. The writer still puts out all five keys.
template <>
struct RecordInfo<BugReport> {
  static constexpr std::string_view name = "BugReport";
  static constexpr std::array fields{
      field<&BugReport::title>("title", Default),
      field<&BugReport::body>("body", Default),
      field<&BugReport::app_version>("app_version", Default),
      field<&BugReport::os>("os", Default),
      field<&BugReport::log>("log", Default),
  };
};

template <>
struct RecordInfo<req::Login> {
  static constexpr std::string_view name = "Request::Login";
  // Set for the alternatives of Request and left out of the three nested records above, which are
  // never a request by themselves.
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::Login::proto>("proto"),
      field<&req::Login::user_id>("user_id"),
      field<&req::Login::sig>("sig"),
      field<&req::Login::name>("name"),
      field<&req::Login::invite>("invite", Default),
      field<&req::Login::client>("client", Default),
  };
};
// A message with no reply and no attachments is written with op, channel_id, content, a null
// reply_to and nonce, without an attachments key. That key needs Default beside OmitEmpty, or a
// reader would refuse what the writer leaves out.
template <>
struct RecordInfo<req::SendMessage> {
  static constexpr std::string_view name = "Request::SendMessage";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::SendMessage::channel_id>("channel_id"),
      field<&req::SendMessage::content>("content"),
      field<&req::SendMessage::reply_to>("reply_to", Default),
      field<&req::SendMessage::nonce>("nonce", Default),
      field<&req::SendMessage::attachments>("attachments", Default, OmitEmpty),
  };
};
// Content is required, so an edit to empty text has to be sent as "" and cannot be expressed by
// leaving the key out.
template <>
struct RecordInfo<req::EditMessage> {
  static constexpr std::string_view name = "Request::EditMessage";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::EditMessage::message_id>("message_id"),
      field<&req::EditMessage::content>("content"),
  };
};
// Ids are required here and in the tables below. With Default, a missing message_id would read as
// the initialiser 0 and point at message 0.
template <>
struct RecordInfo<req::DeleteMessage> {
  static constexpr std::string_view name = "Request::DeleteMessage";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::DeleteMessage::message_id>("message_id"),
  };
};
// The add key is required because a Default mark would quietly turn a missing key into false.
template <>
struct RecordInfo<req::React> {
  static constexpr std::string_view name = "Request::React";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::React::message_id>("message_id"),
      field<&req::React::emoji>("emoji"),
      field<&req::React::add>("add"),
  };
};
// Only before may be absent. A missing limit is an error instead of a request for 0 messages.
template <>
struct RecordInfo<req::FetchHistory> {
  static constexpr std::string_view name = "Request::FetchHistory";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::FetchHistory::channel_id>("channel_id"),
      field<&req::FetchHistory::before>("before", Default),
      field<&req::FetchHistory::limit>("limit"),
  };
};
template <>
struct RecordInfo<req::Typing> {
  static constexpr std::string_view name = "Request::Typing";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::Typing::channel_id>("channel_id"),
  };
};
// The kind has an initialiser, Text, but no Default mark, so a sender that forgets it gets an
// error and not a text channel.
template <>
struct RecordInfo<req::CreateChannel> {
  static constexpr std::string_view name = "Request::CreateChannel";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::CreateChannel::name>("name"),
      field<&req::CreateChannel::kind>("kind"),
  };
};
// To change only the name of channel 5, the writer sends channel_id 5, the new name and a null
// topic; a sender may also leave topic out.
template <>
struct RecordInfo<req::UpdateChannel> {
  static constexpr std::string_view name = "Request::UpdateChannel";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::UpdateChannel::channel_id>("channel_id"),
      field<&req::UpdateChannel::name>("name", Default),
      field<&req::UpdateChannel::topic>("topic", Default),
  };
};
template <>
struct RecordInfo<req::DeleteChannel> {
  static constexpr std::string_view name = "Request::DeleteChannel";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::DeleteChannel::channel_id>("channel_id"),
  };
};
// Both keys may be absent, so an object holding just the operation word is a complete request with
// neither limit set.
template <>
struct RecordInfo<req::CreateInvite> {
  static constexpr std::string_view name = "Request::CreateInvite";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::CreateInvite::max_uses>("max_uses", Default),
      field<&req::CreateInvite::expires_secs>("expires_secs", Default),
  };
};
// A missing role is refused; with Default it would read as Member and change the user's role by
// accident.
template <>
struct RecordInfo<req::SetRole> {
  static constexpr std::string_view name = "Request::SetRole";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::SetRole::user_id>("user_id"),
      field<&req::SetRole::role>("role"),
  };
};
// Kick and Ban have identical fields, so only the operation word tells them apart. The word must
// be resolved before a table is chosen.
template <>
struct RecordInfo<req::Kick> {
  static constexpr std::string_view name = "Request::Kick";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::Kick::user_id>("user_id"),
  };
};
template <>
struct RecordInfo<req::Ban> {
  static constexpr std::string_view name = "Request::Ban";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::Ban::user_id>("user_id"),
  };
};
template <>
struct RecordInfo<req::UpdateProfile> {
  static constexpr std::string_view name = "Request::UpdateProfile";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::UpdateProfile::name>("name"),
  };
};
// Here name may be absent, while UpdateProfile above requires the same key.
template <>
struct RecordInfo<req::UpdateServer> {
  static constexpr std::string_view name = "Request::UpdateServer";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::UpdateServer::name>("name", Default),
      field<&req::UpdateServer::description>("description", Default),
  };
};
// All five keys are required, the two flags included, so a client joining unmuted must still send
// both as false.
template <>
struct RecordInfo<req::VoiceJoin> {
  static constexpr std::string_view name = "Request::VoiceJoin";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::VoiceJoin::channel_id>("channel_id"),
      field<&req::VoiceJoin::e2ee_pub>("e2ee_pub"),
      field<&req::VoiceJoin::e2ee_sig>("e2ee_sig"),
      field<&req::VoiceJoin::self_mute>("self_mute"),
      field<&req::VoiceJoin::self_deaf>("self_deaf"),
  };
};
// VoiceLeave comes before this one in the variant but has no table, because the writer handles
// structs without fields separately.
template <>
struct RecordInfo<req::VoiceState> {
  static constexpr std::string_view name = "Request::VoiceState";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::VoiceState::self_mute>("self_mute"),
      field<&req::VoiceState::self_deaf>("self_deaf"),
  };
};
// The value under "track" is a nested object in TrackInfo's form. In the next four tables the same
// key holds a plain number.
template <>
struct RecordInfo<req::Publish> {
  static constexpr std::string_view name = "Request::Publish";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::Publish::track>("track"),
  };
};
template <>
struct RecordInfo<req::Unpublish> {
  static constexpr std::string_view name = "Request::Unpublish";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::Unpublish::track>("track"),
  };
};
// Subscribe, Unsubscribe and RequestKeyframe take the same two keys, so a field added to one of
// them is not picked up by the others.
template <>
struct RecordInfo<req::Subscribe> {
  static constexpr std::string_view name = "Request::Subscribe";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::Subscribe::session>("session"),
      field<&req::Subscribe::track>("track"),
  };
};
template <>
struct RecordInfo<req::Unsubscribe> {
  static constexpr std::string_view name = "Request::Unsubscribe";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::Unsubscribe::session>("session"),
      field<&req::Unsubscribe::track>("track"),
  };
};
template <>
struct RecordInfo<req::RequestKeyframe> {
  static constexpr std::string_view name = "Request::RequestKeyframe";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::RequestKeyframe::session>("session"),
      field<&req::RequestKeyframe::track>("track"),
  };
};
// An empty list is written as [] because keys has no OmitEmpty. Adding OmitEmpty without Default
// would make the writer produce requests that readers refuse.
template <>
struct RecordInfo<req::E2eeKeys> {
  static constexpr std::string_view name = "Request::E2eeKeys";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::E2eeKeys::epoch>("epoch"),
      field<&req::E2eeKeys::keys>("keys"),
  };
};
template <>
struct RecordInfo<req::Ping> {
  static constexpr std::string_view name = "Request::Ping";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::Ping::t>("t"),
  };
};
// A missing hoist reads as false, the member's initialiser. Color and perms have initialisers too
// but must be sent.
template <>
struct RecordInfo<req::CreateRole> {
  static constexpr std::string_view name = "Request::CreateRole";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::CreateRole::name>("name"),
      field<&req::CreateRole::color>("color"),
      field<&req::CreateRole::perms>("perms"),
      field<&req::CreateRole::hoist>("hoist", Default),
  };
};
// The same Default mark gives none for the four optionals but 0 for shift. Recolouring role 7 to
// 255 is written as role_id 7, a null name, color 255, null perms, null hoist and shift 0.
template <>
struct RecordInfo<req::UpdateRole> {
  static constexpr std::string_view name = "Request::UpdateRole";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::UpdateRole::role_id>("role_id"),
      field<&req::UpdateRole::name>("name", Default),
      field<&req::UpdateRole::color>("color", Default),
      field<&req::UpdateRole::perms>("perms", Default),
      field<&req::UpdateRole::hoist>("hoist", Default),
      field<&req::UpdateRole::shift>("shift", Default),
  };
};
template <>
struct RecordInfo<req::DeleteRole> {
  static constexpr std::string_view name = "Request::DeleteRole";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::DeleteRole::role_id>("role_id"),
  };
};
// Since roles is required, an empty list must be sent as []; a missing key is an error and not a
// request for no roles.
template <>
struct RecordInfo<req::SetMemberRoles> {
  static constexpr std::string_view name = "Request::SetMemberRoles";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::SetMemberRoles::user_id>("user_id"),
      field<&req::SetMemberRoles::roles>("roles"),
  };
};
// Leaving file_id out reads as none, the same value the writer expresses as null.
template <>
struct RecordInfo<req::SetAvatar> {
  static constexpr std::string_view name = "Request::SetAvatar";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::SetAvatar::file_id>("file_id", Default),
  };
};
// A missing animated key reads as false; the name and the file id have no fallback.
template <>
struct RecordInfo<req::AddEmoji> {
  static constexpr std::string_view name = "Request::AddEmoji";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::AddEmoji::name>("name"),
      field<&req::AddEmoji::file_id>("file_id"),
      field<&req::AddEmoji::animated>("animated", Default),
  };
};
// This id is text, while the id in SetBugStatus is a 64-bit integer under the same key name.
template <>
struct RecordInfo<req::RemoveEmoji> {
  static constexpr std::string_view name = "Request::RemoveEmoji";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::RemoveEmoji::id>("id"),
  };
};
template <>
struct RecordInfo<req::RenameEmoji> {
  static constexpr std::string_view name = "Request::RenameEmoji";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::RenameEmoji::id>("id"),
      field<&req::RenameEmoji::name>("name"),
  };
};
// This table and the next four share the single key user_id. Each struct still needs its own
// specialisation, because the tables are looked up by type.
template <>
struct RecordInfo<req::FriendRequest> {
  static constexpr std::string_view name = "Request::FriendRequest";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::FriendRequest::user_id>("user_id"),
  };
};
template <>
struct RecordInfo<req::FriendAccept> {
  static constexpr std::string_view name = "Request::FriendAccept";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::FriendAccept::user_id>("user_id"),
  };
};
template <>
struct RecordInfo<req::FriendRemove> {
  static constexpr std::string_view name = "Request::FriendRemove";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::FriendRemove::user_id>("user_id"),
  };
};
template <>
struct RecordInfo<req::Block> {
  static constexpr std::string_view name = "Request::Block";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::Block::user_id>("user_id"),
  };
};
template <>
struct RecordInfo<req::Unblock> {
  static constexpr std::string_view name = "Request::Unblock";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::Unblock::user_id>("user_id"),
  };
};
// Same form as SetAvatar: no file id is a valid request, whether the key is absent or the writer
// sent null.
template <>
struct RecordInfo<req::SetServerIcon> {
  static constexpr std::string_view name = "Request::SetServerIcon";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::SetServerIcon::file_id>("file_id", Default),
  };
};
// The key must be present, so an empty value has to be sent as "" on purpose.
template <>
struct RecordInfo<req::SetGiphyKey> {
  static constexpr std::string_view name = "Request::SetGiphyKey";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::SetGiphyKey::key>("key"),
  };
};
// The report object itself is required although none of its own keys are; the smallest readable
// form holds the operation word and an empty report object.
template <>
struct RecordInfo<req::ReportBug> {
  static constexpr std::string_view name = "Request::ReportBug";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::ReportBug::report>("report"),
  };
};
// The status is required, since a fallback to the initialiser would put a bug back to New whenever
// the key was missing.
template <>
struct RecordInfo<req::SetBugStatus> {
  static constexpr std::string_view name = "Request::SetBugStatus";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::SetBugStatus::id>("id"),
      field<&req::SetBugStatus::status>("status"),
  };
};
// Required, so a request without the key is refused and not taken as false.
template <>
struct RecordInfo<req::SetBugReports> {
  static constexpr std::string_view name = "Request::SetBugReports";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::SetBugReports::on>("on"),
  };
};
// OpenDm is the last operation with a word, at index 45, just before Unknown. A new operation
// needs its struct, its place in the variant, a table if it has fields, and a word at the same
// position in kRequestOps. Added after OpenDm without a word, it would get index 46 and be written
// as "unknown".
template <>
struct RecordInfo<req::OpenDm> {
  static constexpr std::string_view name = "Request::OpenDm";
  static constexpr bool variant = true;
  static constexpr std::array fields{
      field<&req::OpenDm::user_id>("user_id"),
  };
};

}  // namespace json

// The 46 "op" words in variant order (Unknown has no word of its own).
inline constexpr std::array<std::string_view, 46> kRequestOps{
    "login",
    "send_message",
    "edit_message",
    "delete_message",
    "react",
    "fetch_history",
    "typing",
    "create_channel",
    "update_channel",
    "delete_channel",
    "create_invite",
    "set_role",
    "kick",
    "ban",
    "update_profile",
    "update_server",
    "voice_join",
    "voice_leave",
    "voice_state",
    "publish",
    "unpublish",
    "subscribe",
    "unsubscribe",
    "request_keyframe",
    "e2ee_keys",
    "ping",
    "create_role",
    "update_role",
    "delete_role",
    "set_member_roles",
    "set_avatar",
    "add_emoji",
    "remove_emoji",
    "rename_emoji",
    "friend_request",
    "friend_accept",
    "friend_remove",
    "block",
    "unblock",
    "set_server_icon",
    "set_giphy_key",
    "report_bug",
    "list_bugs",
    "set_bug_status",
    "set_bug_reports",
    "open_dm"
};

// Variant index of an "op" text: exact match, 46 (Unknown) for any other
// text, "unknown" included.
std::size_t request_op_index(std::string_view op);

// The "op" word written for a request ("unknown" for Unknown).
std::string_view request_op(const Request& r);

// Writes the request as one object, "op" first. Cannot fail.
void write_request(json::Writer& w, const Request& r);

}  // namespace tovra
