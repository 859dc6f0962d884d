/*
 * Draws a GIF search box with a scrolling two-column grid of results and hands back the address of
 * the GIF the user picks. gif_picker runs once per frame: it reads the keys, draws the box, starts
 * or polls the search, and stops early with a message until there are results to show. It then has
 * gif_masonry compute tile positions and passes them to gif_grid for drawing. Selection, query and
 * clicked address live in GifPicker, so they carry over between frames.
 */
#include "app/gif_grid.h"

#include <imgui_internal.h>

#include <algorithm>
#include <chrono>

#include "app/picture_lookups.h"
#include "app/theme.h"
#include "proto/text.h"

namespace tovra::chat {

// Each tile goes to the column that is shorter so far, the left one on a tie. Heights of 100, 200
// and 80 give column 0 at top 0, column 1 at top 0, then column 0 at 100 plus the gap.
GifLayout gif_masonry(const std::vector<giphy::GifResult>& results) {
  GifLayout out;
  float heights[2] = {0, 0};
  for (const auto& r : results) {
    // Scales the preview's height to the column width. The width is raised to at least 1 to avoid
    // dividing by zero, and the clamp keeps extreme shapes between 60 and 360.
    const float h = std::clamp(r.preview_height * kGifColumnWidth / std::max(r.preview_width, 1.0f), 60.0f, 360.0f);
    const int column = heights[0] > heights[1] ? 1 : 0;
    out.tiles.push_back(GifTile{column, heights[column], h});
    heights[column] += h + kGifGap;
  }
  // Both sums end with a gap below their last tile, so one gap comes off; the outer max turns the
  // negative result of an empty list into 0.
  out.height = std::max(0.0f, std::max(heights[0], heights[1]) - kGifGap);
  return out;
}

void gif_grid(const GifGridInputs& in) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  // Reserves the whole grid height up front, so the scroll range is right even though tiles out of
  // view are skipped below.
  ImGui::Dummy(ImVec2(kGifGridWidth, in.grid_height));
  ImDrawList* list = ImGui::GetWindowDrawList();
  const std::size_t n = std::min(in.results->size(), in.layout->size());
  for (std::size_t i = 0; i < n; ++i) {
    const GifTile& tile = (*in.layout)[i];
    const giphy::GifResult& result = (*in.results)[i];
    const ImVec2 min(origin.x + (in.column_width + kGifGap) * static_cast<float>(tile.column), origin.y + tile.top);
    const ImVec2 max(min.x + in.column_width, min.y + tile.height);
    // Must come before the visibility test: a selected tile that is out of view would otherwise be
    // skipped and never scrolled to.
    if (i == in.selected && in.scroll_to_selected) {
      // Turns a screen position into a scroll offset. With the window at y 100, scrolled by 50, a
      // tile at screen y 400 lies at 350 in the content.
      const float top = ImGui::GetScrollY() + (min.y - ImGui::GetWindowPos().y);
      if (min.y < ImGui::GetWindowPos().y || max.y > ImGui::GetWindowPos().y + ImGui::GetWindowHeight())
        ImGui::SetScrollY(std::max(0.0f, top - kGifGap));
    }
    // Tiles out of view start no fetch and take no cache entry; they load as they are scrolled in.
    if (!ImGui::IsRectVisible(min, max)) continue;
    ImGui::SetCursorScreenPos(min);
    ImGui::PushID("gif");
    // The index keeps the ids apart, since all tiles share the label "tile".
    ImGui::PushID(static_cast<int>(i));
    const bool clicked = ImGui::InvisibleButton("tile", ImVec2(in.column_width, tile.height));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    ImGui::PopID();
    list->AddRectFilled(min, max, app::rgb(kGifTileFill), 6);
    if (in.fetcher) {
      const giphy::FetchState st = giphy::fetch_gif(*in.fetcher, result.preview_url, in.repaint);
      // Until the bytes are ready and a texture can be shown, the plain fill drawn above stands in
      // for the picture.
      if (const auto* ready = std::get_if<giphy::FetchReady>(&st); ready && in.cache) {
        const images::ImageEntry& e = in.cache->get(in.frame, "gif:" + result.preview_url, ready->bytes, kGifPreviewSide);
        if (auto tex = app::shown_texture(e, in.time, in.repaint_after))
          list->AddImageRounded(tex->id, min, max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 6);
      }
    }
    if (i == in.selected || hovered) list->AddRect(min, max, app::rgb(kGifOutline), 6, 0, 2);
    if (hovered && !result.title.empty()) ImGui::SetTooltip("%s", result.title.c_str());
    if (clicked && in.picked) *in.picked = result.full_url;
  }
  // The tiles moved the cursor about; this puts it back below the grid for whatever is drawn next.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + in.grid_height));
  ImGui::Dummy(ImVec2(0, 0));
}

