#pragma once
// The composer's right-click menu: corrections for the rejected word under
// the pointer, "Add to dictionary", the spelling switch and languages, and
// Cut, Copy and Paste (text, else a clipboard picture as an attachment). It
// works on what the App recorded at the click, never on what the pointer
// hovers later.
//
// Thread: the GUI thread, under the frame's read lock.
#include <imgui.h>

#include <string>
#include <vector>

#include "app/base/chat_key.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {
struct FrameContext;
}

namespace tovra::chat {

struct ComposerState;

// The popup's id in the composer's window.
inline constexpr const char* kComposerMenu = "composer:menu";

// The menu's content while it is open; edits `draft`, the text box `id` and
// the conversation's attachments.
void composer_context_menu(const app::FrameContext& ctx, ComposerState& composer, ImGuiID id, std::string& draft,
                           const state::SharedState& shared, std::vector<app::UiAction>& actions,
                           bool attachments_allowed, const ChatKey& key);

// The "Languages" submenu's rows.
void spell_language_menu(const state::SharedState& shared, std::vector<app::UiAction>& actions);

// A collapsed cursor at `index` in the text box `id`, which takes the keys.
void place_composer_cursor(ImGuiID id, std::size_t index);

}  // namespace tovra::chat
