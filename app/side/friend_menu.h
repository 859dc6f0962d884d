#pragma once
// The friend and block entries for one person, the same in every menu that
// concerns a person, and the friends page rows' menu, which is only those.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <string>
#include <vector>

#include "app/toolkit/menu_entries.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::chat {

// Nothing for the own user; else by the relation: friend, incoming,
// outgoing, blocked, none (ignoring and cancelling remove the relation).
app::MenuEntries friend_menu_items(const state::SharedState& shared, const std::string& user_id,
                                   std::vector<app::UiAction>& actions);
app::MenuEntries friend_row_menu(const state::SharedState& shared, const std::string& user_id,
                                 std::vector<app::UiAction>& actions);

}  // namespace tovra::chat
