// The wavy underline under misspelled words.
#include "app/toolkit/icons.h"
#include "app/text/text_layout.h"
#include "app/toolkit/theme.h"

namespace tovra::icons {
namespace {

struct Run {
  float left = 0, right = 0, baseline = 0;
};

void draw_run(ImDrawList* list, const Run& run, ImVec2 origin) {
  // The added 0.01 keeps rounding from losing the last point: a run 6 wide gets points at 0, 2, 4
  // and 6, alternately 4 and 2 below the baseline.
  const float width = (run.right - run.left) + 0.01f;
  if (width < 0) return;
  std::vector<ImVec2> pts;
  for (int k = 0; 2.0f * static_cast<float>(k) <= width; ++k)
    pts.emplace_back(origin.x + run.left + 2.0f * static_cast<float>(k),
                     origin.y + run.baseline + 3 + (k % 2 == 0 ? 1.0f : -1.0f));
  // A run narrower than one step of 2 yields a single point, and a line needs two.
  if (pts.size() < 2) return;
  list->AddPolyline(pts.data(), static_cast<int>(pts.size()), app::rgb(kMisspelled), ImDrawFlags_None, 1.2f);
}

}  // namespace

void squiggle_underline(ImDrawList* list, const app::TextLayout& text,
                        const std::vector<std::pair<std::size_t, std::size_t>>& ranges, ImVec2 origin) {
  auto marked = [&](std::size_t i) {
    for (const auto& [start, end] : ranges)
      if (i >= start && i < end) return true;
    return false;
  };
  // Counts characters over the whole text to match the ranges: one per glyph, plus one for the
  // newline that ends a row. A row that merely wraps adds nothing.
  std::size_t index = 0;
  for (const app::TextRow& row : text.rows()) {
    bool open = false;
    Run run;
    for (const app::LaidGlyph& g : row.glyphs) {
      if (marked(index)) {
        if (!open) {
          open = true;
          run.left = row.x + g.x;
          run.baseline = row.y + g.y;
        }
        run.right = row.x + g.x + g.advance;
      } else if (open) {
        draw_run(list, run, origin);
        open = false;
      }
      ++index;
    }
    // A run never crosses rows, so a wrapped word gets a separate line on each.
    if (open) draw_run(list, run, origin);
    if (row.ends_with_newline) ++index;
  }
}

}  // namespace tovra::icons
