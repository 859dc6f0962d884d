#pragma once
// The secondary-click menus of the side lists' rows. Until the full menus
// arrive each is a popup that names itself; the rows already open them with
// everything the menus will need.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <cstdint>
#include <string>
#include <vector>

#include "app/ui_action.h"
#include "engine/shared_state.h"

namespace tovra::app {

class App;

// Opens the popup `id` when `open`, and draws it while it is open.
void row_menu(const std::string& id, bool open, const std::string& title);

void channel_menu(bool open, bool muted, const std::string& server, const Channel& channel, bool may_manage,
                  std::vector<UiAction>& actions);
void participant_menu(bool open, const state::ServerState& server, const std::string& user,
                      std::vector<UiAction>& actions);
void member_menu(bool open, bool can_message, const state::ServerState& server, const Member& member, bool own,
                 bool outranks, std::vector<UiAction>& actions);
void conversation_menu(bool open, bool muted, const std::string& server, std::int64_t channel, const std::string& user,
                       std::vector<UiAction>& actions);
void friend_menu(bool open, const std::string& user, std::vector<UiAction>& actions);

}  // namespace tovra::app
