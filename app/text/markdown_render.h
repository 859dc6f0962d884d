#pragma once
// Drawing message text into the current window's vertical layout: code
// boxes, quotes with their bar, and paragraphs as one clickable label each,
// with emoji painted over the room the text keeps for them (only inside the
// clip; custom emoji show ":name:" on hover). Over a link's characters the
// pointer is the hand, and a primary click follows the link (open_url with
// the platform's opener).
//
// The text is parsed again every call; nothing is kept between frames.
//
// Thread: the GUI thread, inside a frame.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/text/emoji_text.h"
#include "app/text/markdown_parse.h"
#include "app/text/text_layout.h"
#include "app/toolkit/platform.h"
#include "app/toolkit/ui_action.h"

namespace tovra::markdown {

// Text colours of a message: stored, still being sent, failed to send.
inline constexpr std::uint32_t kStoredText = 0xe6ddd5;
inline constexpr std::uint32_t kPendingText = 0x7d7067;
inline constexpr std::uint32_t kFailedText = 0xe5484d;

inline constexpr std::uint32_t kCodeText = 0xf2d9c4;
inline constexpr std::uint32_t kCodeBackground = 0x1a1512;
inline constexpr std::uint32_t kCodeBorder = 0x3b322c;
inline constexpr std::uint32_t kLinkText = 0xffad7a;
inline constexpr std::uint32_t kMentionText = 0xffb347;
inline constexpr std::uint32_t kMentionBackground = 0x4a2c1a;
inline constexpr std::uint32_t kQuoteBar = 0x7d7067;
inline constexpr std::uint32_t kQuoteText = 0xa8998c;

inline constexpr app::TextStyle kInlineCodeStyle{13.5f, app::Family::Monospace};
inline constexpr app::TextStyle kCodeBlockStyle{13.0f, app::Family::Monospace};

// The formats of a scanned text's runs for the layout.
std::vector<app::TextRun> layout_runs(const InlineText& text, std::uint32_t colour, float emoji_size);

// What a paragraph's label did this frame.
struct InlineResponse {
  ImVec2 min{0, 0}, max{0, 0};  // on screen
  bool hovered = false, clicked = false;
  int hovered_link = -1;                   // the LinkSpan under the pointer
  std::optional<std::string> followed;     // the link a click followed
};

// One paragraph or quote text as a single label.
InlineResponse render_inline(std::string_view text, std::uint32_t colour, const std::vector<std::string>& mention_names,
                             float wrap_width, float emoji_size, const emoji::TextureLookup& lookup,
                             const app::Platform& platform, std::vector<app::UiAction>& actions);

// The code in its box (the wrap width is the column's).
void code_block(std::string_view code, float wrap_width);
// The bar and the quoted text beside it.
InlineResponse quote_block(std::string_view text, const std::vector<std::string>& mention_names, float wrap_width,
                           float emoji_size, const emoji::TextureLookup& lookup, const app::Platform& platform,
                           std::vector<app::UiAction>& actions);

// The whole message at the cursor, as wide as the column.
void render_message(std::string_view text, std::uint32_t colour, const std::vector<std::string>& mention_names,
                    const emoji::TextureLookup& lookup, const app::Platform& platform,
                    std::vector<app::UiAction>& actions);

}  // namespace tovra::markdown
