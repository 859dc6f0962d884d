/*
 * Arranges GIF results in two columns and draws them as clickable tiles. gif_masonry derives
 * positions from the preview sizes alone, measured from the grid's top; gif_grid adds the window's
 * cursor position, then fetches, decodes and paints the tiles in view. Results and tiles are
 * paired by index, so the layout must come from the same list in the same order.
 */
#include "app/ui/gif_grid.h"

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>

#include "app/toolkit/draw.h"
#include "app/toolkit/imgui_scope.h"
#include "app/ui/picture_lookups.h"
#include "app/toolkit/theme.h"
#include "proto/text.h"

namespace tovra::chat {

GifLayout gif_masonry(const std::vector<giphy::GifResult>& results) {
  GifLayout out;
  float heights[2] = {0, 0};
  for (const auto& r : results) {
    // A 200×100 preview becomes 100 × 227 / 200 = 113.5 high. The lower bound of 1 on the width
    // avoids dividing by zero.
    const float h = std::clamp(r.preview_height * kGifColumnWidth / std::max(r.preview_width, 1.0f), 60.0f, 360.0f);
    const int column = heights[0] > heights[1] ? 1 : 0;
    out.tiles.push_back(GifTile{column, heights[column], h});
    // Each height is the top of that column's next tile. After a first tile of 113.5 the left
    // column stands at 119.5, so the second tile goes right at 0.
    heights[column] += h + kGifGap;
  }
  // Both sums end with a gap that has no tile below it. For an empty list the subtraction would
  // give -6, hence the floor of 0.
  out.height = std::max(0.0f, std::max(heights[0], heights[1]) - kGifGap);
  return out;
}

// `results` and `layout` must be set; `fetcher`, `cache` and `picked` may be null.
void gif_grid(const GifGridInputs& in) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Reserves the full height up front, so the scroll range also covers tiles that are skipped
  // below.
  ImGui::Dummy(ImVec2(kGifGridWidth, in.grid_height));
  ImDrawList* list = ImGui::GetWindowDrawList();
  const std::size_t n = std::min(in.results->size(), in.layout->size());
  for (std::size_t i = 0; i < n; ++i) {
    const GifTile& tile = (*in.layout)[i];
    const giphy::GifResult& result = (*in.results)[i];
    const ImVec2 min(origin.x + (in.column_width + kGifGap) * static_cast<float>(tile.column), origin.y + tile.top);
    const ImVec2 max(min.x + in.column_width, min.y + tile.height);
    // This has to come before the visibility test, which would skip a selected tile that is out of
    // view and never scroll to it.
    if (i == in.selected && in.scroll_to_selected) {
      const float top = ImGui::GetScrollY() + (min.y - ImGui::GetWindowPos().y);
      if (min.y < ImGui::GetWindowPos().y || max.y > ImGui::GetWindowPos().y + ImGui::GetWindowHeight())
        ImGui::SetScrollY(std::max(0.0f, top - kGifGap));
    }
    if (!ImGui::IsRectVisible(min, max)) continue;
    ImGui::SetCursorScreenPos(min);
    bool clicked = false, hovered = false;
    {
      // The index serves as the id, so equal results still get separate buttons.
      app::IdScope family("gif");
      app::IdScope id(static_cast<int>(i));
      clicked = ImGui::InvisibleButton("tile", ImVec2(in.column_width, tile.height));
      hovered = ImGui::IsItemHovered();
    }
    list->AddRectFilled(min, max, app::rgb(kGifTileFill), 6);
    if (in.fetcher) {
      const giphy::FetchState st = giphy::fetch_gif(*in.fetcher, result.preview_url, in.repaint);
      if (const auto* ready = std::get_if<giphy::FetchReady>(&st); ready && in.cache) {
        const images::ImageEntry& e = in.cache->get(in.frame, "gif:" + result.preview_url, ready->bytes, kGifPreviewSide);
        if (auto tex = app::shown_texture(e, in.time, in.repaint_after))
          list->AddImageRounded(tex->id, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 6);
      }
    }
    if (i == in.selected || hovered) {
      list->AddRect(min, max, app::rgb(kGifOutline), 6, 0, 2);
      if (app::DrawRecord::enabled())
        app::DrawRecord::note({app::DrawnItem::Kind::Rect, "gif:outline", min, max, 0, kGifOutline, {}});
    }
    if (hovered && !result.title.empty() && app::tooltip_allowed()) ImGui::SetTooltip("%s", result.title.c_str());
    if (clicked && in.picked) *in.picked = result.full_url;
  }
  // Overlapping tiles moved the cursor about; this puts it below the grid, and the empty item
  // makes ImGui accept the new position.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + in.grid_height));
  ImGui::Dummy(ImVec2(0, 0));
}

}  // namespace tovra::chat
