/*
 * Draws small immediate-mode widgets: a call measures its text, places a rectangle at the layout
 * cursor, paints it into the window's draw list and returns this frame's result. Nothing is
 * remembered here between frames; the text buffer and the current choice belong to the caller and
 * are changed in place. The decisions about sizes, colours, highlights and wording sit in helpers
 * that draw nothing, and the drawing functions call those same helpers. Draw-list painting does
 * not move ImGui's cursor, so layout space has to be claimed separately from the painting.
 */
#include "app/toolkit/widgets.h"

#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>

#include "app/toolkit/connection_reason.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"
#include "proto/text.h"

namespace tovra::app {
namespace {

constexpr TextStyle kButtonLabel{14.0f, Family::Bold};
constexpr TextStyle kPageTitle{20.0f, Family::Bold};
constexpr TextStyle kSectionLabel{11.5f, Family::Bold};

// The order matters: avatar_colour indexes this by hash, so moving an entry recolours existing
// keys, and the length must match its modulus of 8.
constexpr std::uint32_t kAvatarColours[8] = {0xffb347, 0x7fc8a9, 0xf08a8a, 0x9fb4ff,
                                             0xd7b2ff, 0xe6d38a, 0x8ad0e6, 0xf2a9c7};

// A text label as a layout item.
void label(TextStyle style, std::uint32_t colour, std::string_view text) {
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 size = draw_text(ImGui::GetWindowDrawList(), pos, style, colour, text);
  // Claims the space just painted; without it the next item would be laid over the text.
  ImGui::Dummy(size);
}

}  // namespace

FilledButton primary_button(std::string_view text) { return {std::string(text), 0x1b1411, colour::kCallToAction}; }
FilledButton danger_button(std::string_view text) { return {std::string(text), 0xffffff, 0xe54d48}; }
FilledButton primary_button(std::string_view text, ImVec2 min_size) {
  FilledButton b = primary_button(text);
  b.min_size = min_size;
  return b;
}
FilledButton danger_button(std::string_view text, ImVec2 min_size) {
  FilledButton b = danger_button(text);
  b.min_size = min_size;
  return b;
}

// Padding and the 40 by 30 floor are used as they are, while min_size is multiplied by the font
// scale: a minimum of 100 by 34 at scale 1.5 gives at least 150 by 51.
ImVec2 FilledButton::size() const {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 text = measure_text(kButtonLabel, label);
  const float s = fonts().scale();
  return ImVec2(std::max({text.x + 2 * style.FramePadding.x, 40.0f, min_size.x * s}),
                std::max({text.y + 2 * style.FramePadding.y, 30.0f, min_size.y * s}));
}

ImVec2 FilledButton::paint(ImDrawList* l, ImVec2 min, WidgetState state) const {
  const ImVec2 size = this->size();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  // Only the border and the growth follow the state; the fill and label colour stay the button's
  // own.
  const WidgetVisuals& v = widget_visuals(state);
  // Growth is painted outside the measured rectangle and left out of the returned size, so
  // hovering does not shift neighbours.
  const ImVec2 a(min.x - v.expansion, min.y - v.expansion), b(max.x + v.expansion, max.y + v.expansion);
  fill_rect(l, a, b, fill, 6, "button:" + label);
  if (v.border_width > 0) l->AddRect(a, b, rgb(v.border), 6, 0, v.border_width);
  const ImVec2 text = measure_text(kButtonLabel, label);
  draw_text(l, ImVec2(min.x + (size.x - text.x) / 2, min.y + (size.y - text.y) / 2), kButtonLabel, label_colour, label);
  return size;
}

ClickResponse FilledButton::add() const {
  const ImVec2 size = this->size();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  // The press is sensed before painting, so the look matches this frame's input, with held winning
  // over hovered. The ID comes from the label, so equal labels in one ID scope would collide.
  ClickResponse r = click_sense(ImGui::GetID(label.c_str()), min, max);
  paint(ImGui::GetWindowDrawList(), min,
        r.held ? WidgetState::Active : r.hovered ? WidgetState::Hovered : WidgetState::Inactive);
  return r;
}

ImVec2 plain_button_size(std::string_view text) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 t = measure_text(kButtonText, text);
  return ImVec2(std::max(t.x + 2 * style.FramePadding.x, 40.0f), std::max(t.y + 2 * style.FramePadding.y, 30.0f));
}

