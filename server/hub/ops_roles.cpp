/*
 * Changes roles and who holds them, then announces each stored change to everyone. The role arms
 * first require MANAGE_ROLES, then compare positions, where a larger number ranks higher, then
 * compare permission bits, so callers can't hand out what they lack. Those checks come before the
 * first write, so a refusal leaves the database as it was. SetRole is separate: it changes the
 * built-in member or admin standing and is for the owner alone.
 */
#include "server/hub/ops_roles.h"

#include <algorithm>
#include <fmt/format.h>
#include <limits>
#include <set>

#include "server/hub/permissions.h"
#include "server/rules/name_rules.h"

namespace tovra::conn {
namespace {

constexpr const char* kManageRoles = "manage roles";
// Keeps the low 24 bits of a colour, so 0x1FF8800 is stored as 0xFF8800 and not refused.
constexpr std::uint32_t kColorMask = 0xFFFFFF;

Outcome ok() { return Event{ev::Ok{}}; }

Refusal role_above_me() { return Refusal{ErrorCode::Forbidden, "That role is at or above your own highest role."}; }

// Reads the member at the time of the call, so it belongs after the write. A user the hub returns
// no member for is skipped.
void announce_member(hub::Hub& hub, std::string_view user_id) {
  if (auto m = hub.member(user_id)) hub.broadcast(Event{ev::MemberUpserted{std::move(*m)}});
}

bool is_admin_or_owner(MemberRole r) { return r == MemberRole::Admin || r == MemberRole::Owner; }

}  // namespace

Outcome handle(ConnContext& ctx, req::CreateRole& r) {
  if (auto e = require_permission(ctx, Permissions::MANAGE_ROLES, kManageRoles)) return *e;
  auto name = control::clean_role_name(r.name);
  if (!name) return bad_request("role name is empty");
  db::Db& db = ctx.hub->db();
  if (db.list_roles().size() >= kMaxRoles)
    return bad_request(fmt::format("this server has the most roles it can have ({})", kMaxRoles));
  const Permissions wanted = permissions_from(r.perms);
  // Leaves the bits asked for that the caller lacks. Holding 0011 and asking for 0110 leaves 0100,
  // which is refused.
  if ((wanted & ~my_permissions(ctx)) != Permissions::None)
    return Refusal{ErrorCode::Forbidden, "You can't create a role with permissions you don't have."};
  auto role = db.create_role(*name, r.color & kColorMask, static_cast<std::uint64_t>(wanted), r.hoist);
  if (!role) return store_error(role.error());
  ctx.hub->broadcast(Event{ev::RoleUpserted{std::move(role).value()}});
  return ok();
}

Outcome handle(ConnContext& ctx, req::UpdateRole& r) {
  if (auto e = require_permission(ctx, Permissions::MANAGE_ROLES, kManageRoles)) return *e;
  db::Db& db = ctx.hub->db();
  auto found = db.find_role(r.role_id);
  if (!found) return Refusal{ErrorCode::NotFound, "No such role."};
  if (!outranks_position(ctx, found->position)) return role_above_me();
  // Edits gather in a copy while found keeps the stored values, which the permission comparison
  // and the position swap below still need.
  RoleDef role = *found;
  if (r.name) {
    auto name = control::clean_role_name(*r.name);
    if (!name) return bad_request("role name is empty");
    role.name = std::move(*name);
  }
  if (r.perms) {
    const Permissions old_perms = permissions_from(found->perms);
    const Permissions new_perms = permissions_from(*r.perms);
    // XOR leaves only the bits that differ: 0101 to 0110 gives 0011. The caller needs those two,
    // not the untouched 0100, so a role holding permissions the caller lacks can still be edited
    // around them.
    const Permissions changed = static_cast<Permissions>(static_cast<std::uint8_t>(old_perms) ^
                                                         static_cast<std::uint8_t>(new_perms));
    if ((changed & ~my_permissions(ctx)) != Permissions::None)
      return Refusal{ErrorCode::Forbidden, "You can only change permissions you have yourself."};
    role.perms = static_cast<std::uint64_t>(new_perms);
  }
  if (r.color) role.color = *r.color & kColorMask;
  if (r.hoist) role.hoist = *r.hoist;

  // One place per request, whatever the size of the shift.
  std::optional<RoleDef> neighbour;
  if (r.shift != 0) {
    // The list runs from the highest position down, so moving up takes the previous entry and
    // moving down the next. At either end there is no neighbour, and the other edits are still
    // saved.
    const auto roles = db.list_roles();
    auto it = std::find_if(roles.begin(), roles.end(), [&](const RoleDef& x) { return x.id == role.id; });
    if (it != roles.end()) {
      if (r.shift > 0 && it != roles.begin()) neighbour = *std::prev(it);
      if (r.shift < 0 && std::next(it) != roles.end()) neighbour = *std::next(it);
    }
  }
  if (neighbour) {
    // The neighbour has to be below the caller as well, since the role takes its place. For a
    // caller of rank 5, a role at 4 can't swap with one at 5.
    if (!outranks_position(ctx, neighbour->position))
      return Refusal{ErrorCode::Forbidden, "You can't move a role above your own highest role."};
    const std::int32_t mine = found->position;
    if (neighbour->position == mine) {
      // Equal positions: only this role moves, by one.
      const std::int64_t moved = std::int64_t{mine} + (r.shift > 0 ? 1 : -1);
      role.position = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(moved, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
      // Clearing it keeps the untouched neighbour from being written and announced below.
      neighbour.reset();
    } else {
      // A plain swap: a role at 3 under a neighbour at 4 ends at 4, with the neighbour at 3.
      role.position = neighbour->position;
      neighbour->position = mine;
    }
  }
  if (neighbour) {
    if (auto st = db.update_role(*neighbour); !st) return store_error(st.error());
    // The swap changes two roles, so each gets its own event.
    ctx.hub->broadcast(Event{ev::RoleUpserted{*neighbour}});
  }
  if (auto st = db.update_role(role); !st) return store_error(st.error());
  ctx.hub->broadcast(Event{ev::RoleUpserted{role}});
  return ok();
}

Outcome handle(ConnContext& ctx, req::DeleteRole& r) {
  if (auto e = require_permission(ctx, Permissions::MANAGE_ROLES, kManageRoles)) return *e;
  db::Db& db = ctx.hub->db();
  auto found = db.find_role(r.role_id);
  // A role that is already gone counts as deleted, so repeating the request succeeds.
  if (!found) return ok();
  if (!outranks_position(ctx, found->position)) return role_above_me();
  auto holders = db.delete_role(r.role_id);
  if (!holders) return store_error(holders.error());
  ctx.hub->broadcast(Event{ev::RoleDeleted{r.role_id}});
  // The former holders' role lists have changed too, so each of them is announced after the role
  // itself.
  for (const auto& id : *holders) announce_member(*ctx.hub, id);
  return ok();
}

Outcome handle(ConnContext& ctx, req::SetMemberRoles& r) {
  if (auto e = require_permission(ctx, Permissions::MANAGE_ROLES, kManageRoles)) return *e;
  db::Db& db = ctx.hub->db();
  auto target = db.get_user(r.user_id);
  if (!target || target->banned) return Refusal{ErrorCode::NotFound, "No such member."};
  const MemberRole caller_role = my_role(ctx);
  const std::int64_t caller_rank = rank_of(*ctx.hub, ctx.user_id);
  // An equal rank is refused as well. Callers may always turn to their own roles, and admins and
  // the owner skip this comparison.
  if (r.user_id != ctx.user_id && !is_admin_or_owner(caller_role) && rank_of(*ctx.hub, r.user_id) >= caller_rank)
    return Refusal{ErrorCode::Forbidden, "You can only change the roles of people below you."};
  // Needed because admins pass the test above: it keeps them off the owner's roles.
  if (target->role == MemberRole::Owner && caller_role != MemberRole::Owner)
    return Refusal{ErrorCode::Forbidden, "Only the owner can change the owner's roles."};

  const auto roles = db.list_roles();
  // The pointer leads into roles, so that list must outlive each use of the result.
  auto role_by_id = [&](std::int64_t id) -> const RoleDef* {
    auto it = std::find_if(roles.begin(), roles.end(), [&](const RoleDef& x) { return x.id == id; });
    return it == roles.end() ? nullptr : &*it;
  };
  // The request is the full set to end up with, not a change to it. Unknown ids are dropped and
  // duplicates merge: 7, 7, 99 becomes just 7 when no role 99 exists.
  std::set<std::int64_t> wanted;
  for (std::int64_t id : r.roles)
    if (role_by_id(id)) wanted.insert(id);
  const auto held = db.member_role_ids(r.user_id);

  const Permissions mine = my_permissions(ctx);
  // Position counts both for giving and for taking away, permissions only for giving: a role with
  // permissions the caller lacks can be taken off a member but not handed out.
  auto check = [&](const RoleDef& role, bool adding) -> Check {
    if (caller_role == MemberRole::Member && role.position >= caller_rank)
      return Refusal{ErrorCode::Forbidden, fmt::format("\"{}\" is at or above your own highest role.", role.name)};
    if (adding && (permissions_from(role.perms) & ~mine) != Permissions::None)
      return Refusal{ErrorCode::Forbidden, fmt::format("\"{}\" has permissions you don't have.", role.name)};
    return std::nullopt;
  };
  // Only differences are checked. With 2 and 5 held and 5 and 7 wanted, 2 is tested as a removal
  // and 7 as an addition; 5 is left alone, even if it ranks above the caller.
  for (std::int64_t id : held)
    if (!wanted.count(id))
      if (const RoleDef* role = role_by_id(id))
        if (auto e = check(*role, false)) return *e;
  for (std::int64_t id : wanted)
    if (std::find(held.begin(), held.end(), id) == held.end())
      if (auto e = check(*role_by_id(id), true)) return *e;

  if (auto st = db.set_member_roles(r.user_id, std::vector<std::int64_t>(wanted.begin(), wanted.end())); !st)
    return store_error(st.error());
  announce_member(*ctx.hub, r.user_id);
  return ok();
}

Outcome handle(ConnContext& ctx, req::SetRole& r) {
  if (auto e = require_valid_user_id(r.user_id)) return *e;
  if (my_role(ctx) != MemberRole::Owner) return Refusal{ErrorCode::Forbidden, "Only the owner can change roles."};
  // With the owner's own entry and the Owner value both ruled out, this arm can neither create a
  // second owner nor leave the server without one.
  if (r.user_id == ctx.user_id || r.role == MemberRole::Owner) return bad_request("ownership can't be changed here");
  db::Db& db = ctx.hub->db();
  auto target = db.get_user(r.user_id);
  if (!target || target->banned || target->role == MemberRole::Owner)
    return Refusal{ErrorCode::NotFound, "No such member."};
  if (auto st = db.set_user_role(r.user_id, r.role); !st) return store_error(st.error());
  announce_member(*ctx.hub, r.user_id);
  return ok();
}

}  // namespace tovra::conn
