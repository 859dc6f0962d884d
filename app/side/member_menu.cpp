/*
 * Builds the entries of two menus as data, without drawing them: one for a member, from inputs
 * that member_menu_input works out first, and one for a voice participant, which puts a profile
 * entry above those of member_actions. The closures made here copy the keys and ids they need but
 * hold the action list, and the profile slot, by reference, so both must outlive the entries. A
 * rank counts as above another only when its number is strictly greater, so equals can't act on
 * each other by rank.
 */
#include "app/side/member_menu.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/side/friend_menu.h"
#include "app/side/member_list.h"
#include "app/toolkit/theme.h"
#include "proto/crypto/safety.h"
#include "proto/permissions.h"

namespace tovra::chat {
namespace {

using app::menu_button;
using app::menu_separator;
using app::MenuEntries;
using app::MenuEntry;
using app::UiAction;
namespace action = app::action;

bool is_admin_or_owner(MemberRole r) { return r == MemberRole::Admin || r == MemberRole::Owner; }

MenuEntry copy_safety_code(const std::string& user_id, std::vector<UiAction>& actions) {
  // Worked out only when chosen: a hash per frame per open menu is waste.
  return menu_button("Copy safety code", [&actions, user_id] {
    actions.push_back(action::CopyText{crypto::safety_code(user_id)});
  });
}

// Takes the second list by value so that its entries can be moved out; they keep their order.
void add_all(MenuEntries& out, MenuEntries more) {
  for (MenuEntry& e : more) out.push_back(std::move(e));
}

}  // namespace

MemberMenuInput member_menu_input(const state::ServerState& server, const state::SharedState& shared,
                                  const Member& member) {
  MemberMenuInput in;
  in.server_key = server.key;
  in.user_id = member.user_id;
  in.name = server.display_name(member.user_id);
  in.member_rank = member.role;
  in.own_rank = server.me ? server.me->role : MemberRole::Member;
  in.is_self = member.user_id == shared.own_id;
  // kNoRank only fills the gap when the own record is absent; the test of server.me on the next
  // line then makes outranks false whatever its value. With an own rank of 5, a member at 4 is
  // outranked and one at 5 isn't.
  const std::int64_t mine = server.me ? server.rank_of_member(*server.me) : kNoRank;
  in.outranks = server.me && server.rank_of_member(member) < mine;
  in.can_message = app::can_message(server, shared, member.user_id);
  // Borrowed pointers: the input may be used only while both records live and the read lock is
  // held.
  in.server = &server;
  in.shared = &shared;
  return in;
}

// The pointers lead into server.roles, so they hold only until that list changes.
std::vector<const RoleDef*> manageable_roles(const state::ServerState& server) {
  std::vector<const RoleDef*> out;
  for (const RoleDef& r : server.roles)
    if (server.can_manage_role(r)) out.push_back(&r);
  return out;
}

bool roles_offered(const MemberMenuInput& in) {
  const state::ServerState& server = *in.server;
  if (manageable_roles(server).empty()) return false;
  // Any one of three grounds is enough: the own entry, a higher rank, or being admin or owner
  // whatever the rank numbers say.
  const bool standing = in.is_self || in.outranks || (server.me && is_admin_or_owner(in.own_rank));
  if (!standing) return false;
  // The owner's roles are open to the owner alone: an admin gets no submenu on the owner even when
  // the tests above pass.
  return in.member_rank != MemberRole::Owner || in.own_rank == MemberRole::Owner;
}

// Works on its own copy, so the caller's list stays as it was. From {3, 7, 3}, unchecking 3 gives
// {7}, and checking 9 gives {3, 7, 3, 9}. Checking doesn't look for the id first; the menu asks
// for it only when the id isn't held.
std::vector<std::int64_t> toggled_roles(std::vector<std::int64_t> current, std::int64_t role, bool checked) {
  if (checked)
    current.push_back(role);
  else
    current.erase(std::remove(current.begin(), current.end(), role), current.end());
  return current;
}

MenuEntries member_menu(const MemberMenuInput& in, std::vector<UiAction>& actions) {
  const state::ServerState& server = *in.server;
  MenuEntries out;
  const std::string key = in.server_key, user = in.user_id;
  if (in.can_message)
    out.push_back(menu_button("Message", [&actions, key, user] { actions.push_back(action::OpenDm{key, user}); }));
  add_all(out, friend_menu_items(*in.shared, user, actions));
  out.push_back(copy_safety_code(user, actions));

  if (roles_offered(in)) {
    // Checked from the member map every frame: nothing is kept pending, so
    // two toggles before the server answers each send a list built from the
    // same known roles.
    std::vector<std::int64_t> held;
    // A user who is no longer in the member map leaves this empty, and every box shows unchecked.
    if (const Member* m = server.member(user)) held = m->roles;
    MenuEntry roles;
    roles.kind = MenuEntry::Kind::Submenu;
    roles.label = "Roles";
    for (const RoleDef* r : manageable_roles(server)) {
      MenuEntry box;
      box.kind = MenuEntry::Kind::Check;
      box.label = r->name;
      // A colour of 0 means the role has none and takes the text colour; the mask keeps the low 24
      // bits, the RGB part.
      box.colour = r->color ? (r->color & 0xffffff) : app::colour::kText;
      box.checked = std::find(held.begin(), held.end(), r->id) != held.end();
      const std::int64_t id = r->id;
      const bool now = !box.checked;
      // Captures the list as it was when the menu was built, because the action carries the
      // member's complete set of roles and not just the change.
      box.choose = [&actions, key, user, held, id, now] {
        actions.push_back(action::SetMemberRoles{key, user, toggled_roles(held, id, now)});
      };
      roles.children.push_back(std::move(box));
    }
    out.push_back(std::move(roles));
  }
  // The own entry ends here: no admin, kick or ban entries against oneself, even for the owner.
  if (in.is_self) return out;

  // Only the owner grants or takes admin. A target who is an owner matches neither branch and gets
  // no entry.
  if (in.own_rank == MemberRole::Owner && server.me) {
    if (in.member_rank == MemberRole::Admin)
      out.push_back(menu_button("Remove admin", [&actions, key, user] {
        actions.push_back(action::SetRole{key, user, MemberRole::Member});
      }));
    else if (in.member_rank == MemberRole::Member)
      out.push_back(menu_button("Make admin", [&actions, key, user] {
        actions.push_back(action::SetRole{key, user, MemberRole::Admin});
      }));
  }

  // Rank and permission are both needed: kick rights don't help against an equal. The separator is
  // added only when an entry will follow it.
  if (in.outranks && server.me) {
    const bool kick = server.has_permission(Permissions::KICK_MEMBERS);
    const bool ban = server.has_permission(Permissions::BAN_MEMBERS);
    if (kick || ban) out.push_back(menu_separator());
    if (kick)
      out.push_back(menu_button(fmt::format("Kick {}", in.name), [&actions, key, user] {
        actions.push_back(action::KickMember{key, user, false});
      }, app::colour::kRed));
    if (ban)
      out.push_back(menu_button(fmt::format("Ban {}", in.name), [&actions, key, user] {
        // The last value tells a ban (true) from a plain kick (false); both use the same action.
        actions.push_back(action::KickMember{key, user, true});
      }, app::colour::kRed));
  }
  return out;
}

// For the own user this leaves just the safety code; the message, volume, friend and kick entries
// are for others.
MenuEntries member_actions(const std::string& server_key, const std::string& user_id,
                           const state::SharedState& shared, const state::ServerState& server,
                           std::vector<UiAction>& actions) {
  MenuEntries out;
  const std::string key = server_key, user = user_id;
  const bool own = user_id == shared.own_id;
  if (!own) {
    if (app::can_message(server, shared, user_id))
      out.push_back(menu_button("Message", [&actions, key, user] { actions.push_back(action::OpenDm{key, user}); }));
    out.push_back(menu_separator());
    MenuEntry label;
    label.kind = MenuEntry::Kind::Label;
    label.label = "User volume";
    out.push_back(std::move(label));
    MenuEntry slider;
    slider.kind = MenuEntry::Kind::Slider;
    slider.label = "volume";
    const auto stored = shared.user_volumes.find(user_id);
    // Volumes are stored as factors and shown in percent: 0.35 becomes 35, and slide turns 35 back
    // into 0.35. No stored value means 100. Rounding matters because a factor such as 0.29 has no
    // exact binary form, and cutting the product could show 28.
    slider.value = stored == shared.user_volumes.end() ? 100 : static_cast<int>(std::lround(stored->second * 100));
    slider.slide = [&actions, user](int v) {
      actions.push_back(action::SetUserVolume{user, static_cast<float>(v) / 100.0f});
    };
    out.push_back(std::move(slider));
    out.push_back(menu_separator());
    add_all(out, friend_menu_items(shared, user, actions));
  }
  out.push_back(copy_safety_code(user, actions));
  // server.me is tested before the rank comparison dereferences it, so keep this order.
  if (!own && server.me && server.has_permission(Permissions::KICK_MEMBERS) &&
      server.rank_of(user_id) < server.rank_of_member(*server.me)) {
    out.push_back(menu_separator());
    out.push_back(menu_button(fmt::format("Kick {}", server.display_name(user_id)), [&actions, key, user] {
      actions.push_back(action::KickMember{key, user, false});
    }, app::colour::kRed));
  }
  return out;
}

MenuEntries participant_menu(std::vector<UiAction>& actions, const std::string& server_key, const std::string& user_id,
                             ImVec2 row_min, ImVec2 row_max, const state::SharedState& shared,
                             const state::ServerState& server, std::optional<app::ProfileCardTarget>& profile_slot) {
  MenuEntries out;
  // Choosing this writes the slot directly instead of appending an action, replacing any card
  // already open. The row's rectangle goes along as the anchor that profile_card_window places the
  // card by.
  out.push_back(menu_button("Profile", [&profile_slot, server_key, user_id, row_min, row_max] {
    profile_slot = app::ProfileCardTarget{server_key, user_id, row_min, row_max};
  }));
  add_all(out, member_actions(server_key, user_id, shared, server, actions));
  return out;
}

}  // namespace tovra::chat