ClickResponse plain_button(std::string_view text, std::string_view id) {
  const ImVec2 size = plain_button_size(text);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + size.x, min.y + size.y);
  // A stable id keeps a press alive when the text changes between frames. The copy is needed
  // because GetID wants a terminated string, which a string_view does not promise.
  const std::string key(id.empty() ? text : id);
  ClickResponse r = click_sense(ImGui::GetID(key.c_str()), min, max);
  const WidgetVisuals& v =
      widget_visuals(r.held ? WidgetState::Active : r.hovered ? WidgetState::Hovered : WidgetState::Inactive);
  const ImVec2 a(min.x - v.expansion, min.y - v.expansion), b(max.x + v.expansion, max.y + v.expansion);
  ImDrawList* l = ImGui::GetWindowDrawList();
  fill_rect(l, a, b, v.fill, v.rounding, "button:" + std::string(text));
  if (v.border_width > 0) l->AddRect(a, b, rgb(v.border), v.rounding, 0, v.border_width);
  const ImVec2 t = measure_text(kButtonText, text);
  draw_text(l, ImVec2(min.x + (size.x - t.x) / 2, min.y + (size.y - t.y) / 2), kButtonText, v.fg, text);
  return r;
}

void page_title(std::string_view text) {
  label(kPageTitle, colour::kText, text);
  ImGui::Dummy(ImVec2(0, 4));
}

void section_label(std::string_view text) {
  // The gap is an item of its own, so the style's item spacing comes on top of the 8.
  ImGui::Dummy(ImVec2(0, 8));
  label(kSectionLabel, colour::kSecondaryText, upper_case(text));
}

// The ID is fixed, so two fields in one window need different ID scopes around them.
FieldResponse text_field(std::string& buffer, std::string_view hint) {
  FieldResponse r;
  {
    StyleVars padding(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    const std::string hint_text(hint);
    r.submitted = ImGui::InputTextWithHint("##field", hint_text.c_str(), &buffer, ImGuiInputTextFlags_EnterReturnsTrue);
  }
  // EnterReturnsTrue makes the input's return value mean Enter rather than an edit, so edits are
  // asked for here. These queries concern the last item and must stay ahead of any other widget.
  r.changed = ImGui::IsItemEdited();
  r.focused = ImGui::IsItemFocused();
  r.lost_focus = ImGui::IsItemDeactivated();
  return r;
}

// A key that is not listed also reads "Default", although choice_highlight then lights no row.
std::string choice_face(const std::optional<std::string>& current, const std::vector<Choice>& choices) {
  if (current)
    for (const auto& [key, text] : choices)
      if (key == *current) return text;
  return "Default";
}

std::optional<std::size_t> choice_highlight(const std::optional<std::string>& current,
                                            const std::vector<Choice>& choices) {
  if (!current) return 0;
  // Rows are shifted by one for "Default": with keys a, b, c and current b, i is 1 and the result
  // is 2.
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].first == *current) return i + 1;
  return std::nullopt;
}

bool choice_with_default(std::string_view id, std::optional<std::string>& current, const std::vector<Choice>& choices) {
  bool changed = false;
  // Face and highlight are taken before the rows run, so a click shows in them from the next
  // frame.
  const std::string face = choice_face(current, choices);
  const auto lit = choice_highlight(current, choices);
  ImGui::SetNextItemWidth(250);
  const std::string label = "##" + std::string(id);
  if (ComboScope combo(label.c_str(), face.c_str()); combo) {
    // Picking "Default" when nothing is set is no change. An empty highlight compares unequal to
    // every row number.
    if (ImGui::Selectable("Default", lit == std::size_t{0}) && current) {
      current.reset();
      changed = true;
    }
    for (std::size_t i = 0; i < choices.size(); ++i) {
      // The row index keeps IDs apart when two choices share a label, or one is itself called
      // "Default".
      IdScope id(static_cast<int>(i));
      if (ImGui::Selectable(choices[i].second.c_str(), lit == i + 1) && current != choices[i].first) {
        current = choices[i].first;
        changed = true;
      }
    }
  }
  return changed;
}

MeterShapes meter_shapes(float left, float width, float level_db, float threshold_db, bool show_marker) {
  MeterShapes m{};
  // Maps -80 to 0 dB onto 0 to 1 and clamps beyond: -20 dB gives 0.75, so a 320 wide bar ends 240
  // from the left. The marker uses the same scale, so bar and threshold compare directly.
  const float f = std::clamp((level_db + 80) / 80, 0.0f, 1.0f);
  m.bar_right = left + f * width;
  // The comparison is strict: exactly -12 dB is still green.
  m.bar_colour = level_db > -12 ? 0xe54d48 : 0x6cc070;
  if (show_marker) m.marker_x = left + std::clamp((threshold_db + 80) / 80, 0.0f, 1.0f) * width;
  return m;
}

