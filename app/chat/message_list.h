#pragma once
// A conversation's message list: the scroll area that follows the newest
// message, keeps the row on screen in place when older pages arrive above it
// and asks for older pages near its top; inside it the row plan
// (message_plan.h) drawn with only the rows in view, their heights
// remembered per row and width. Also the dividers between days and before
// the first new message, and text with inline emoji laid out for labels.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/text/emoji_text.h"
#include "app/text/text_layout.h"
#include "app/toolkit/ui_action.h"
#include "app/chat/chat_groups.h"
#include "engine/state/shared_state.h"

namespace tovra::app {
struct FrameContext;
struct MessageListMemory;
}

namespace tovra::chat {

// The scroll area of one conversation (a channel, or a direct conversation
// with `dm_with`), `size` large (0: the space left); nothing while no
// history record exists.
void message_list(const app::FrameContext& ctx, const ChatGroups& groups, const state::SharedState& s,
                  const state::ServerState& server, std::int64_t channel, const std::optional<std::string>& dm_with,
                  std::vector<app::UiAction>& actions, ImVec2 size = ImVec2(0, 0));

// Asks a list drawn before for the scroll position `y`, as the wheel would:
// the next frame shows it and the list stops following the newest message.
// Nothing while the list has not been drawn yet.
void scroll_list_to(app::MessageListMemory& memory, float y);

// Whether the list asks for an older page: near the top (below 40 points,
// strictly), the newest page there, not complete, not already loading, and
// more content than fits.
bool wants_older_page(const state::ChannelView& view, float scroll_from_top_pt, float content_height,
                      float visible_height);

void day_divider(std::string_view label);
void new_divider();

// Text at 14.5 points with a blank square for each emoji (1.375 times the
// text size), laid out for `width`; `squares` are where the emoji go, from
// the layout's top-left, in the order of `emoji`.
struct EmojiTextJob {
  app::TextLayout layout;
  std::vector<emoji::FoundEmoji> emoji;
  std::vector<app::GlyphRect> squares;
};
EmojiTextJob emoji_text_job(std::string_view text, float width);
// The runs of that job: the text in runs of 14.5 points with one blank
// square per emoji (found ones go to `found`, in order).
inline constexpr float kEmojiTextSize = 14.5f;
std::vector<app::TextRun> emoji_text_runs(std::string_view text, std::vector<emoji::FoundEmoji>* found = nullptr);

}  // namespace tovra::chat
