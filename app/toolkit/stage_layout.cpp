/*
 * Turns a tile count or key list, an area and a gap into rectangles in the area's own coordinates,
 * and builds a ring as plain vertex and index lists. Nothing is kept between calls. speaker_layout
 * gets its strip from collect_tiles and returns list indices beside the rectangles, while
 * grid_layout's rectangles match tiles by position. Mesh::add_to then copies a mesh such as
 * ring_mesh's into a draw list.
 */
#include "app/toolkit/stage_layout.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/base/log.h"

namespace tovra::stage {

TileGrid grid_layout(std::size_t n, TileRect area, float g) {
  TileGrid out;
  if (n == 0) return out;
  const float W = area.width(), H = area.height();
  std::size_t cols = 1;
  float best = -1;
  // Each column count is limited by either width or height. Four tiles in 1610 × 910 with a gap of
  // 10 could be 391 wide in one column, 800 in two, 530 in three and 395 in four, so two columns
  // of 800 × 450 win.
  for (std::size_t c = 1; c <= n; ++c) {
    const std::size_t r = (n + c - 1) / c;
    const float by_width = (W - static_cast<float>(c - 1) * g) / static_cast<float>(c);
    const float by_height = (H - static_cast<float>(r - 1) * g) / static_cast<float>(r) * 16 / 9;
    const float cand = std::min(by_width, by_height);
    if (cand > best) best = cand, cols = c;
  }
  const float w = best, h = 9 * w / 16;
  const std::size_t rows = (n + cols - 1) / cols;
  const ImVec2 centre((area.min.x + area.max.x) / 2, (area.min.y + area.max.y) / 2);
  const float top = centre.y - (static_cast<float>(rows) * h + static_cast<float>(rows - 1) * g) / 2;
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t row = j / cols, col = j % cols;
    // Five tiles in three columns leave 5 - 3 = 2 for the last row.
    const std::size_t in_row = row + 1 < rows ? cols : n - row * cols;
    const float start = centre.x - (static_cast<float>(in_row) * w + static_cast<float>(in_row - 1) * g) / 2;
    const ImVec2 min(start + static_cast<float>(col) * (w + g), top + static_cast<float>(row) * (h + g));
    out.push_back({min, ImVec2(min.x + w, min.y + h)});
  }
  return out;
}

std::vector<std::size_t> collect_tiles(const std::vector<TileKey>& tiles, std::size_t start, std::size_t end,
                                       TileKey focused) {
  // Without the clamp the loop below would read past the vector.
  if (end > tiles.size()) {
    app::logger("tovra::app")->error("internal error: tile range end {} past {} tiles", end, tiles.size());
    end = tiles.size();
  }
  std::vector<std::size_t> out;
  for (std::size_t i = start; i < end; ++i)
    if (!(tiles[i] == focused)) out.push_back(i);
  return out;
}

std::vector<std::pair<std::size_t, TileRect>> speaker_layout(const std::vector<TileKey>& tiles, TileKey focused,
                                                             TileRect area, float g) {
  std::vector<std::pair<std::size_t, TileRect>> out;
  if (tiles.empty()) return out;
  const std::vector<std::size_t> others = collect_tiles(tiles, 0, tiles.size(), focused);
  // At least 1, so that a lone focused tile does not divide by zero below.
  const float e = static_cast<float>(std::max<std::size_t>(others.size(), 1));
  const float W = area.width(), H = area.height();
  const float s = std::clamp(0.2f * H, 70.0f, 150.0f);
  const float t = std::min(16 * s / 9, (W - (e - 1) * g) / e);
  float thumb_w = t, strip = s;
  // Too many thumbnails for the width turn square, and the strip shrinks with them. Nine others in
  // 1000 × 600 with a gap of 10 give s = 120 but t = 102.2, so both sides become 102.2.
  if (t < s) thumb_w = strip = std::max(t, 40.0f);

  std::size_t large = 0;
  for (std::size_t i = 0; i < tiles.size(); ++i)
    if (tiles[i] == focused) {
      large = i;
      break;
    }
  out.push_back({large, {area.min, ImVec2(area.max.x, area.max.y - strip - g)}});
  const float left = (area.min.x + area.max.x) / 2 - (e * thumb_w + (e - 1) * g) / 2;
  const float top = area.max.y - strip;
  for (std::size_t k = 0; k < others.size(); ++k) {
    const ImVec2 min(left + static_cast<float>(k) * (thumb_w + g), top);
    out.push_back({others[k], {min, ImVec2(min.x + thumb_w, min.y + strip)}});
  }
  return out;
}

Mesh ring_mesh(ImU32 colour, ImVec2 c, float r1, float r2) {
  Mesh m;
  constexpr float kTwoPi = 6.28318530717959f;
  for (int k = 0; k <= 96; ++k) {
    const float a = static_cast<float>(k) / 96 * kTwoPi;
    const ImVec2 dir(std::cos(a), std::sin(a));
    m.vertices.push_back({ImVec2(c.x + r1 * dir.x, c.y + r1 * dir.y), ImVec2(0, 0), colour});
    m.vertices.push_back({ImVec2(c.x + r2 * dir.x, c.y + r2 * dir.y), ImVec2(0, 0), colour});
  }
  // Even vertices lie on r1, odd ones on r2. Quad i uses vertices 2i to 2i + 3; the last ends at
  // 193, in the repeated pair, so no index wraps round.
  for (std::uint32_t i = 0; i < 96; ++i) {
    const std::uint32_t b = 2 * i;
    m.indices.insert(m.indices.end(), {b, b + 1, b + 2, b + 1, b + 3, b + 2});
  }
  return m;
}

void Mesh::add_to(ImDrawList* list) const {
  list->PrimReserve(static_cast<int>(indices.size()), static_cast<int>(vertices.size()));
  // Read after PrimReserve, which may start a new vertex range and reset this counter, and before
  // PrimWriteVtx, which advances it.
  const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
  // (0, 0) means untextured: the toolkit keeps its white pixel elsewhere.
  const ImVec2 white = list->_Data->TexUvWhitePixel;
  for (const ImDrawVert& v : vertices) list->PrimWriteVtx(v.pos, v.uv.x == 0 && v.uv.y == 0 ? white : v.uv, v.col);
  for (std::uint32_t i : indices) list->PrimWriteIdx(static_cast<ImDrawIdx>(base + i));
}

}  // namespace tovra::stage
