#pragma once
// Filling simple polygons that may be concave: ear clipping into triangles,
// and a fill that writes those triangles straight into a draw list (the
// toolkit's own fill only handles convex shapes).
#include <imgui.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tovra::icons {

using Triangle = std::array<std::uint32_t, 3>;

// Ear clipping of a simple polygon; indices into `points`. A clockwise
// outline (negative shoelace sum) is walked backwards. Stops early, with the
// triangles found so far, when no ear is left (a polygon that crosses itself).
std::vector<Triangle> triangulate(const std::vector<ImVec2>& points);

// One triangle mesh: every vertex in `colour`.
void add_mesh(ImDrawList* list, const std::vector<ImVec2>& points, const std::vector<Triangle>& triangles,
              ImU32 colour);

// triangulate, then add_mesh.
void fill_polygon(ImDrawList* list, const std::vector<ImVec2>& points, ImU32 colour);

}  // namespace tovra::icons
