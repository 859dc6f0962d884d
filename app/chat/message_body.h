#pragma once
// The body of a stored message inside its row: the avatar (or, under the
// same author, the send time while the pointer is on the first line), the
// author line, the text with its GIF links, "(edited)", the inline edit box
// in place of the text while the message is edited, the attachment strip
// and the reaction row with each chip's hover text.
//
// Thread: the GUI thread, under the frame's read lock.
#include <string>
#include <string_view>
#include <vector>

#include "app/text/emoji_text.h"
#include "app/toolkit/fonts.h"
#include "app/chat/chat_groups.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {
struct FrameContext;
}

namespace tovra::chat {

struct BodyContext {
  const app::FrameContext& ctx;
  const ChatGroups& groups;
  const state::ServerState& server;
  const Message& message;
  bool grouped = false;  // continues the author group above
  const std::string& author_name;
  const Member* author = nullptr;  // none: not in the member map
  bool editing = false;            // the App's edit slot holds this message
  std::vector<app::UiAction>& actions;
  const std::string& server_key;
  std::string_view own_id;
  const std::vector<std::string>& mention_names;
};

// 16 points, the 40-point gutter, 6 points, then the content column (which
// starts 62 points from the row's left edge).
void message_body(const BodyContext& c);
void message_content(const BodyContext& c);
// The name in bold 14.5 in its colour, then the send time.
void author_line(const BodyContext& c);
// The edit box over the column with its hint; Escape (taken through the
// key gate) ends the edit, Enter ends it and sends a changed text.
void edit_box(const BodyContext& c);
// The attachments in a wrapping row, 6 points apart both ways.
void attachment_strip(const app::FrameContext& ctx, app::DialogState& dialog_state, const std::string& server_key,
                      const std::vector<Attachment>& attachments);
// One chip per reaction, 6 points apart; a click adds or takes back the own one.
void reaction_row(const BodyContext& c);

// The custom emoji of a server, from the App's picture cache.
emoji::TextureLookup server_emoji(const app::FrameContext& ctx, const std::string& server_key);
// Text wrapped at the column's right edge, as a layout item.
void wrapped_text(std::string_view text, app::TextStyle style, std::uint32_t colour);

inline constexpr const char* kEditHint = "escape to cancel \u2022 enter to save";

}  // namespace tovra::chat
