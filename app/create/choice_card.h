#pragma once
// The large clickable card of a choice between ways forward: an icon box
// with a glyph, a bold title with an optional badge, and a description.
// The whole card highlights while hovered and clicks as one.
//
// Thread: the GUI thread, inside a toolkit window.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovra::app {

enum class CardGlyph : std::uint8_t { Link, Cloud, Server };

// Adds a card as wide as the space left; true when it was clicked.
bool choice_card(std::string_view id_source, std::optional<std::string_view> badge, std::string_view title,
                 std::string_view description, CardGlyph glyph = CardGlyph::Cloud);

// Paints a glyph into the square [min, max] (the icon box inset by 7).
void paint_card_glyph(ImDrawList* list, ImVec2 min, float side, CardGlyph glyph);

}  // namespace tovra::app
