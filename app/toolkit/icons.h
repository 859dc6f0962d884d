#pragma once
// Painted glyphs: every icon of the client is drawn at run time from the
// toolkit's vector primitives into a rectangle the caller picks, in a colour
// the caller picks. A glyph measures itself by the rectangle's width `s`;
// strokes are centred on their path, rectangle outlines lie inside the
// rectangle, corner radii are whole points. Painters keep no state.
//
// Thread: the GUI thread (they add to a draw list).
#include <imgui.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace tovra::app {
class TextLayout;
}

namespace tovra::icons {

// Fixed colours inside glyphs (0xRRGGBB).
inline constexpr unsigned kSlashOutline = 0x1e1916;
inline constexpr unsigned kSlashRed = 0xe5484d;
inline constexpr unsigned kCheckInk = 0x1b1411;
inline constexpr unsigned kLampGreen = 0x6cc070;
inline constexpr unsigned kMisspelled = 0xf24b4f;

void fullscreen(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour, bool exit);
void headphones(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour, bool slashed);
void microphone(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour, bool slashed);
void camera(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour, bool slashed);
void eye(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void composer_glyph(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void chat_bubble(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void check_mark(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void gear(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void text_channel(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void picker_glyph(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void crown(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void reply_arrow(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void smiley(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void hang_up(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void people(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void screen_share(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void accent_glyph(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void sound_waves(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);

// The three glyphs only the icon buttons draw.
void cross(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour);
void plus(ImDrawList* list, ImVec2 min, ImVec2 max, ImU32 colour, float stroke_pt);
void waste_bin(ImDrawList* list, ImVec2 min, ImVec2 max);

// n + 1 points on the circle (centre, radius) from angle a0 to a1, both
// included; point k at a0 + k (a1 - a0) / n.
std::vector<ImVec2> arc_points(int n, ImVec2 centre, float radius, float a0, float a1);

// A closed path of 26 points: a capsule of size d along the rising
// diagonal, centred on `centre`, for the chain-link mark.
struct PathShape {
  std::vector<ImVec2> points;
  bool closed = true;
  float stroke_width = 1;
  ImU32 stroke_colour = 0;
  void add_to(ImDrawList* list) const;
};
PathShape capsule_outline(float d, float stroke_width, ImU32 stroke_colour, ImVec2 centre);

// The chain-link tile of the add-a-server dialog: 40 x 40 at `min`.
void chain_link_tile(ImDrawList* list, ImVec2 min);

// A wavy red line under every run of characters whose index lies in one of
// the half-open `ranges` [start, end); a run ends at a glyph outside them and
// at the end of each row. `origin` is where the text was painted.
void squiggle_underline(ImDrawList* list, const app::TextLayout& text,
                        const std::vector<std::pair<std::size_t, std::size_t>>& ranges, ImVec2 origin);

// A corner radius of `fraction` of `s`, in whole points 0..255.
float whole_radius(float value);

}  // namespace tovra::icons
