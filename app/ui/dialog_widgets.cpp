/*
 * Draws the shared pieces of the dialogs as ImGui layout items and edits the caller's strings and
 * flags in place. A dialog calls content_width first: it stores the width and left edge that
 * wrapped text and button rows measure against. Text painted straight onto the draw list is paired
 * with a Dummy of its size, because painting alone does not move the layout cursor. Several
 * functions query ImGui's last item, so the order of calls inside them matters.
 */
#include "app/ui/dialog_widgets.h"

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "app/toolkit/draw.h"
#include "app/toolkit/form_controls.h"
#include "app/toolkit/imgui_scope.h"
#include "app/text/text_layout.h"

namespace tovra::app::dialogs {
namespace {
// One pair serves whichever dialog is being drawn; the values stay until the next content_width
// call, so a dialog that skips it inherits the previous one's measures.
float g_width = 400;  // the content width of the dialog drawn now (pixels)
float g_left = 0;     // its left edge
float pt(float points) { return points * fonts().scale(); }
}  // namespace

float content_width(float points) {
  g_width = pt(points);
  g_left = ImGui::GetCursorScreenPos().x;
  // The frame sizes itself to its content: this keeps it this wide.
  ImGui::Dummy(ImVec2(g_width, 0));
  return g_width;
}

float current_width() { return g_width; }

void space(float points) { ImGui::Dummy(ImVec2(0, pt(points))); }

void label(TextStyle style, std::uint32_t c, std::string_view text) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // draw_text returns the size it painted, which becomes the reserved space.
  ImGui::Dummy(draw_text(ImGui::GetWindowDrawList(), at, style, c, text));
}

void wrapped(TextStyle style, std::uint32_t c, std::string_view text, float width) {
  // Measures from the cursor to the content's right edge, so indented text ends at the same edge.
  // With the left edge at 100, a width of 400 and the cursor at 130, 370 pixels remain.
  if (width <= 0) width = std::max(1.0f, g_left + g_width - ImGui::GetCursorScreenPos().x);
  const TextLayout t = TextLayout::plain(std::string(text), TextFormat{style, c}, width);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  t.paint(ImGui::GetWindowDrawList(), at);
  ImGui::Dummy(ImVec2(std::max(t.size().x, 1.0f), t.size().y));
}

void hint(std::string_view text) { wrapped(kHintText, kHintColour, text); }
void muted(std::string_view text) { wrapped(kBodyText, kMutedColour, text); }

void keep_chars(std::string& text, std::size_t max_chars) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // a continuation byte
    // A character is counted at its first byte, so the cut never splits one. For "aéb" and a limit
    // of 2, the third start is at byte 3, and the text keeps "aé".
    if (count++ == max_chars) {
      text.resize(i);
      return;
    }
  }
}

FieldResponse text_box(std::string_view id, std::string& buffer, std::string_view hint_text, float width,
                       std::size_t max_chars, bool focus) {
  // The inner label is the same "##field" for each box, so this scope is what tells two boxes in
  // one window apart.
  IdScope scope(id);
  // Typing goes into the box while no other widget is in use.
  if (focus && !ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
  FieldResponse r;
  if (width > 0) {
    {
      StyleVars padding(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
      ImGui::SetNextItemWidth(width);
      const std::string h(hint_text);
      r.submitted = ImGui::InputTextWithHint("##field", h.c_str(), &buffer, ImGuiInputTextFlags_EnterReturnsTrue);
    }
    // These queries refer to the item added last, so nothing may be added between the input and
    // them.
    r.changed = ImGui::IsItemEdited();
    r.focused = ImGui::IsItemFocused();
    r.lost_focus = ImGui::IsItemDeactivated();
  } else {
    r = text_field(buffer, hint_text);
  }
  if (max_chars) keep_chars(buffer, max_chars);
  return r;
}

bool text_area(std::string_view id, std::string& buffer, float width, int rows, std::size_t max_chars) {
  IdScope scope(id);
  // The padding above and below is added once for the whole box, not per row.
  const float h = ImGui::GetTextLineHeight() * rows + ImGui::GetStyle().FramePadding.y * 2;
  const bool changed = ImGui::InputTextMultiline("##area", &buffer, ImVec2(width, h));
  if (max_chars) keep_chars(buffer, max_chars);
  return changed;
}

bool checkbox(std::string_view id, bool& value, std::string_view text) {
  const std::string l = "##" + std::string(id);
  bool changed = checkbox_control(l.c_str(), &value);
  ImGui::SameLine(0, ImGui::GetStyle().ItemInnerSpacing.x);
  const float y = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(y + ImGui::GetStyle().FramePadding.y);
  wrapped(kBodyText, colour::kText, text);
  // Tests the Dummy that wrapped just added, so the text has to stay the last item before this
  // line. The box has already updated value itself; a click on the text flips it here.
  if (ImGui::IsItemClicked()) {
    value = !value;
    changed = true;
  }
  return changed;
}

bool primary(std::string_view text, ImVec2 min, bool enabled) {
  const FilledButton b = primary_button(text, min);
  if (enabled) return b.add().clicked;
  // Dimmed: the fill and label at 40 % over the dialog's fill.
  FilledButton dim = b;
  dim.fill = 0x7a4029;
  dim.label_colour = 0x4a3a30;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // Painting with a plain Dummy registers nothing that can be clicked, yet takes up the space of
  // the painted button, so the layout stays steady when enabled changes.
  ImGui::Dummy(dim.paint(ImGui::GetWindowDrawList(), at, WidgetState::NonInteractive));
  return false;
}

bool danger(std::string_view text, ImVec2 min) { return danger_button(text, min).add().clicked; }

bool plain(std::string_view text) { return plain_button(text).clicked; }

float plain_width(std::string_view text) { return plain_button_size(text).x; }

bool text_link(std::string_view text, std::uint32_t c) {
  const ImVec2 size = measure_text(kButtonText, text);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const std::string id(text);
  // The id is hashed from the text within the current ID scope, so two links with equal text need
  // different scopes.
  const ClickResponse r = click_sense(ImGui::GetID(id.c_str()), min, ImVec2(min.x + size.x, min.y + size.y));
  draw_text(ImGui::GetWindowDrawList(), min, kButtonText, c, text);
  if (r.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, min.y + size.y), ImVec2(min.x + size.x, min.y + size.y), rgb(c));
  }
  return r.clicked;
}

