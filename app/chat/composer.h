#pragma once
// The composer's input row under a conversation (`composer_input_row`:
// attach button, the emoji-capable input with spelling underlines, the GIF,
// emoji and send buttons, both picker popups) and `channel_view`, which
// places the composer panel (composer_panel.h) under the message list. It
// changes only the App's composer state; what must reach the engine is
// pushed as actions.
//
// Thread: the GUI thread, under the frame's read lock.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/base/chat_key.h"
#include "app/chat/chat_groups.h"
#include "app/text/emoji_text.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {
struct DialogState;
struct FrameContext;
}

namespace tovra::chat {

// One conversation as the composer sees it.
struct Conversation {
  std::string server_key;
  std::int64_t channel = 0;
  std::string name;            // the channel's name, or the other member's for a DM
  bool direct_message = false;
  std::optional<std::string> other_user;  // a DM's other member
  bool beside_stage = false;              // the voice channel's chat next to the call stage
};

// What the frame and the row are given each frame.
struct ComposerInputs {
  const app::FrameContext& ctx;
  const ChatGroups& groups;
  const state::SharedState& shared;
  const state::ServerState& server;
  const Conversation& conversation;
  std::vector<app::UiAction>& actions;
};

// The input's widget id: ("composer", channel id, server key), never 0, so
// each conversation keeps its own caret.
ImGuiID composer_id(const ChatKey& key);

// The input row and its popups; edits `draft`.
void composer_input_row(const ComposerInputs& in, std::string& draft, ImGuiID id);

// The paper-plane button; its response.
struct SendButton {
  bool clicked = false;
  bool hovered = false;
  ImVec2 min, max;
};
SendButton send_button(bool enabled);

// Whether the X server's key map has the V key down; "not held" when no
// display opens.
bool paste_key_held();

// Custom emoji pictures of `server` through the App's picture cache.
emoji::TextureLookup custom_emoji_texture(const app::FrameContext& ctx, std::string server);

// The conversation on screen (channel_view.cpp): the header, the message
// list, then the composer at the bottom.
void channel_view(const ComposerInputs& in);

}  // namespace tovra::chat
