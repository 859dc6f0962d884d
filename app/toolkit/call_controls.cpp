/*
 * Draws the call bar's buttons one call at a time, each taking its place from the shared ButtonRow
 * and moving it on, so call order is left-to-right order. The glyph functions match ControlGlyph
 * and turn a state flag into an icon's colour.
 */
#include "app/toolkit/call_controls.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/toolkit/draw.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/theme.h"

namespace tovra::stage {

// Channels are scaled apart so none carries into its neighbour: 0x80 becomes 160 (0xA0), 0xF0
// stops at 255, and 0 stays 0.
std::uint32_t hover_fill(std::uint32_t base) {
  std::uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const float v = static_cast<float>((base >> shift) & 0xFF);
    out |= static_cast<std::uint32_t>(std::min(255.0f, std::max(0.0f, v * 1.25f + 0.5f))) << shift;
  }
  return out;
}

bool call_control_button(ButtonRow& row, std::uint32_t base, std::string_view tooltip, bool state,
                         ControlGlyph glyph) {
  const ImVec2 min(row.x, row.centre_y - row.height / 2);
  const ImVec2 max(row.x + 54, row.centre_y + row.height / 2);
  row.x += 54 + row.gap;
  ImGui::SetCursorScreenPos(min);
  const std::string id(tooltip);
  // The tooltip doubles as the widget's ID, so buttons under the same ID scope need different
  // texts.
  const app::ClickResponse r = app::click_sense(ImGui::GetID(id.c_str()), min, max);
  const std::uint32_t fill = r.hovered ? hover_fill(base) : base;
  ImDrawList* l = ImGui::GetWindowDrawList();
  // A height of 54 gives radius 27, a full circle; a lower row gives a pill.
  app::fill_rect(l, min, max, fill, std::trunc(std::clamp(row.height / 2, 0.0f, 255.0f)), "call-button:" + id);
  const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
  glyph(state, l, ImVec2(c.x - 12, c.y - 12), ImVec2(c.x + 12, c.y + 12));
  if (r.hovered) app::tooltip(tooltip);
  return r.clicked;
}

void mic_glyph(bool muted, ImDrawList* l, ImVec2 min, ImVec2 max) {
  icons::microphone(l, min, max, app::rgb(muted ? app::colour::kRed : app::colour::kText), muted);
}

// The last argument is fixed at false, so the flag changes only the colour.
void camera_glyph(bool on, ImDrawList* l, ImVec2 min, ImVec2 max) {
  icons::camera(l, min, max, app::rgb(on ? app::colour::kAccent : app::colour::kText), false);
}

void headphones_glyph(bool deafened, ImDrawList* l, ImVec2 min, ImVec2 max) {
  icons::headphones(l, min, max, app::rgb(deafened ? app::colour::kRed : app::colour::kText), deafened);
}

}  // namespace tovra::stage
