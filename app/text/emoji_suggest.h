#pragma once
// Typing emoji by name: the ":query" at the end of the composer's text and
// the up to eight emoji it offers (the server's custom emoji first, then
// built-in shortcodes), applying a chosen one, and the expansion of
// ":name:" when a message is sent. Every built-in emoji honours the user's
// skin tone (0 none, 1..5 the modifiers U+1F3FB..U+1F3FF, anything else none).
//
// Thread: the GUI thread, under the frame's read lock; nothing is cached.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/text/emoji_text.h"
#include "app/base/suggestion.h"
#include "engine/state/server_state.h"

namespace tovra::chat {

struct EmojiQuery {
  std::size_t start = 0;  // byte offset of the colon
  std::string query;      // after it, lower case
  bool operator==(const EmojiQuery&) const = default;
};

// A colon at the start or after white space, then 2..32 of [A-Za-z0-9_+-]
// up to the end of the text.
std::optional<EmojiQuery> emoji_query(std::string_view text);
// The query replaced by `insert` and one space; unchanged without a query.
void apply_emoji_suggestion(std::string& text, std::string_view insert);
// ":name:" outside backquotes becomes the server's custom emoji of exactly
// that name, else the built-in emoji of that shortcode (lower-cased).
std::string expand_emoji_shortcodes(const state::ServerState& server, std::string_view text, std::uint8_t tone,
                                    const emoji::EmojiIndex& ix = emoji::index());

}  // namespace tovra::chat

namespace tovra::emoji {

// At most eight rows for the query at the end of `text`.
std::vector<chat::Suggestion> suggestions(const state::ServerState& server, std::string_view text, std::uint8_t tone,
                                          const EmojiIndex& ix = index());
// The item's text in the tone (its own when it has no tones or the tone is
// not 1..5).
const std::string& tone_text(const Item& item, std::uint8_t tone);
// The picker's entry of an item in the tone; none when neither the toned
// text nor the item's own is a known emoji.
std::optional<PickerEntry> item_with_tone(std::uint8_t tone, const Item& item, const EmojiIndex& ix = index());

}  // namespace tovra::emoji
