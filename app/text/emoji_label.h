#pragma once
// Labels that show emoji as pictures (hover texts, the reaction row's
// tooltip) and the reaction chip under a message: the emoji, the count,
// marked when the own user reacted. Each adds itself to the current window
// and returns its response; the caller decides what a click does.
//
// Thread: the GUI thread, inside a frame.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/text/emoji_text.h"
#include "app/text/text_layout.h"
#include "app/toolkit/theme.h"

namespace tovra::emoji {

// The text laid out (wrapped at `wrap` when given, rows broken at "\n")
// with each emoji a picture 1.375 times the text size.
app::TextLayout rich_layout(std::string_view text, app::TextStyle style, std::uint32_t colour,
                            std::optional<float> wrap, std::vector<FoundEmoji>* found = nullptr,
                            std::vector<app::GlyphRect>* squares = nullptr);
app::ClickResponse rich_label(std::string_view text, app::TextStyle style, std::uint32_t colour,
                              std::optional<float> wrap, const TextureLookup& lookup);

// The chip's look, in points: 34 + the count's width + 9 wide, 28 high.
inline constexpr float kChipHeight = 28;
inline constexpr std::uint32_t kChipMineFill = 0x3d2618;
inline constexpr std::uint32_t kChipHoverFill = 0x3a312b;
inline constexpr std::uint32_t kChipFill = 0x2f2823;
inline constexpr std::uint32_t kChipMineBorder = 0xff7a3d;
inline constexpr std::uint32_t kChipHoverBorder = 0x3b322c;
float reaction_chip_width(std::size_t count);
app::ClickResponse reaction_chip(std::string_view emoji, std::size_t count, bool mine, const TextureLookup& lookup);

}  // namespace tovra::emoji
