#pragma once
// The permission model shared by every dispatcher arm: the eight permission
// bits of roles, the caller's stored role, ranks for hierarchy checks,
// channel and direct-message access, user-id arguments, the message bucket
// and the mapping of store failures.
//
// Every function reads the store through the context's hub and takes no hub
// lock unless it says so. Thread: the caller's connection task.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proto/enums.h"
#include "proto/permissions.h"
#include "proto/result.h"
#include "server/hub/dispatch.h"

namespace tovra::conn {

// The permission bits and ranks live in proto/permissions.h (the client
// reads them too); these names keep the dispatcher's spelling.
using tovra::has;
using tovra::kAdminRank;
using tovra::kNoRank;
using tovra::kOwnerRank;
using tovra::Permissions;
using tovra::permissions_from;

// A check that passed (none) or the refusal that answers the request.
using Check = std::optional<Refusal>;

// The caller's stored role; member when the caller has no row.
MemberRole my_role(ConnContext& ctx);

// All bits for an admin or owner; otherwise the OR of the perms of every
// role the caller holds (0 when none).
Permissions my_permissions(ConnContext& ctx);

// Forbidden "You don't have permission to {action}." unless the caller holds
// `bit`.
Check require_permission(ConnContext& ctx, Permissions bit, std::string_view action);

// The user's rank: kOwnerRank, kAdminRank, else the highest position among
// the roles held, else kNoRank (no roles, no row).
std::int64_t rank_of(hub::Hub& hub, std::string_view user_id);

// Yes for an admin or owner; otherwise whether `position` is strictly below
// the caller's rank.
bool outranks_position(ConnContext& ctx, std::int64_t position);

// Ok for a stored text or voice channel, or a direct-message channel of which
// the caller is one of the two members; otherwise not_found "No such channel.".
// The target is what Db::message_target read, so that a request reads it
// once for its checks and its fan-out.
Check check_channel_access(ConnContext& ctx, std::int64_t channel_id);
Check check_channel_access(ConnContext& ctx, const db::MessageTarget& target);

// For a direct-message channel: forbidden "You can't message this person."
// when either member blocked the other. A text or voice channel passes; a
// target that is neither (unknown, or the read failed) is not_found "No such
// channel.", since a block can't be ruled out.
Check check_dm_allowed(ConnContext& ctx, const db::MessageTarget& target);

// bad_request "That's you." for the caller's own id; not_found "They aren't a
// member of this server." when the user has no row or is banned.
Check require_other_member(ConnContext& ctx, std::string_view user_id);

// Whether `user_id` is exactly 43 characters naming a public key. Every
// user-id argument is checked with this first (not_found "No such member.").
bool valid_user_id(std::string_view user_id);
Check require_valid_user_id(std::string_view user_id);

// Takes one token of the message bucket, else rate_limited "You're sending
// messages too fast.".
Check take_message_token(ConnContext& ctx);

// A store failure as the answer: internal with the failure's own text.
Refusal store_error(const Error& e);

// The live sessions' shared "server_updated" with the community as it is now.
void broadcast_server_updated(hub::Hub& hub);

}  // namespace tovra::conn
