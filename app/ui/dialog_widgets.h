#pragma once
// Layout pieces every dialog uses: the content width, space, labels that
// wrap at the content width, hints, text boxes with their own ids, button
// rows with right-aligned ends, selectable buttons and a spinner. Sizes are
// in points; each adds itself to the current toolkit window.
//
// Thread: the GUI thread, inside a toolkit window.
#include <imgui.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/fonts.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"

namespace tovra::app::dialogs {

// Text colours and sizes of the dialogs.
inline constexpr std::uint32_t kHintColour = colour::kMutedText;    // #7d7067
inline constexpr std::uint32_t kMutedColour = colour::kSecondaryText;  // #a8998c
inline constexpr std::uint32_t kErrorColour = colour::kRed;         // #e5484d
inline constexpr TextStyle kHintText{12, Family::Proportional};
inline constexpr TextStyle kErrorText{12.5f, Family::Proportional};

// Fixes the dialog's content width for this frame; returns it in pixels.
float content_width(float points);
// The content width fixed last (pixels).
float current_width();
void space(float points);

// A one-line label as a layout item.
void label(TextStyle style, std::uint32_t rrggbb, std::string_view text);
// A label wrapped at the content width (or `width` pixels when given).
void wrapped(TextStyle style, std::uint32_t rrggbb, std::string_view text, float width = 0);
// 12-point hint, wrapped.
void hint(std::string_view text);
// Secondary text at the body size, wrapped.
void muted(std::string_view text);

// A single-line box as wide as `width` pixels (0: the space left), under its
// own id. `max_chars` (0: none) keeps at most that many characters.
FieldResponse text_box(std::string_view id, std::string& buffer, std::string_view hint, float width = 0,
                       std::size_t max_chars = 0, bool focus = false);
// A multi-line box `rows` lines high.
bool text_area(std::string_view id, std::string& buffer, float width, int rows, std::size_t max_chars);
// Cuts `text` after `max_chars` characters (code points).
void keep_chars(std::string& text, std::size_t max_chars);

// A checkbox whose text wraps at the content width; clicking the text
// toggles it too. True when it changed.
bool checkbox(std::string_view id, bool& value, std::string_view text);

// A primary button of at least `min` points; disabled draws dimmed and
// never clicks. True on a click.
bool primary(std::string_view label, ImVec2 min = ImVec2(100, 34), bool enabled = true);
bool danger(std::string_view label, ImVec2 min);
bool plain(std::string_view label);
// A borderless text button in `rrggbb`.
bool text_link(std::string_view label, std::uint32_t rrggbb);
// A selectable button sized to its text (full width when `full`).
bool selectable(std::string_view label, bool selected, bool full = false);

// A row of buttons, left to right with 8 points between them and each item
// centred vertically; right-aligned items go at the row's end, the first
// placed the rightmost. Call place or place_right with an item's size (in
// pixels) just before adding it; the row ends when it goes out of scope.
class ButtonRow {
 public:
  explicit ButtonRow(float height_points = 34);
  ~ButtonRow();
  ButtonRow(const ButtonRow&) = delete;
  ButtonRow& operator=(const ButtonRow&) = delete;
  void place(ImVec2 size);
  void place_right(ImVec2 size);

 private:
  float left_, top_, height_, x_, right_;
};
ImVec2 primary_size(std::string_view label, ImVec2 min = ImVec2(100, 34));
ImVec2 plain_size(std::string_view label);
ImVec2 text_link_size(std::string_view label);

// Notes the last item's rectangle in the draw record as `role` (for the
// toolkit's own widgets, which the record does not see).
void note_item(std::string_view role);

// A spinner as tall as a standard control.
void spinner();

}  // namespace tovra::app::dialogs
