#pragma once
// The message rows' rules without drawing: whether a message mentions the
// user, which hover buttons a row offers and how wide its bar is, the reply
// line's text, the author's name colour, which words are GIF links and
// whether the text hides behind the one GIF, what the edit box's keys do,
// an attachment's box and size text, a reaction's hover text and the retry
// of a message that failed to send. Pure: every input is a value.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::chat {

// Someone else's message that the engine's query says mentions the user;
// the own messages never do.
bool mentions_user(const state::ServerState& server, std::string_view own_id, const Message& message);

// Whether the channel is one of the server's direct conversations.
bool is_direct_message(const state::ServerState& server, std::int64_t channel);

enum class BarButton : std::uint8_t { AddReaction, Reply, Edit, Delete };
struct HoverBar {
  std::vector<BarButton> buttons;  // in bar order
  float width = 0;                 // points: 68 for two, 30 more for each further one
};
// Edit on the own messages; Delete on the own and, outside direct
// conversations, on anyone's when the user may manage messages.
HoverBar hover_bar(bool own, bool direct_message, const state::ServerState& server);
inline constexpr float kBarHeight = 32;
inline constexpr float kBarButton = 28;

// "{author}  {excerpt}" (line breaks as spaces, more than 80 characters cut
// to 80 and "…") when the replied message is loaded, else "Original message
// was deleted or is older"; the author when known.
struct ReplyText {
  std::string text;
  std::optional<std::string> author;  // user id
  bool operator==(const ReplyText&) const = default;
};
ReplyText reply_text(const state::ServerState& server, const state::MessageList& loaded, std::int64_t reply_to);
inline constexpr std::size_t kReplyExcerpt = 80;

// The first coloured role the author holds, else the colour of the rank
// (member #eee6df, admin #ec8f63, owner #f5b041); #eee6df for a non-member.
std::uint32_t author_colour(const state::ServerState& server, std::string_view author);

// What this frame's keys do to an edit: Escape ends it and sends nothing
// (and wins over Enter); Enter ends it and sends the trimmed text when it is
// not empty and differs from the trimmed stored content.
struct EditOutcome {
  bool end = false;
  std::optional<std::string> send;
  bool operator==(const EditOutcome&) const = default;
};
EditOutcome edit_keys(bool escape, bool enter, std::string_view edit_text, std::string_view content);

// The box of an attachment before anything has arrived, in points: its
// stored size (320 x 200 when a side is unknown) scaled by the smaller of
// clamp(available, 120, 400) / width and 300 / height, never above 1, and
// each side at least 48.
ImVec2 attachment_box(std::uint32_t width, std::uint32_t height, float available);
// A picture of `picture` scaled into `box` keeping its proportions.
ImVec2 fit_inside(ImVec2 picture, ImVec2 box);
// "{name}  ·  {size}", the size as the image viewer writes it.
std::string attachment_tooltip(const Attachment& a);

// "{names} reacted with {emoji}", the names in stored order.
std::string reaction_hover_text(const state::ServerState& server, const Reaction& reaction);
bool reacted(const Reaction& reaction, std::string_view own_id);

// Retry: the failed copy discarded, then the same message sent again.
void retry_pending(const std::string& server, std::int64_t channel, const state::PendingMessage& pending,
                   std::vector<app::UiAction>& actions);

}  // namespace tovra::chat
