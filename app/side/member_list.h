#pragma once
// The member column of a server: the groups of member_groups.h, each under
// its header, one row per member with picture, presence, coloured name and
// the owner's crown; hovering shows the safety code and roles, a click on
// another member opens a direct conversation, a secondary click the member
// menu.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <vector>

#include "app/ui/picture_lookups.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {

void member_list(const state::ServerState& server, const PictureSource& pictures, const state::SharedState& s,
                 std::vector<UiAction>& actions);
// A row indented 16 points: "{title} — {count}", bold 11.5, #7d7067.
void member_group_header(const std::string& text);
// Whether the own user can open a direct conversation with `user` here.
bool can_message(const state::ServerState& server, const state::SharedState& s, const std::string& user);

}  // namespace tovra::app
