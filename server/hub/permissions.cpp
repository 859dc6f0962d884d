/*
 * Decides what the caller may do, reading users and roles from the database on each call, so a
 * changed role counts from the next check. A Check is empty when the action is allowed and holds
 * the Refusal otherwise, which callers pass straight on. Two measures are kept apart: permission
 * bits, joined over the roles held, and rank, the highest position among them. Admins and the
 * owner get every permission and pass position tests without a comparison.
 */
#include "server/hub/permissions.h"

#include <algorithm>
#include <fmt/format.h>

#include "server/rules/keys.h"

namespace tovra::conn {

MemberRole my_role(ConnContext& ctx) {
  auto row = ctx.hub->db().get_user(ctx.user_id);
  // A user without a row counts as a plain member, so a missing row never grants admin rights.
  return row ? row->role : MemberRole::Member;
}

Permissions my_permissions(ConnContext& ctx) {
  const MemberRole role = my_role(ctx);
  if (role == MemberRole::Admin || role == MemberRole::Owner) return Permissions::All;
  const auto held = ctx.hub->db().member_role_ids(ctx.user_id);
  if (held.empty()) return Permissions::None;
  Permissions out = Permissions::None;
  for (const RoleDef& r : ctx.hub->db().list_roles())
    if (std::find(held.begin(), held.end(), r.id) != held.end()) out = out | permissions_from(r.perms);
  return out;
}

// The action finishes the sentence shown to the user, so pass a bare verb phrase such as "manage
// roles".
Check require_permission(ConnContext& ctx, Permissions bit, std::string_view action) {
  if (has(my_permissions(ctx), bit)) return std::nullopt;
  return Refusal{ErrorCode::Forbidden, fmt::format("You don't have permission to {}.", action)};
}

std::int64_t rank_of(hub::Hub& hub, std::string_view user_id) {
  auto row = hub.db().get_user(user_id);
  if (!row) return kNoRank;
  if (row->role == MemberRole::Owner) return kOwnerRank;
  if (row->role == MemberRole::Admin) return kAdminRank;
  const auto held = hub.db().member_role_ids(user_id);
  if (held.empty()) return kNoRank;
  std::int64_t rank = kNoRank;
  for (const RoleDef& r : hub.db().list_roles())
    if (std::find(held.begin(), held.end(), r.id) != held.end()) rank = std::max<std::int64_t>(rank, r.position);
  return rank;
}

bool outranks_position(ConnContext& ctx, std::int64_t position) {
  const MemberRole role = my_role(ctx);
  if (role == MemberRole::Admin || role == MemberRole::Owner) return true;
  // Strictly below: a member of rank 5 can act on position 4 but not on 5.
  return position < rank_of(*ctx.hub, ctx.user_id);
}

namespace {

Check channel_access(ConnContext& ctx, bool channel, const std::optional<db::DmPair>& pair) {
  if (channel) return std::nullopt;
  if (pair && (pair->a == ctx.user_id || pair->b == ctx.user_id)) return std::nullopt;
  // Outsiders to a direct-message channel get the same answer as for a channel that doesn't exist,
  // so the reply doesn't reveal it.
  return Refusal{ErrorCode::NotFound, "No such channel."};
}

Check dm_allowed(ConnContext& ctx, const std::optional<db::DmPair>& pair) {
  if (!pair) return std::nullopt;
  // The pair can hold the caller on either side. This counts on the caller being one of the two;
  // for anyone else it would pick a.
  const std::string& other = pair->a == ctx.user_id ? pair->b : pair->a;
  if (ctx.hub->db().blocked_either_way(ctx.user_id, other))
    return Refusal{ErrorCode::Forbidden, "You can't message this person."};
  return std::nullopt;
}

}  // namespace

Check check_channel_access(ConnContext& ctx, std::int64_t channel_id) {
  return check_channel_access(ctx, ctx.hub->db().message_target(channel_id));
}

Check check_channel_access(ConnContext& ctx, const db::MessageTarget& target) {
  return channel_access(ctx, target.channel, target.dm);
}

Check check_dm_allowed(ConnContext& ctx, const db::MessageTarget& target) {
  // Unknown, or the read failed: whether a block stands can't be told.
  if (!target.channel && !target.dm) return Refusal{ErrorCode::NotFound, "No such channel."};
  return dm_allowed(ctx, target.dm);
}

Check require_other_member(ConnContext& ctx, std::string_view user_id) {
  if (user_id == ctx.user_id) return Refusal{ErrorCode::BadRequest, "That's you."};
  auto row = ctx.hub->db().get_user(user_id);
  // A banned user gets the same answer as one who was never here.
  if (!row || row->banned) return Refusal{ErrorCode::NotFound, "They aren't a member of this server."};
  return std::nullopt;
}

bool valid_user_id(std::string_view user_id) {
  // Both tests are needed: the length fixes the form of the text, and parsing shows that it is a
  // usable key.
  return user_id.size() == 43 && crypto::parse_public_key(user_id).has_value();
}

Check require_valid_user_id(std::string_view user_id) {
  if (valid_user_id(user_id)) return std::nullopt;
  return Refusal{ErrorCode::NotFound, "No such member."};
}

Check take_message_token(ConnContext& ctx) {
  // A successful take uses up a token, so call this once per request.
  if (ctx.messages.take(1, ctx.hub->now())) return std::nullopt;
  return Refusal{ErrorCode::RateLimited, "You're sending messages too fast."};
}

// Passes on only the outermost message of the error, as this text goes to the client.
Refusal store_error(const Error& e) { return Refusal{ErrorCode::Internal, db::outermost_message(e)}; }

// The information is read during the call, so store the change before calling.
void broadcast_server_updated(hub::Hub& hub) { hub.broadcast(Event{ev::ServerUpdated{hub.server_info()}}); }

}  // namespace tovra::conn
