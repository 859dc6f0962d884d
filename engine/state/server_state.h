#pragma once
// What the client knows of one community server: its settings, channels,
// roles, members, relations, direct messages, message lists, unread marks,
// voice room and connection status, and the queries the interface and the
// engine ask of it every frame.
//
// A plain value inside SharedState: read under the shared state's read lock,
// changed under its write lock. No query takes a lock of its own.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/state/channel_view.h"
#include "engine/state/conn_status.h"
#include "proto/permissions.h"
#include "proto/records.h"

namespace tovra::state {

struct ServerState {
  // A new record: the given texts, status Connecting, everything else empty.
  // `address` is the entry's host and port joined by ":" (empty for a
  // record made from a ready snapshot).
  ServerState(std::string key, std::string name, std::string address);
  ServerState() = default;

  std::string key;      // the server key: URL-safe Base64 of the certificate's SHA-256
  std::string name;     // the server's name as last saved or received
  std::string address;  // "host:port"
  ServerInfo info;
  std::vector<Channel> channels;  // text before voice, then position, then id
  std::vector<RoleDef> roles;     // the server's role order: position descending, then id
  std::vector<std::string> features;  // announced at login: "friends", "backup", ...
  std::vector<Dm> dms;                // ordered by upsert_dm
  std::optional<Member> me;           // the own membership; its role and roles drive the permission queries
  ConnStatus status;
  std::optional<std::string> last_invite;  // the invite link last created here
  std::uint32_t rtt_ms = 0;                // round-trip estimate of the connection

  std::map<std::int64_t, ChannelView> views;  // by channel id, made on first use
  // By channel id: who typed there last and when (monotonic clock).
  std::map<std::int64_t, std::map<std::string, std::chrono::steady_clock::time_point, std::less<>>> typing;
  std::set<std::int64_t> unread;                      // channel ids with unread messages
  std::map<std::int64_t, std::uint32_t> mentions;     // channel id -> mentions and direct messages
  std::map<std::int64_t, std::int64_t> first_unread;  // channel id -> first unread message id
  std::map<std::string, RelationKind, std::less<>> relations;  // by user id
  std::map<std::string, Member, std::less<>> members;          // by user id (byte order)
  std::map<std::uint32_t, VoiceParticipant> voice;             // by voice session

  // The member with `user_id`, or null.
  const Member* member(std::string_view user_id) const;
  // Whether `user_id` wrote here as far as this end holds: a direct
  // conversation with them, or a held message of theirs in a channel.
  bool wrote_here(std::string_view user_id) const;

  // The channel's view, created empty on first use.
  ChannelView& view(std::int64_t channel_id) { return views[channel_id]; }
  // The channel's view, or null when none was made yet.
  const ChannelView* find_view(std::int64_t channel_id) const;

  // The member's name when it is a member with a non-empty name; otherwise
  // "user-" with the first 6 characters of the id (the whole id when shorter).
  std::string display_name(std::string_view user_id) const;

  // The colour of the first role in the role order that the member holds and
  // whose colour is not 0; none for a non-member or no coloured held role.
  std::optional<std::uint32_t> member_color(std::string_view user_id) const;

  // None for a non-member; All for an admin or owner; else the OR of the
  // perms of the roles held.
  Permissions member_permissions(std::string_view user_id) const;

  // Whether the own user holds every bit of `mask`: the empty mask always;
  // without own membership nothing else; admin and owner every mask below
  // 256; others every bit in the OR of their roles' perms.
  bool has_permission(std::uint64_t mask) const;
  bool has_permission(Permissions bits) const { return has_permission(static_cast<std::uint64_t>(bits)); }

  // kOwnerRank for the owner, kAdminRank for an admin, the position of the
  // first held role in the role order for a member with roles, kNoRank for
  // a non-member or a member without (known) roles.
  std::int64_t rank_of(std::string_view user_id) const;

  // False without own membership; true for an own admin or owner; else
  // whether the own permissions include MANAGE_ROLES and the own rank is
  // above the role's position.
  bool can_manage_role(const RoleDef& role) const;

  // Whether a message by `author` with `text` mentions the own user: never
  // without own membership or for the own messages; by the own display name,
  // by the name of a role the own member holds (both case-blind), or by
  // "@everyone" / "@here" when the author holds MENTION_EVERYONE.
  bool mentions_me(std::string_view author, std::string_view text) const;

  // Adds or updates a conversation: an existing one with the same id takes
  // the new other member and last sender and keeps the later of the two last
  // messages (absent counts as oldest); a new one is appended. The list is
  // then ordered: with a last message before without, larger last message
  // first, ties and those without by id, larger first.
  void upsert_dm(Dm dm);

  // The id of the last loaded message of the channel; none when the channel
  // has no view or no loaded message.
  std::optional<std::int64_t> newest_message_id(std::int64_t channel_id) const;

  // rank_of for a member record (the own membership need not be in `members`).
  std::int64_t rank_of_member(const Member& m) const;
};

// The channel list's order: text before voice, then position, then id.
void sort_channels(std::vector<Channel>& channels);
// The role order: position descending, then id.
void sort_roles(std::vector<RoleDef>& roles);

}  // namespace tovra::state
