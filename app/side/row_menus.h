#pragma once
// The secondary-click menus of the side lists' rows: each opens its popup
// on the row's secondary click and draws the menu's entries while it is
// open (channel_menus.h, member_menu.h, friend_menu.h build them).
//
// Thread: the GUI thread, under the shared state's read lock.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/list_state.h"
#include "app/toolkit/modal_dialog.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {

// The channel menu's edit and invite entries open `dialog`; the participant
// menu's profile entry toggles `profile_card`.
void channel_menu(std::optional<ModalDialog>& dialog, bool open, bool muted, const std::string& server, const Channel& channel, bool may_manage,
                  std::vector<UiAction>& actions);
void participant_menu(std::optional<ProfileCardTarget>& profile_card, bool open, const state::SharedState& s, const state::ServerState& server,
                      const std::string& user, ImVec2 row_min, ImVec2 row_max, std::vector<UiAction>& actions);
void member_menu(bool open, const state::SharedState& s, const state::ServerState& server, const Member& member,
                 std::vector<UiAction>& actions);
void conversation_menu(bool open, bool muted, const state::SharedState& s, const std::string& server,
                       std::int64_t channel, const std::string& user, std::vector<UiAction>& actions);
void friend_menu(bool open, const state::SharedState& s, const std::string& user, std::vector<UiAction>& actions);

}  // namespace tovra::app
