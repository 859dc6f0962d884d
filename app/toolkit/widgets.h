#pragma once
// The shared widgets of dialogs, settings pages and side lists: filled
// buttons, titles, section labels, the text box, the drop-down with a
// "Default" entry, the microphone level meter, round avatars and the line
// that describes a server connection. Each adds itself to the current
// toolkit window (or paints into a given draw list) and returns at once.
//
// Thread: the GUI thread, inside a toolkit window. The pure helpers below
// each widget are what the widget draws, for tests.
#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/base/text_case.h"
#include "app/toolkit/theme.h"
#include "engine/state/conn_status.h"

namespace tovra::app {

// A filled button, not yet added: label in the bold family at 14 points.
struct FilledButton {
  std::string label;
  std::uint32_t label_colour;
  std::uint32_t fill;
  ImVec2 min_size{0, 0};  // points; a dialog row's buttons are at least 100 x 34
  // Its size in pixels.
  ImVec2 size() const;
  // Adds it at the layout cursor; its response.
  ClickResponse add() const;
  // Paints it at `min` in a state without adding it; its size.
  ImVec2 paint(ImDrawList* list, ImVec2 min, WidgetState state) const;
};
FilledButton primary_button(std::string_view label);  // #1b1411 on #ff7a3d
FilledButton danger_button(std::string_view label);   // white on #e54d48
// The same with a minimum size in points.
FilledButton primary_button(std::string_view label, ImVec2 min_size);
FilledButton danger_button(std::string_view label, ImVec2 min_size);

// A button of the theme's look (fill, border and growth by state), its
// label in the button text style; `id` tells apart buttons whose label
// changes (none: the label).
ClickResponse plain_button(std::string_view label, std::string_view id = {});
ImVec2 plain_button_size(std::string_view label);

// Bold 20 #eee6df, then 4 points of space.
void page_title(std::string_view text);
// 8 points of space, then the text upper-cased, bold 11.5 #a8998c.
void section_label(std::string_view text);

// A one-line text box as wide as the space left, bound to `buffer`.
struct FieldResponse {
  bool changed = false;
  bool focused = false;
  bool submitted = false;  // Enter pressed while focused
  bool lost_focus = false;
};
FieldResponse text_field(std::string& buffer, std::string_view hint);

// A drop-down 250 wide whose first entry "Default" clears the choice.
// True when a click changed the choice.
using Choice = std::pair<std::string, std::string>;  // key, label
bool choice_with_default(std::string_view id, std::optional<std::string>& current, const std::vector<Choice>& choices);
// What its closed face shows: the current choice's label, else "Default".
std::string choice_face(const std::optional<std::string>& current, const std::vector<Choice>& choices);
// The highlighted entry of the open list: 0 for "Default", i + 1 for choice
// i, none when the current key is not listed.
std::optional<std::size_t> choice_highlight(const std::optional<std::string>& current,
                                            const std::vector<Choice>& choices);

// The level bar: width min(available, 320), 10 high.
struct MeterShapes {
  float bar_right;  // x of the level bar's right end
  std::uint32_t bar_colour;
  std::optional<float> marker_x;  // the threshold line
};
MeterShapes meter_shapes(float left, float width, float level_db, float threshold_db, bool show_marker);
void level_meter(bool show_marker, float level_db, float threshold_db);

// A round avatar: an amber ring while speaking, the picture when given,
// else a coloured disc with the name's first letter.
void paint_avatar(ImDrawList* list, std::string_view key, std::string_view name, bool speaking, ImVec2 centre,
                  float radius, std::uint32_t gap_colour, std::optional<ImTextureID> picture);
// The disc colour of a key (0xRRGGBB): one of eight, by a hash of the bytes.
std::uint32_t avatar_colour(std::string_view key);
// The first character of the name, upper-cased ("?" for an empty name).
std::string avatar_letter(std::string_view name);
// The picture's corner radius: the radius in whole points, at most 255.
float avatar_picture_rounding(float radius);

// The status line of a server connection: none while connected.
std::optional<std::pair<std::string, bool>> connection_status_text(const state::ConnStatus& status);

}  // namespace tovra::app