std::optional<std::string> gif_picker(GifPicker& p, std::string_view giphy_key, images::ImageCache& cache,
                                      const std::function<void(std::chrono::duration<double>)>& repaint_after) {
  using app::rgb_vec;
  // Keys belong to the picker while its search box has the focus.
  bool next = false, previous = false, send = false;
  // Computed before the box is drawn, so it must use the same label and ID stack as the input
  // below. Reading the keys first also catches an Enter that makes the box give up its focus.
  const ImGuiID box_id = ImGui::GetID("##gif-search");
  if (ImGui::GetActiveID() == box_id) {
    const bool shift = ImGui::GetIO().KeyShift;
    next = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow)) ||
           (!shift && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab)));
    previous = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow)) ||
               (shift && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Tab)));
    send = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
  }
  // Focus goes to the next widget drawn, so this has to stay ahead of the input box. Clearing the
  // flag makes it happen once.
  if (p.focus_search) {
    ImGui::SetKeyboardFocusHere();
    p.focus_search = false;
  }
  ImGui::SetNextItemWidth(330);
  char buffer[256];
  // One byte is kept for the terminator, so at most 255 bytes of the query are shown. The stored
  // query changes only when the user edits the box.
  const std::size_t len = std::min(p.query.size(), sizeof buffer - 1);
  std::copy_n(p.query.data(), len, buffer);
  buffer[len] = 0;
  if (ImGui::InputTextWithHint("##gif-search", "Search GIPHY", buffer, sizeof buffer)) p.query = buffer;
  ImGui::SameLine();
  ImGui::TextColored(rgb_vec(app::colour::kSecondaryText), "Powered by GIPHY");

  const std::string key(text::trim_white_space(giphy_key));
  if (key.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, rgb_vec(app::colour::kSecondaryText));
    ImGui::TextWrapped("%s", kGifNoKey);
    ImGui::PopStyleColor();
    return std::nullopt;
  }
  const std::string q = giphy::normalize_query(p.query);
  // A single character isn't searched; an empty query does go on to the search.
  if (text::count_code_points(q) == 1) {
    ImGui::TextColored(rgb_vec(app::colour::kSecondaryText), "Keep typing\u2026");
    return std::nullopt;
  }
  giphy::spawn_search(p.search, p.query, key, p.context);
  const auto state = giphy::search_status(p.search, p.context);
  if (!state || std::holds_alternative<giphy::SearchLoading>(*state)) {
    ImGui::TextColored(rgb_vec(app::colour::kSecondaryText), "%s", kGifSearching);
    // Asks for another frame while loading, so that the status is polled again without user input.
    if (p.context.repaint) p.context.repaint();
    return std::nullopt;
  }
  if (const auto* failed = std::get_if<giphy::SearchFailed>(&*state)) {
    ImGui::TextColored(rgb_vec(app::colour::kRed), "%s", failed->message.c_str());
    return std::nullopt;
  }
  const auto& results = std::get<giphy::SearchResults>(*state).results;
  if (results.empty()) {
    ImGui::TextColored(rgb_vec(app::colour::kSecondaryText), "%s", kGifNothingFound);
    return std::nullopt;
  }
  const std::size_t n = results.size();
  // The stored index may come from a longer result list, so it is limited to the last one. The
  // empty check above keeps n - 1 from wrapping.
  std::size_t s = std::min<std::size_t>(p.search.selected.load(), n - 1);
  if (next) s = (s + 1) % n;
  // Adding n first avoids going below zero in unsigned arithmetic: with 5 results, 0 becomes 4.
  if (previous) s = (s + n - 1) % n;
  p.search.selected = s;
  std::optional<std::string> chosen;
  if (send) chosen = results[s].full_url;

  const GifLayout layout = gif_masonry(results);
  ImGui::BeginChild("##gif-results", ImVec2(kGifGridWidth + ImGui::GetStyle().ScrollbarSize, std::min(340.0f, layout.height)));
  GifGridInputs in;
  in.grid_height = layout.height;
  in.results = &results;
  in.layout = &layout.tiles;
  in.selected = s;
  // Scrolls only when a key moved the selection, leaving mouse scrolling alone in other frames.
  in.scroll_to_selected = next || previous;
  in.fetcher = &p.fetcher;
  in.cache = &cache;
  in.frame = static_cast<std::uint64_t>(ImGui::GetFrameCount());
  in.time = ImGui::GetTime();
  in.picked = &p.picked;
  in.repaint = p.context.repaint;
  in.repaint_after = repaint_after;
  gif_grid(in);
  ImGui::EndChild();
  ImGui::Dummy(ImVec2(0, kGifGap));
  ImGui::TextColored(rgb_vec(app::colour::kMutedText), "%s", kGifHint);
  // A click wins over Enter in the same frame. Clearing the field makes each click count once.
  if (!p.picked.empty()) {
    chosen = std::move(p.picked);
    p.picked.clear();
  }
  return chosen;
}

}  // namespace tovra::chat
