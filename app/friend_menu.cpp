/*
 * Builds the friend entries of a user's menu from the relation held in the shared state. Building
 * changes nothing: each entry carries a callback that appends one action for that user to the
 * caller's list when it runs.
 */
#include "app/friend_menu.h"

namespace tovra::chat {

using app::menu_button;
using app::UiAction;
namespace action = app::action;

app::MenuEntries friend_menu_items(const state::SharedState& shared, const std::string& user_id,
                                   std::vector<UiAction>& actions) {
  app::MenuEntries out;
  // Nobody can befriend or block themselves, so the own id gets an empty menu.
  if (user_id == shared.own_id) return out;
  // The callbacks outlive this call, so they copy the user id and the maker but hold the action
  // list by reference. That list must still exist when an entry is clicked.
  auto push = [&actions, user_id](auto make) { return [&actions, user_id, make] { actions.push_back(make(user_id)); }; };
  const auto add = push([](const std::string& u) { return UiAction(action::AddFriend{u}); });
  const auto accept = push([](const std::string& u) { return UiAction(action::AcceptFriend{u}); });
  const auto remove = push([](const std::string& u) { return UiAction(action::RemoveFriend{u}); });
  const auto block = push([](const std::string& u) { return UiAction(action::Block{u}); });
  const auto unblock = push([](const std::string& u) { return UiAction(action::Unblock{u}); });
  const RelationState r = shared.relation_with(user_id);
  // An empty relation means none is recorded, which is separate from every RelationKind.
  if (!r) {
    out.push_back(menu_button("Add Friend", add));
    out.push_back(menu_button("Block", block));
    return out;
  }
  // Removing, ignoring and cancelling all send RemoveFriend; only the label differs. An incoming
  // request gives three entries, a blocked user just Unblock.
  switch (*r) {
    case RelationKind::Friend:
      out.push_back(menu_button("Remove Friend", remove));
      out.push_back(menu_button("Block", block));
      break;
    case RelationKind::Incoming:
      out.push_back(menu_button("Accept Friend Request", accept));
      out.push_back(menu_button("Ignore Friend Request", remove));
      out.push_back(menu_button("Block", block));
      break;
    case RelationKind::Outgoing:
      out.push_back(menu_button("Cancel Friend Request", remove));
      out.push_back(menu_button("Block", block));
      break;
    case RelationKind::Blocked:
      out.push_back(menu_button("Unblock", unblock));
      break;
  }
  return out;
}

app::MenuEntries friend_row_menu(const state::SharedState& shared, const std::string& user_id,
                                 std::vector<UiAction>& actions) {
  return friend_menu_items(shared, user_id, actions);
}

}  // namespace tovra::chat