void level_meter(bool show_marker, float level_db, float threshold_db) {
  const float width = std::min(ImGui::GetContentRegionAvail().x, 320.0f);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + width, min.y + 10);
  // ItemSize advances the layout and ItemAdd registers the rectangle; the painting below does
  // neither.
  ImGui::ItemSize(ImRect(min, max));
  ImGui::ItemAdd(ImRect(min, max), ImGui::GetID("level-meter"));
  ImDrawList* l = ImGui::GetWindowDrawList();
  const MeterShapes m = meter_shapes(min.x, width, level_db, threshold_db, show_marker);
  fill_rect(l, min, max, colour::kHoverFill, 5, "meter:track");
  // At -80 dB or less the bar has no width and is skipped, leaving the bare track.
  if (m.bar_right > min.x) fill_rect(l, min, ImVec2(m.bar_right, max.y), m.bar_colour, 5, "meter:level");
  if (m.marker_x) l->AddLine(ImVec2(*m.marker_x, min.y - 3), ImVec2(*m.marker_x, max.y + 3), rgb(colour::kAccent), 2.0f);
}

std::uint32_t avatar_colour(std::string_view key) {
  std::uint32_t h = 0;
  // Unsigned bytes keep the hash equal on platforms where char is signed, and overflow wraps
  // harmlessly. "ab" gives 97 * 31 + 98 = 3105, and 3105 % 8 picks entry 1; an empty key picks
  // entry 0.
  for (unsigned char b : key) h = h * 31 + b;
  return kAvatarColours[h % 8];
}

// Takes one code point, not one byte, so a multi-byte letter stays whole; when nothing decodes the
// result is "?".
std::string avatar_letter(std::string_view name) {
  std::size_t pos = 0;
  auto cp = text::decode_utf8(name, pos);
  if (!cp) return "?";
  std::string first;
  text::append_utf8(first, *cp);
  return upper_case(first);
}

float avatar_picture_rounding(float radius) { return std::trunc(std::clamp(radius, 0.0f, 255.0f)); }

void paint_avatar(ImDrawList* l, std::string_view key, std::string_view name, bool speaking, ImVec2 c, float r,
                  std::uint32_t gap_colour, std::optional<ImTextureID> picture) {
  // Painted back to front, with the face last. At radius 20 the amber stroke spans 21.25 to 23.75
  // and the gap stroke 19.75 to 21.25, so they meet without overlapping.
  if (speaking) {
    l->AddCircleFilled(c, r + 4, IM_COL32(64, 42, 19, 64));
    l->AddCircle(c, r + 2.5f, rgb(0xffa94d), 0, 2.5f);
    l->AddCircle(c, r + 0.5f, rgb(gap_colour), 0, 1.5f);
  }
  if (picture) {
    l->AddImageRounded(*picture, ImVec2(c.x - r, c.y - r), ImVec2(c.x + r, c.y + r), ImVec2(0, 0), ImVec2(1, 1),
                       IM_COL32_WHITE, avatar_picture_rounding(r));
    return;
  }
  l->AddCircleFilled(c, r, rgb(avatar_colour(key)));
  const std::string letter = avatar_letter(name);
  // The letter grows with the disc: radius 20 gives size 19. Measuring and drawing must share this
  // style or the letter sits off centre.
  const TextStyle style{0.95f * r, Family::Bold};
  const ImVec2 size = measure_text(style, letter);
  draw_text(l, ImVec2(c.x - size.x / 2, c.y - size.y / 2), style, 0x1b1411, letter);
}

// The flag is true only for Failed, whose error text is passed on unchanged; Reconnecting words
// its error through connection_reason.
std::optional<std::pair<std::string, bool>> connection_status_text(const state::ConnStatus& s) {
  switch (s.state) {
    case state::ConnState::Connecting: return std::pair<std::string, bool>{"Connecting…", false};
    case state::ConnState::Connected: return std::nullopt;
    case state::ConnState::Reconnecting:
      return std::pair<std::string, bool>{fmt::format("Reconnecting (try {}): {}", s.attempt, connection_reason(s.error)), false};
    case state::ConnState::Failed: return std::pair<std::string, bool>{s.error, true};
  }
  // Reached only by a value outside the cases above, which then shows no line.
  return std::nullopt;
}

}  // namespace tovra::app
