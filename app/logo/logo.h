#pragma once
// The product logo, painted from vector primitives at any size: a flame (an
// outer and an inner outline from a table of cubic Bezier segments, turned
// once into points and triangles) over two crossed logs (bars with rounded
// ends and an oval end face, shaded by a four-stop wood gradient).
//
// Design space: the design point (256, 260.5) sits on the rectangle's
// centre and one design unit measures 0.96 x height / 389; the width plays
// no part.
//
// Thread: any one thread at a time per draw list; the table is built once
// per process behind std::call_once.
#include <imgui.h>

#include <vector>

#include "app/logo/triangulate.h"

namespace tovra::icons {

struct Cubic {
  ImVec2 c1, c2, end;
};

// The points of the segments from `start`, 12 per segment at t = k / 12;
// the last point (back on the start) is not kept.
std::vector<ImVec2> flatten_beziers(ImVec2 start, const std::vector<Cubic>& segments);

struct LogoOutline {
  std::vector<ImVec2> points;  // design units
  std::vector<Triangle> triangles;
};
struct LogoTable {
  LogoOutline outer, inner;
};
// Flattens and triangulates the two outlines.
LogoTable build_logo_table();
// The process's table, built on first use.
const LogoTable& logo_table();

// The colour of a screen point on one log: the gradient across the log
// (origin its centre, direction its v, extent its half-thickness).
struct WoodGradient {
  ImVec2 origin, direction;
  float extent;
  ImU32 operator()(ImVec2 p) const;
  // At t across the log: -1 on the edge against -v, +1 on the other.
  static ImU32 at(float t);
};
inline constexpr float kWoodStops[4] = {0.0f, 0.22f, 0.58f, 1.0f};
inline constexpr unsigned kWoodColours[4] = {0xc98a5a, 0xa86a3e, 0x7a4a2a, 0x4e2d1a};

// Appends the 17 points of one log end in the log's frame (x along u, y
// along v): the +u end from (L, -r) round to (L, r), or the -u end from
// (-L, r) round to (-L, -r).
void log_cap_points(std::vector<ImVec2>& out, float half_length, float half_thickness, bool plus_end);

// One log, lengths in points: the body in three gradient bands, its outline
// stroked `hairline` wide with the gradient, the end ring and the end face.
void paint_log(ImDrawList* list, ImVec2 u, ImVec2 v, ImVec2 centre, float half_length, float half_thickness,
               float hairline);

// The whole logo in the rectangle; the hairline is one pixel.
void paint_logo(ImDrawList* list, ImVec2 min, ImVec2 max, float pixels_per_point);

// A stroke whose vertices take their colour from `colour_at` (the toolkit's
// strokes have one colour): one quad per segment.
template <typename ColourAt>
void stroke_coloured(ImDrawList* list, const std::vector<ImVec2>& points, bool closed, float width,
                     const ColourAt& colour_at);

}  // namespace tovra::icons

#include "app/logo/stroke_coloured.inl"
