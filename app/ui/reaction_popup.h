#pragma once
// The body of the popup that a message's "Add reaction" button opens: the
// emoji picker, whose choice adds the own reaction, or takes it back when
// the own user already reacted with exactly that emoji, and closes the
// picker. Searching or scrolling keeps it open.
//
// Thread: the GUI thread, under the frame's read lock.
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/text/emoji_picker.h"
#include "proto/records.h"

namespace tovra::app {

// The caller's record: the picker and the message it is open for (none:
// closed).
struct ReactionPicker {
  emoji_picker::EmojiPicker picker;
  std::optional<std::int64_t> message;
};

// Inner margin and fill of the popup's frame.
inline constexpr float kReactionPopupMargin = 10;
inline constexpr std::uint32_t kReactionPopupFill = 0x1e1916;

void reaction_popup_body(ReactionPicker& record, const state::SharedState& state, std::string_view server_key,
                         const Message& message, emoji_picker::Requests& requests, const emoji::TextureLookup& lookup,
                         const emoji::EmojiIndex& ix = emoji::index());

}  // namespace tovra::app