bool selectable(std::string_view text, bool selected, bool full) {
  const std::string l(text);
  // A width of 0 makes ImGui's Selectable fill the space left; a height of 0 means one text line.
  const ImVec2 size = full ? ImVec2(0, 0) : ImVec2(ImGui::CalcTextSize(l.c_str()).x, 0);
  const bool clicked = ImGui::Selectable(l.c_str(), selected, 0, size);
  note_item("selectable:" + l);
  return clicked;
}

ImVec2 primary_size(std::string_view text, ImVec2 min) { return primary_button(text, min).size(); }
ImVec2 plain_size(std::string_view text) { return plain_button_size(text); }
ImVec2 text_link_size(std::string_view text) { return measure_text(kButtonText, text); }

ButtonRow::ButtonRow(float height_points) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  left_ = x_ = at.x;
  top_ = at.y;
  height_ = pt(height_points);
  // Taken from the stored content width, so content_width must have run before a row is built.
  right_ = g_left + g_width;
}

ButtonRow::~ButtonRow() {
  ImGui::SetCursorScreenPos(ImVec2(left_, top_ + height_));
  // An empty item after moving the cursor makes ImGui count the row's height in the window's
  // content size.
  ImGui::Dummy(ImVec2(0, 0));
}

// A taller item raises the row's height for itself and later items; those already placed stay
// where they are. In a 34 pixel row, a 20 pixel item starts 7 below the top.
void ButtonRow::place(ImVec2 size) {
  height_ = std::max(height_, size.y);
  ImGui::SetCursorScreenPos(ImVec2(x_, top_ + (height_ - size.y) / 2));
  x_ += size.x + pt(8);
}

void ButtonRow::place_right(ImVec2 size) {
  height_ = std::max(height_, size.y);
  // With the right end at 400 and scale 1, items 100 and 60 wide start at 300 and 232.
  right_ -= size.x;
  ImGui::SetCursorScreenPos(ImVec2(right_, top_ + (height_ - size.y) / 2));
  right_ -= pt(8);
}

// Reads the last item's rectangle, so it belongs directly after that item.
void note_item(std::string_view role) {
  if (DrawRecord::enabled())
    DrawRecord::note({DrawnItem::Kind::Rect, std::string(role), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), 0, 0,
                      {}});
}

void spinner() {
  const float size = ImGui::GetFrameHeight();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy(ImVec2(size, size));
  const ImVec2 c(min.x + size / 2, min.y + size / 2);
  const float r = size * 0.35f;
  // The angle comes from the clock, so no state is kept and the speed does not depend on the frame
  // rate: 6 radians a second is roughly one turn.
  const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
  ImDrawList* l = ImGui::GetWindowDrawList();
  l->PathArcTo(c, r, start, start + 4.5f, 24);
  l->PathStroke(rgb(kMutedColour), 0, 2.5f);
}

}  // namespace tovra::app::dialogs
