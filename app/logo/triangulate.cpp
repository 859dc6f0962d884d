/*
 * Splits a simple polygon into triangles and writes them into a draw list in one colour.
 * `triangulate` puts a list of point indices into positive shoelace order, then cuts off one
 * corner at a time until three are left; `add_mesh` shifts those indices to where the draw list's
 * vertices now stand. The corner test and `inside_or_on` both rely on the positive order, so the
 * reversal has to come before the cutting.
 */
#include "app/logo/triangulate.h"

#include <imgui_internal.h>

#include <algorithm>
#include <numeric>

namespace tovra::icons {
namespace {

// q lies inside or on the triangle whose edges all keep it on their left
// (screen coordinates, y down).
bool inside_or_on(ImVec2 a, ImVec2 b, ImVec2 c, ImVec2 q) {
  auto side = [](ImVec2 p0, ImVec2 p1, ImVec2 r) {
    return (p1.x - p0.x) * (r.y - p0.y) - (p1.y - p0.y) * (r.x - p0.x);
  };
  return side(a, b, q) >= 0 && side(b, c, q) >= 0 && side(c, a, q) >= 0;
}

bool same(ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; }

}  // namespace

std::vector<Triangle> triangulate(const std::vector<ImVec2>& points) {
  const std::size_t n = points.size();
  std::vector<Triangle> out;
  if (n < 3) return out;
  std::vector<std::uint32_t> idx(n);
  std::iota(idx.begin(), idx.end(), 0u);
  double area = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const ImVec2 a = points[i], b = points[(i + 1) % n];
    area += static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x;
  }
  if (area < 0) std::reverse(idx.begin(), idx.end());

  while (idx.size() > 3) {
    bool found = false;
    for (std::size_t l = 0; l < idx.size(); ++l) {
      const std::uint32_t ip = idx[(l + idx.size() - 1) % idx.size()], ic = idx[l], in = idx[(l + 1) % idx.size()];
      const ImVec2 p = points[ip], c = points[ic], nx = points[in];
      // The cross product of c - p and nx - p must be positive: (0,0), (1,0), (1,1) give 1 > 0 and
      // pass, while three points on one line give 0 and are skipped.
      if (!((nx.y - p.y) * (c.x - p.x) > (nx.x - p.x) * (c.y - p.y))) continue;  // reflex or flat corner
      bool ear = true;
      for (std::uint32_t j : idx) {
        const ImVec2 q = points[j];
        // Leaves out the three corners and other points at the same coordinates, which would count
        // as on the triangle and block the ear.
        if (same(q, p) || same(q, c) || same(q, nx)) continue;
        if (inside_or_on(p, c, nx, q)) {
          ear = false;
          break;
        }
      }
      if (!ear) continue;
      out.push_back({ip, ic, in});
      idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(l));
      found = true;
      break;
    }
    if (!found) return out;
  }
  out.push_back({idx[0], idx[1], idx[2]});
  return out;
}

void add_mesh(ImDrawList* list, const std::vector<ImVec2>& points, const std::vector<Triangle>& triangles,
              ImU32 colour) {
  if (points.empty() || triangles.empty()) return;
  const ImVec2 uv = list->_Data->TexUvWhitePixel;
  list->PrimReserve(static_cast<int>(triangles.size() * 3), static_cast<int>(points.size()));
  // Read after PrimReserve, which may restart the index base at a new vertex offset, and before
  // PrimWriteVtx, which advances it.
  const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
  for (const ImVec2& p : points) list->PrimWriteVtx(p, uv, colour);
  for (const Triangle& t : triangles)
    for (std::uint32_t i : t) list->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
}

void fill_polygon(ImDrawList* list, const std::vector<ImVec2>& points, ImU32 colour) {
  add_mesh(list, points, triangulate(points), colour);
}

}  // namespace tovra::icons
