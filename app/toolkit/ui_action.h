/*
 * Defines the commands as plain structs of data, one type per command, and gathers them in the
 * variant UiAction. A view fills in a struct and moves it into the queue; whoever performs it
 * picks the handler by the type held. The structs have no behaviour of their own, so a field left
 * unset reaches the handler with the default written here. A new command needs a struct with the
 * move-only marker, a place in the variant matching its number, and a new count in the assertion
 * at the end.
 */
#pragma once
// The interface's commands: views push them while the frame draws; the frame
// performs them in order after releasing the shared state's read lock
// (App::dispatch). Each command owns its payload and is move-only, so a
// buffer queued once is released once, when its command has been performed.
// The variant's order is fixed: a command's index is its number.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine_api.h"
#include "proto/config.h"
#include "proto/enums.h"

namespace tovra::app {

// Picture bytes shared between a view and the command that uploads them.
using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Makes a command move-only without costing it a byte.
struct MoveOnly {
  // Must be declared, because the other constructors below suppress the implicit one and the
  // marker's `{}` initialiser needs it.
  MoveOnly() = default;
  MoveOnly(MoveOnly&&) = default;
  MoveOnly& operator=(MoveOnly&&) = default;
  // A deleted copy here deletes the implicit copy of any struct with this member, while its
  // implicit move remains.
  MoveOnly(const MoveOnly&) = delete;
  MoveOnly& operator=(const MoveOnly&) = delete;
};
// The marker comes last and has its own initialiser, so a struct stays an aggregate and can be
// written as JoinServer{link} without naming it.
#define TOVRA_MOVE_ONLY [[no_unique_address]] MoveOnly move_only_ {}

namespace action {
struct JoinServer {  // 0
  std::string link;
  TOVRA_MOVE_ONLY;
};
struct OpenInviteLink {  // 1
  std::string link;
  TOVRA_MOVE_ONLY;
};
struct JoinFromWizard {  // 2
  std::string link;
  TOVRA_MOVE_ONLY;
};
struct OpenJoinDialog {  // 3
  TOVRA_MOVE_ONLY;
};
struct RemoveServer {  // 4
  std::string server;
  TOVRA_MOVE_ONLY;
};
struct Reconnect {  // 5
  std::string server;
  TOVRA_MOVE_ONLY;
};
struct SendMessage {  // 6
  std::string server;
  std::int64_t channel = 0;
  std::string text;
  // Empty means no reply, which stays distinct from a message id of 0.
  std::optional<std::int64_t> reply_to;
  std::vector<OutgoingFile> attachments;
  TOVRA_MOVE_ONLY;
};
struct EditMessage {  // 7
  std::string server;
  std::int64_t channel = 0;
  std::int64_t message = 0;
  std::string text;
  TOVRA_MOVE_ONLY;
};
// Unlike EditMessage it carries no channel, so the handler has only the server and the message id
// to go by. React is the same.
struct DeleteMessage {  // 8
  std::string server;
  std::int64_t message = 0;
  TOVRA_MOVE_ONLY;
};
struct React {  // 9
  std::string server;
  std::int64_t message = 0;
  std::string emoji;
  // The direction is stated rather than toggled; left unset, it is not an add.
  bool add = false;
  TOVRA_MOVE_ONLY;
};
struct FetchHistory {  // 10
  std::string server;
  std::int64_t channel = 0;
  bool older = false;
  TOVRA_MOVE_ONLY;
};
struct ViewChannel {  // 11
  std::string server;
  std::int64_t channel = 0;
  TOVRA_MOVE_ONLY;
};
struct ClearView {  // 12
  TOVRA_MOVE_ONLY;
};
struct SetMuted {  // 13: no channel mutes the whole server
  std::string server;
  std::optional<std::int64_t> channel;
  bool muted = false;
  TOVRA_MOVE_ONLY;
};
struct SetServerIcon {  // 14: no image removes the icon
  std::string server;
  // An optional holding a null pointer is not the same as an empty optional, and only the empty
  // one means removal.
  std::optional<SharedBytes> image;
  float centre_x = 0.5f, centre_y = 0.5f;
  float zoom = 1.0f;
  TOVRA_MOVE_ONLY;
};
struct AddEmoji {  // 15
  std::string server;
  std::string name;
  std::vector<std::uint8_t> bytes;
  TOVRA_MOVE_ONLY;
};
struct ListBugs {  // 16
  std::string server;
  TOVRA_MOVE_ONLY;
};
struct SetBugStatus {  // 17
  std::string server;
  std::int64_t report = 0;
  BugStatus status = BugStatus::New;
  TOVRA_MOVE_ONLY;
};
struct SetBugReports {  // 18
  std::string server;
  bool on = false;
  TOVRA_MOVE_ONLY;
};
// Names no server, unlike the three bug commands before it.
struct ReportBug {  // 19
  std::string title;
  std::string description;
  bool include_log = false;
  TOVRA_MOVE_ONLY;
};
struct SetGiphyKey {  // 20
  std::string server;
  std::string key;
  TOVRA_MOVE_ONLY;
};
struct Quit {  // 21
  TOVRA_MOVE_ONLY;
};
struct AddFriend {  // 22
  std::string user;
  TOVRA_MOVE_ONLY;
};
struct AcceptFriend {  // 23
  std::string user;
  TOVRA_MOVE_ONLY;
};
struct RemoveFriend {  // 24
  std::string user;
  TOVRA_MOVE_ONLY;
};
struct Block {  // 25
  std::string user;
  TOVRA_MOVE_ONLY;
};
struct Unblock {  // 26
  std::string user;
  TOVRA_MOVE_ONLY;
};
struct RemoveEmoji {  // 27
  std::string server;
  std::string emoji;  // the emoji's id
  TOVRA_MOVE_ONLY;
};
struct RenameEmoji {  // 28
  std::string server;
  std::string emoji;
  std::string name;
  TOVRA_MOVE_ONLY;
};
// The picture is not optional here; removing it is done by SetAvatar without bytes. The crop
// defaults match those of SetServerIcon.
struct SetAvatarFromCrop {  // 29
  SharedBytes image;
  float centre_x = 0.5f, centre_y = 0.5f;
  float zoom = 1.0f;
  TOVRA_MOVE_ONLY;
};
struct PlayTestSound {  // 30
  float volume = 1.0f;
  TOVRA_MOVE_ONLY;
};
struct OpenDm {  // 31
  std::string server;
  std::string user;
  TOVRA_MOVE_ONLY;
};
struct Typing {  // 32
  std::string server;
  std::int64_t channel = 0;
  TOVRA_MOVE_ONLY;
};
struct CreateChannel {  // 33
  std::string server;
  std::string name;
  bool voice = false;
  TOVRA_MOVE_ONLY;
};
struct UpdateChannel {  // 34
  std::string server;
  std::int64_t channel = 0;
  // Name and topic are set independently. An empty optional is a field that was not given, while
  // an optional holding "" is a given, empty text.
  std::optional<std::string> name;
  std::optional<std::string> topic;
  TOVRA_MOVE_ONLY;
};
struct DeleteChannel {  // 35
  std::string server;
  std::int64_t channel = 0;
  TOVRA_MOVE_ONLY;
};
struct CreateInvite {  // 36
  std::string server;
  TOVRA_MOVE_ONLY;
};
struct KickMember {  // 37
  std::string server;
  std::string user;
  bool ban = false;
  TOVRA_MOVE_ONLY;
};
struct SetRole {  // 38
  std::string server;
  std::string user;
  MemberRole role = MemberRole::Member;
  TOVRA_MOVE_ONLY;
};
struct UpdateServer {  // 39
  std::string server;
  std::optional<std::string> name;
  TOVRA_MOVE_ONLY;
};
struct SetDisplayName {  // 40
  std::string name;
  TOVRA_MOVE_ONLY;
};
struct JoinVoice {  // 41
  std::string server;
  std::int64_t channel = 0;
  TOVRA_MOVE_ONLY;
};
struct LeaveVoice {  // 42
  TOVRA_MOVE_ONLY;
};
// Carries a state, not a flip, despite the name: the view must fill in the value, since a
// default-built command says false. ToggleDeafen and ToggleCamera work alike.
struct ToggleMute {  // 43
  bool muted = false;
  TOVRA_MOVE_ONLY;
};
struct ToggleDeafen {  // 44
  bool deafened = false;
  TOVRA_MOVE_ONLY;
};
struct ToggleCamera {  // 45
  bool on = false;
  TOVRA_MOVE_ONLY;
};
struct StartScreenShare {  // 46
  std::string source;
  TOVRA_MOVE_ONLY;
};
struct StopVideo {  // 47: ends the screen share
  TOVRA_MOVE_ONLY;
};
// Session and kind together name the track, so one session's tracks can be wanted or not
// separately.
struct SetTrackWanted {  // 48
  std::uint32_t session = 0;
  TrackKind kind = TrackKind::Mic;
  bool wanted = false;
  TOVRA_MOVE_ONLY;
};
struct SetUserVolume {  // 49
  std::string user;
  float volume = 1;
  TOVRA_MOVE_ONLY;
};
// Has the same fields as SetUserVolume; only the type, and so the variant's index, tells them
// apart.
struct SetStreamVolume {  // 50
  std::string user;
  float volume = 1;
  TOVRA_MOVE_ONLY;
};
struct ApplySettings {  // 51
  // A whole settings value rather than a list of changes. The command owns it, so later edits to
  // the view's own copy do not alter what is queued.
  Settings settings;
  TOVRA_MOVE_ONLY;
};
struct MicTest {  // 52
  bool on = false;
  TOVRA_MOVE_ONLY;
};
struct RescanDevices {  // 53
  TOVRA_MOVE_ONLY;
};
struct DiscardPending {  // 54
  std::string server;
  std::int64_t channel = 0;
  std::string nonce;
  TOVRA_MOVE_ONLY;
};
struct CopyText {  // 55
  std::string text;
  TOVRA_MOVE_ONLY;
};
struct CreateRole {  // 56
  std::string server;
  std::string name;
  std::uint32_t colour = 0;
  std::uint64_t permissions = 0;
  bool hoist = false;
  TOVRA_MOVE_ONLY;
};
struct UpdateRole {  // 57: shift +1 one place up, -1 one place down
  std::string server;
  std::int64_t role = 0;
  // Test these four with has_value(): a permissions value of 0 or a hoist of false is a given
  // value, and `if (hoist)` is true for an optional holding false.
  std::optional<std::string> name;
  std::optional<std::uint32_t> colour;
  std::optional<std::uint64_t> permissions;
  std::optional<bool> hoist;
  // Relative to the current place, so 0 leaves the order alone.
  std::int32_t shift = 0;
  TOVRA_MOVE_ONLY;
};
struct DeleteRole {  // 58
  std::string server;
  std::int64_t role = 0;
  TOVRA_MOVE_ONLY;
};
struct SetMemberRoles {  // 59: the complete new list
  std::string server;
  std::string user;
  // An empty list therefore means no roles at all, not "unchanged".
  std::vector<std::int64_t> roles;
  TOVRA_MOVE_ONLY;
};
struct SetAvatar {  // 60: no bytes removes the picture
  std::optional<std::vector<std::uint8_t>> bytes;
  TOVRA_MOVE_ONLY;
};
struct SaveImage {  // 61
  std::string file_name;
  // Shared with the view, so queueing a save copies only the pointer and keeps the bytes alive
  // even if the view drops them.
  SharedBytes bytes;
  TOVRA_MOVE_ONLY;
};
struct ShowNotice {  // 62
  std::string text;
  bool error = false;
  TOVRA_MOVE_ONLY;
};
}  // namespace action

#undef TOVRA_MOVE_ONLY

using UiAction = std::variant<
    action::JoinServer, action::OpenInviteLink, action::JoinFromWizard, action::OpenJoinDialog, action::RemoveServer,
    action::Reconnect, action::SendMessage, action::EditMessage, action::DeleteMessage, action::React,
    action::FetchHistory, action::ViewChannel, action::ClearView, action::SetMuted, action::SetServerIcon,
    action::AddEmoji, action::ListBugs, action::SetBugStatus, action::SetBugReports, action::ReportBug,
    action::SetGiphyKey, action::Quit, action::AddFriend, action::AcceptFriend, action::RemoveFriend, action::Block,
    action::Unblock, action::RemoveEmoji, action::RenameEmoji, action::SetAvatarFromCrop, action::PlayTestSound,
    action::OpenDm, action::Typing, action::CreateChannel, action::UpdateChannel, action::DeleteChannel,
    action::CreateInvite, action::KickMember, action::SetRole, action::UpdateServer, action::SetDisplayName,
    action::JoinVoice, action::LeaveVoice, action::ToggleMute, action::ToggleDeafen, action::ToggleCamera,
    action::StartScreenShare, action::StopVideo, action::SetTrackWanted, action::SetUserVolume,
    action::SetStreamVolume, action::ApplySettings, action::MicTest, action::RescanDevices, action::DiscardPending,
    action::CopyText, action::CreateRole, action::UpdateRole, action::DeleteRole, action::SetMemberRoles,
    action::SetAvatar, action::SaveImage, action::ShowNotice>;

// The numbers run from 0 to 62. This catches an added or removed alternative, but not two that
// swapped places.
static_assert(std::variant_size_v<UiAction> == 63);
// One uncopyable alternative is enough for the first half, so each new struct still needs the
// marker. The second half needs every payload to move without throwing, which lets a vector of
// commands grow without failing midway through a move.
static_assert(!std::is_copy_constructible_v<UiAction> && std::is_nothrow_move_constructible_v<UiAction>);

}  // namespace tovra::app
