#pragma once
// The channel row's menu, the direct conversation row's menu, the server
// button's menu, the server name above the channel list and the line shown
// while a server has no channel open. Who may open the server settings,
// and on which tab, is decided here for the rail, the menu and the header.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/toolkit/menu_entries.h"
#include "app/toolkit/modal_dialog.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {

// The settings tab the own user may open: none without the own record or
// without Manage server and Manage roles; 0 for the owner, an admin or a
// server manager; 1 from the header (0 from the menu) for a role manager.
std::optional<std::uint8_t> settings_tab(const state::ServerState& server, bool from_header);

MenuEntries server_menu(std::vector<UiAction>& actions, const std::string& server_key, const std::string& server_name,
                        bool may_open_settings, bool muted, std::optional<ModalDialog>& dialog);

}  // namespace tovra::app

namespace tovra::chat {

app::MenuEntries channel_menu(std::vector<app::UiAction>& actions, const std::string& server_key, std::int64_t channel,
                              const std::string& name, const std::string& topic, bool muted, bool may_manage,
                              std::optional<app::ModalDialog>& dialog);
app::MenuEntries dm_row_menu(std::vector<app::UiAction>& actions, const std::string& server_key, std::int64_t dm,
                             bool muted, const state::SharedState& shared, const std::string& other);

// The server's name (a click opens the settings where allowed) and the
// invite button beside it.
void server_header(const state::ServerState& server, std::vector<app::UiAction>& actions,
                   std::optional<app::ModalDialog>& dialog);
// The connection line, or "No channels yet." while connected.
std::string no_channel_text(const state::ConnStatus& status);
// That text centred in the space left.
void no_channel_line(const state::ConnStatus& status);

}  // namespace tovra::chat
