#pragma once
// The own drawing helpers: every text and shape the views paint themselves
// goes through these, so fonts learn which characters are needed and tests
// can read back what a frame drew (text, rectangle, size, colour).
#include <imgui.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/toolkit/fonts.h"

namespace tovra::app {

struct DrawnItem {
  enum class Kind : std::uint8_t { Text, Rect, Tooltip };
  Kind kind;
  std::string text;  // the text, or the shape's role ("panel:rail", ...)
  ImVec2 min, max;   // screen rectangle in pixels
  float size = 0;    // text size in points (0 for shapes)
  std::uint32_t colour = 0;  // 0xRRGGBB
  std::string font;  // family name for text
};

// Recording is off unless a test or the fixture program turns it on.
// Thread: the GUI thread.
class DrawRecord {
 public:
  static void set_enabled(bool on);
  static bool enabled();
  static void begin_frame();
  static void note(DrawnItem item);
  // The items of the last finished frame, in drawing order.
  static const std::vector<DrawnItem>& last_frame();
  static void end_frame();
  // The last frame as JSON lines (one object per item).
  static std::string last_frame_json();
};

// Fills a rectangle; `role` names it in the record.
void fill_rect(ImDrawList* list, ImVec2 min, ImVec2 max, std::uint32_t rrggbb, float rounding = 0,
               std::string_view role = "rect");

// Draws text with a text style at a position; returns its size in pixels.
ImVec2 draw_text(ImDrawList* list, ImVec2 pos, TextStyle style, std::uint32_t rrggbb, std::string_view text);
// The same with an opacity (255: opaque).
ImVec2 draw_text(ImDrawList* list, ImVec2 pos, TextStyle style, std::uint32_t rrggbb, std::uint8_t alpha,
                 std::string_view text);

// The size text would take, in pixels.
ImVec2 measure_text(TextStyle style, std::string_view text);

// Shows `text` as the tooltip of the hovered item (recorded as a Tooltip),
// unless a menu or drop-down is open over it (see tooltip_allowed).
void tooltip(std::string_view text);
// The same, standing above `item_min` (left-aligned with it) rather than at
// the pointer: for a row of small buttons, whose neighbours it would cover.
void tooltip_above(std::string_view text, ImVec2 item_min);
// False while a popup other than the one being drawn (or its children) is
// open: such a popup lies over the current item.
bool tooltip_allowed();

// Text as a layout item of the current window, centred horizontally in it.
void centred_label(TextStyle style, std::uint32_t rrggbb, std::string_view text);

}  // namespace tovra::app
