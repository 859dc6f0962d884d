#pragma once
// The round and pill-shaped buttons of the call controls bar, placed left to
// right along a row cursor, and the three glyphs that show their state.
//
// Thread: the GUI thread, inside a toolkit window.
#include <imgui.h>

#include <cstdint>
#include <string_view>

namespace tovra::stage {

// The bar's cursor for one frame: where the next button starts, the row's
// centre line, the buttons' height and the gap between them (points).
struct ButtonRow {
  float x = 0;
  float centre_y = 0;
  float height = 54;
  float gap = 10;
};

// Paints a glyph for a captured state flag into a rectangle.
using ControlGlyph = void (*)(bool state, ImDrawList* list, ImVec2 min, ImVec2 max);

// One 54-wide button filled with `base` (lighter under the pointer), corner
// radius half its height, its glyph in the 24 x 24 square at its centre;
// advances the cursor by 54 + gap. True when clicked this frame.
bool call_control_button(ButtonRow& row, std::uint32_t base, std::string_view tooltip, bool state,
                         ControlGlyph glyph);

// The fill under the pointer: each channel x 1.25 + 0.5, truncated, at most 255.
std::uint32_t hover_fill(std::uint32_t base);

void mic_glyph(bool muted, ImDrawList* list, ImVec2 min, ImVec2 max);
void camera_glyph(bool camera_on, ImDrawList* list, ImVec2 min, ImVec2 max);
void headphones_glyph(bool deafened, ImDrawList* list, ImVec2 min, ImVec2 max);

}  // namespace tovra::stage
