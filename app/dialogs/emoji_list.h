#pragma once
// The custom emoji of a server as the Emoji page of its settings lists them:
// picture, a name field that renames when it loses the focus, who added it,
// and a remove button; four cells a row in the page's grid holder.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/picture_lookups.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/server_state.h"

namespace tovra::app::dialogs {

// The header row and one row per custom emoji, inside emoji_grid_holder.
// `drafts` holds the names being typed (emoji id -> name), dropped once a
// field loses the focus.
void custom_emoji_grid(const state::ServerState& server, std::map<std::string, std::string>& drafts,
                       const PictureSource& pictures, std::vector<UiAction>& actions);

// Trimmed: 2 to 32 characters, each an ASCII letter, digit or '_'.
bool emoji_name_ok(std::string_view trimmed);
// What a name field that lost the focus asks for: a rename, the refusal
// notice, or nothing (unchanged). The draft is dropped in every case.
std::optional<UiAction> finish_rename(const std::string& server, const CustomEmoji& emoji, std::string_view draft);
inline constexpr std::string_view kEmojiNameRule = "Emoji names are 2\u201332 letters, numbers or underscores.";

}  // namespace tovra::app::dialogs
