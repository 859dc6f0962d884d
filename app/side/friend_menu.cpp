/*
 * Builds the menu entries that change the relation with one person. The relation in the shared
 * state picks the entries, and each holds a callback that pushes a single command when chosen;
 * building the menu pushes nothing.
 */
#include "app/side/friend_menu.h"

namespace tovra::chat {

using app::menu_button;
using app::UiAction;
namespace action = app::action;

namespace {

// Choosing the entry pushes the one command about the person, made then
// (commands are move-only).
template <typename Command>
std::function<void()> send(std::vector<UiAction>& actions, const std::string& user_id) {
  // Copies the id but refers to `actions`, so that vector must outlive the menu entries.
  return [&actions, user_id] { actions.push_back(Command{user_id}); };
}

}  // namespace

app::MenuEntries friend_menu_items(const state::SharedState& shared, const std::string& user_id,
                                   std::vector<UiAction>& actions) {
  app::MenuEntries out;
  // An empty menu for the own user, so nobody can befriend or block themselves.
  if (user_id == shared.own_id) return out;
  const RelationState r = shared.relation_with(user_id);
  if (!r) {
    out.push_back(menu_button("Add Friend", send<action::AddFriend>(actions, user_id)));
  } else {
    switch (*r) {
      case RelationKind::Friend:
        out.push_back(menu_button("Remove Friend", send<action::RemoveFriend>(actions, user_id)));
        break;
      case RelationKind::Incoming:
        out.push_back(menu_button("Accept Friend Request", send<action::AcceptFriend>(actions, user_id)));
        out.push_back(menu_button("Ignore Friend Request", send<action::RemoveFriend>(actions, user_id)));
        break;
      case RelationKind::Outgoing:
        out.push_back(menu_button("Cancel Friend Request", send<action::RemoveFriend>(actions, user_id)));
        break;
      case RelationKind::Blocked:
        out.push_back(menu_button("Unblock", send<action::Unblock>(actions, user_id)));
        // The early return skips the "Block" entry that every other relation gets last, including
        // none at all.
        return out;  // nothing more to block
    }
  }
  out.push_back(menu_button("Block", send<action::Block>(actions, user_id)));
  return out;
}

app::MenuEntries friend_row_menu(const state::SharedState& shared, const std::string& user_id,
                                 std::vector<UiAction>& actions) {
  return friend_menu_items(shared, user_id, actions);
}

}  // namespace tovra::chat
