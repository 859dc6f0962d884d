/*
 * Draws one attached picture afresh each frame from the state of the engine's file and the picture
 * cache, keeping nothing here between frames. The click area is claimed first, then the file's
 * state and bytes lead to a texture, a failure or neither, and that picks what is drawn.
 */
#include "app/chat/attachment_image.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "app/ui/dialog_state.h"
#include "app/ui/frame_context.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/ui/image_viewer.h"
#include "app/chat/message_rules.h"
#include "app/ui/picture_lookups.h"
#include "app/toolkit/theme.h"

namespace tovra::chat {
using app::fonts;

namespace {

// Twelve points 0.4 radians apart span 4.4 radians, an open arc of about 252 degrees. The angle
// depends on `t` alone, so no state is needed to turn it.
void spinner(ImDrawList* l, ImVec2 centre, double t) {
  const float k = fonts().scale();
  ImVec2 points[12];
  for (int i = 0; i < 12; ++i) {
    const double a = 4 * t + 0.4 * i;
    points[i] = ImVec2(centre.x + static_cast<float>(std::cos(a)) * 9 * k,
                       centre.y + static_cast<float>(std::sin(a)) * 9 * k);
  }
  l->AddPolyline(points, 12, app::rgb(app::colour::kMutedText), 0, 2.5f * k);
}

}  // namespace

void attachment_image(const app::FrameContext& ctx, app::DialogState& dialog_state, const std::string& server_key,
                      const Attachment& a, float available) {
  const float k = fonts().scale();
  if (available < 0) available = ImGui::GetContentRegionAvail().x;
  // The box is worked out in points and drawn in pixels. At a scale of 2, 800 pixels are passed as
  // 400 points, and a box 300 points wide covers 600 pixels.
  const ImVec2 box_pt = attachment_box(a.width, a.height, available / k);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + box_pt.x * k, min.y + box_pt.y * k);
  const app::ClickResponse r = app::click_sense(ImGui::GetID(fmt::format("att\x1f{}", a.id).c_str()), min, max);
  ImDrawList* l = ImGui::GetWindowDrawList();

  app::PictureSource src = ctx.pictures();
  const state::FileState file = src.engine.fetch_file(server_key, a.id);
  images::SharedBytes bytes;
  bool failed = file.kind == state::FileState::Kind::Failed || file.kind == state::FileState::Kind::Missing;
  if (file.kind == state::FileState::Kind::Ready) bytes = file.bytes;
  // Asked on every frame, with empty bytes until the file is ready. The server is part of the key
  // because two servers may use the same file id.
  const images::ImageEntry& entry = src.cache.get(src.frame, app::picture_key("file", server_key, a.id), bytes, app::kViewerSide);
  // A file that came but does not decode can never be shown either.
  failed = failed || std::holds_alternative<images::ImageFailed>(entry);

  // Checked before `failed`, so a picture the cache can show is drawn even when the file's state
  // is a failure.
  if (auto tex = app::shown_texture(entry, src.time, src.repaint_after)) {
    const ImVec2 size = fit_inside(tex->size, ImVec2(max.x - min.x, max.y - min.y));
    // Centres the picture when its shape differs from the box: 400 by 200 in a box of 400 by 300
    // starts 50 down.
    const ImVec2 p_min((min.x + max.x - size.x) / 2, (min.y + max.y - size.y) / 2);
    const ImVec2 p_max(p_min.x + size.x, p_min.y + size.y);
    l->AddImageRounded(tex->id, p_min, p_max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 6 * k);
    if (app::DrawRecord::enabled())
      app::DrawRecord::note({app::DrawnItem::Kind::Rect, "attachment:image", p_min, p_max, 0, 0, a.name});
  } else if (failed) {
    app::fill_rect(l, min, max, kAttachmentFill, 6 * k, "attachment:box");
    const app::TextStyle style{12, app::Family::Proportional};
    const ImVec2 t = app::measure_text(style, kImageUnavailable);
    app::draw_text(l, ImVec2((min.x + max.x - t.x) / 2, (min.y + max.y - t.y) / 2), style, app::colour::kSecondaryText,
                   kImageUnavailable);
  } else {
    app::fill_rect(l, min, max, kAttachmentFill, 6 * k, "attachment:box");
    spinner(l, ImVec2((min.x + max.x) / 2, (min.y + max.y) / 2), src.time);
    if (app::DrawRecord::enabled())
      app::DrawRecord::note({app::DrawnItem::Kind::Rect, "attachment:spinner", min, max, 0, 0, a.name});
    // Keeps frames coming while waiting; without input the spinner could otherwise stand still.
    ctx.repaint_within(std::chrono::milliseconds(50));
  }

  if (r.hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    app::tooltip(attachment_tooltip(a));
  }
  // Does not depend on what was drawn, so a click opens the viewer during loading or after a
  // failure too.
  if (r.clicked) dialog_state.open_image = app::ViewerImage{server_key, a.id, a.name, a.size, a.width, a.height};
}

}  // namespace tovra::chat
