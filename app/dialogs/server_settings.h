#pragma once
// The "Server settings" dialog: which tabs the own user may use, the tab
// row, and the Overview tab (icon, bug-report collection, the GIF search
// key, the name). Everything shown comes from a copy of the server's state
// taken each frame; the dialog value keeps only the key, the edited name
// and the tab.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/ui/dialogs.h"
#include "engine/state/server_state.h"

namespace tovra::app::dialogs {

// Role permission bits the tabs need.
inline constexpr std::uint64_t kManageRoles = 0x10;
inline constexpr std::uint64_t kManageServer = 0x20;
inline constexpr std::uint64_t kManageEmoji = 0x80;

// The tabs the own user may use (none of the first three without a server).
struct SettingsTabs {
  bool overview = false, roles = false, emoji = false, backups = false;
  bool operator==(const SettingsTabs&) const = default;
};
SettingsTabs settings_tabs(const state::ServerState* server, bool can_back_up);
// The tab to show for `tab`: Overview that may not be used gives way to Emoji.
std::uint8_t shown_tab(std::uint8_t tab, const SettingsTabs& tabs);

// The first character of each of the first two words, upper-cased.
std::string server_initials(std::string_view name);

// The Overview tab's body; `server` is null when the server is gone.
void overview_tab(modal::ServerSettings& d, const state::ServerState* server, DialogContext& cx);

}  // namespace tovra::app::dialogs
