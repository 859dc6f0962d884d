// The per-vertex coloured stroke of logo.h.
#include <imgui_internal.h>

#include <cmath>

namespace tovra::icons {

template <typename ColourAt>
void stroke_coloured(ImDrawList* list, const std::vector<ImVec2>& points, bool closed, float width,
                     const ColourAt& colour_at) {
  if (width <= 0 || points.size() < 2) return;
  const std::size_t segments = closed ? points.size() : points.size() - 1;
  const ImVec2 uv = list->_Data->TexUvWhitePixel;
  list->PrimReserve(static_cast<int>(segments * 6), static_cast<int>(segments * 4));
  for (std::size_t i = 0; i < segments; ++i) {
    const ImVec2 a = points[i], b = points[(i + 1) % points.size()];
    float dx = b.x - a.x, dy = b.y - a.y;
    const float len = std::sqrt(dx * dx + dy * dy);
    if (len > 0) dx /= len, dy /= len;
    const float h = width / 2;
    const ImVec2 q[4] = {ImVec2(a.x + dy * h, a.y - dx * h), ImVec2(b.x + dy * h, b.y - dx * h),
                         ImVec2(b.x - dy * h, b.y + dx * h), ImVec2(a.x - dy * h, a.y + dx * h)};
    const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
    for (const ImVec2& p : q) list->PrimWriteVtx(p, uv, colour_at(p));
    for (int k : {0, 1, 2, 0, 2, 3}) list->PrimWriteIdx(static_cast<ImDrawIdx>(base + k));
  }
}

}  // namespace tovra::icons
