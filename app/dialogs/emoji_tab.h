#pragma once
// The Emoji tab of the server settings: the rules text, "Upload emoji"
// through the image chooser with how many of the 250 are used, and the
// server's custom-emoji list in a scroll area. Keeps no state of its own.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "app/ui/picture_lookups.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/server_state.h"

namespace tovra::app::dialogs {

inline constexpr std::size_t kCustomEmojiLimit = 250;

// The list's height in points for `count` emoji (at most 380).
float emoji_list_height(std::size_t count);

// `drafts` and `pictures` go to the emoji grid.
void emoji_tab(std::map<std::string, std::string>& drafts, const PictureSource& pictures, const state::ServerState& server,
               std::vector<UiAction>& actions);

}  // namespace tovra::app::dialogs
