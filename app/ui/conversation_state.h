#pragma once
// What the App keeps for the conversations between frames: the first pages
// asked for, the one reaction popup (the message it is open for and its
// picker with the search text), the one message being edited, and the hover
// bar the last frame drew (so the pointer may move from a row onto its bar,
// which reaches above the row, without the row above taking over).
//
// Thread: the GUI thread only.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/base/chat_key.h"
#include "app/ui/reaction_popup.h"

namespace tovra::chat {

// The message being edited and its edit box's text.
struct EditSlot {
  std::int64_t message = 0;
  std::string text;
  bool was_focused = false;   // the box held the keyboard focus last frame
  bool caret_placed = false;  // the caret was put after the text
};

struct ConversationState {
  // Conversations whose first page was asked for and has not arrived.
  std::set<ChatKey> history_requested;
  // reaction_target is `reaction.message`; the picker's search is the
  // popup's search text.
  app::ReactionPicker reaction;
  std::optional<EditSlot> editing;
  // The hover bar drawn last frame: its message and screen rectangle.
  std::optional<std::int64_t> bar_message;
  std::uint64_t bar_frame = 0;
  ImVec2 bar_min{0, 0}, bar_max{0, 0};
};

}  // namespace tovra::chat
