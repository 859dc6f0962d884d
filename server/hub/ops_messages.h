#pragma once
// Message arms: send, edit, delete, reactions, history pages and typing
// notices. Events go to the message's channel (every live session, or only
// the two members' sessions of a direct-message channel) before the reply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/hub/dispatch.h"

namespace tovra::conn {

// Longest message text, in characters.
inline constexpr std::size_t kMaxMessageChars = 4000;
inline constexpr std::size_t kMaxNonceBytes = 64;
inline constexpr std::size_t kMaxAttachments = 10;
inline constexpr std::uint64_t kMaxDistinctReactions = 20;
// Estimated bytes of a history page beyond which its oldest messages go.
inline constexpr std::uint64_t kHistoryPageBudget = 716'800;

// The text to store: trimmed, then refused (none) when empty or over 4000
// characters, then stripped of control characters (which may leave it empty).
std::optional<std::string> clean_message_text(std::string_view text);

// `text` without characters below U+0020 other than tab and line feed, and
// without U+007F-U+009F.
std::string strip_control_chars(std::string_view text);

// The reply link to store: `reply_to` when that message exists in the same
// channel, else none.
std::optional<std::int64_t> valid_reply_to(hub::Hub& hub, std::optional<std::int64_t> reply_to,
                                           std::int64_t channel_id);

// Whether a trimmed text is accepted as a standard emoji reaction.
bool is_standard_emoji(std::string_view text);

// The estimated encoded size of a message in a history page.
std::uint64_t history_estimate(const Message& m);

// Drops the oldest messages while the page's estimate exceeds the budget and
// two or more remain; clears `complete` when any went.
void cap_history_page(std::vector<Message>& messages, bool& complete, std::uint64_t budget = kHistoryPageBudget);

// The hub step of typing: under the live lock, whether the session may send a
// notice for the channel now (none for 1.5 s after the last one; the time is
// recorded when it may). An unknown session may not.
bool typing_allowed(hub::Hub& hub, std::uint64_t session, std::int64_t channel_id);

Outcome handle(ConnContext& ctx, req::SendMessage& r);
Outcome handle(ConnContext& ctx, req::EditMessage& r);
Outcome handle(ConnContext& ctx, req::DeleteMessage& r);
Outcome handle(ConnContext& ctx, req::React& r);
Outcome handle(ConnContext& ctx, req::FetchHistory& r);
Outcome handle(ConnContext& ctx, req::Typing& r);

}  // namespace tovra::conn
