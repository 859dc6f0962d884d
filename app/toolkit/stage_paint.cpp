/*
 * Paints a rounded fill and a labelled badge straight into the caller's draw list, keeping no
 * state of its own.
 */
#include "app/toolkit/stage_paint.h"

#include <string>

#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/theme.h"

namespace tovra::stage {

void fill_alpha(ImDrawList* list, ImVec2 min, ImVec2 max, std::uint32_t c, std::uint8_t alpha, float rounding,
                std::string_view role) {
  list->AddRectFilled(min, max, app::rgb(c, alpha), rounding);
  // The record takes the colour without its alpha, and the role string is built only while
  // recording is on.
  if (app::DrawRecord::enabled())
    app::DrawRecord::note({app::DrawnItem::Kind::Rect, std::string(role), min, max, 0, c, {}});
}

ImVec2 live_badge(ImDrawList* list, ImVec2 min, float k) {
  const ImVec2 size(48 * k, 22 * k);
  app::fill_rect(list, min, ImVec2(min.x + size.x, min.y + size.y), app::colour::kRed, 5 * k, "live-badge");
  const app::TextStyle bold{12, app::Family::Bold};
  // Measured first, so that the space left over can be split equally on both sides.
  const ImVec2 t = app::measure_text(bold, "LIVE");
  app::draw_text(list, ImVec2(min.x + (size.x - t.x) / 2, min.y + (size.y - t.y) / 2), bold, 0xffffff, "LIVE");
  return size;
}

}  // namespace tovra::stage
