/*
 * Shows the picture in dialog_state.open_image over the whole window, with a caption strip below
 * it. Each frame it asks the engine for the file, passes the bytes through the picture cache and
 * draws either the fitted picture or a loading text. Escape, the Close button and a click outside
 * merely set a flag; the open image is cleared at the very end because the drawing reads its name,
 * size and address until then.
 */
#include "app/ui/image_viewer.h"

#include <imgui.h>

#include <algorithm>

#include "app/ui/dialog_state.h"
#include "app/ui/frame_context.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/imgui_scope.h"
#include "app/ui/picture_lookups.h"
#include "app/toolkit/theme.h"
#include "app/toolkit/widgets.h"
#include "fmt/format.h"

namespace tovra::app {

// Kilobytes round down but never below 1: 500 bytes show as "1 KB" and 1,048,575 as "1023 KB".
// From 1,048,576 on it is megabytes with one decimal, so 1,572,864 gives "1.5 MB".
std::string viewer_size_text(std::uint64_t bytes) {
  if (bytes < 1'048'576) return fmt::format("{} KB", std::max<std::uint64_t>(bytes / 1024, 1));
  return fmt::format("{:.1f} MB", double(bytes) / 1'048'576.0);
}

// Saving is offered only once the bytes are there. The action carries the name and bytes itself,
// so it does not need the viewer to stay open.
void image_viewer_controls(bool& close, std::vector<UiAction>& actions, const std::string& name,
                           const SharedBytes& bytes) {
  if (plain_button("Close").clicked) close = true;
  if (!bytes) return;
  ImGui::SameLine();
  // The frame loop asks where to put them and writes only there.
  if (plain_button("Save as…").clicked) actions.push_back(action::SaveImage{name, bytes});
}

void image_viewer(const FrameContext& ctx, DialogState& dialog_state, std::vector<UiAction>& actions) {
  std::optional<ViewerImage>& open = dialog_state.open_image;
  if (!open) return;
  // An open dialog takes Escape for itself.
  bool close = !dialog_state.dialog && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);

  images::SharedBytes bytes;
  state::FileState f = ctx.engine.fetch_file(open->server, open->file);
  if (f.kind == state::FileState::Kind::Ready) bytes = f.bytes;

  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(display);
  // Requested every frame, so the viewer comes back in front if another window took the focus.
  ImGui::SetNextWindowFocus();
  // Both values must be in force when the window begins, and are popped straight after so that
  // nothing drawn inside inherits them.
  StyleVars frame(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  frame.push(ImGuiStyleVar_WindowBorderSize, 0);
  WindowScope window("##image_viewer", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBackground);
  frame.pop();
  if (window) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, 215));
    if (DrawRecord::enabled())
      DrawRecord::note(DrawnItem{DrawnItem::Kind::Rect, "viewer:backdrop", ImVec2(0, 0), display, 0, 0, {}});

    const ImVec2 box_min(display.x * 0.05f, 60.0f);
    const ImVec2 box_max(display.x * 0.95f, display.y - 80.0f);
    // A 1000×800 window leaves a box of 900×660. The floor of 1 keeps the size positive when the
    // window is too small for the margins.
    const ImVec2 box(std::max(box_max.x - box_min.x, 1.0f), std::max(box_max.y - box_min.y, 1.0f));
    PictureSource src = ctx.pictures();
    const images::ImageEntry& entry = src.cache.get(src.frame, picture_key("file", open->server, open->file), bytes, kViewerSide);
    std::optional<ImVec4> picture;  // min x, min y, max x, max y
    if (auto tex = shown_texture(entry, ImGui::GetTime(), src.repaint_after)) {
      // The tighter side decides, and the cap of 1 keeps small pictures at their own size. In a
      // 900×660 box an 1800×660 picture gets 0.5 and is drawn 900×330, centred.
      const float scale = std::min({box.x / tex->size.x, box.y / tex->size.y, 1.0f});
      const ImVec2 size(tex->size.x * scale, tex->size.y * scale);
      const ImVec2 min(box_min.x + (box.x - size.x) / 2, box_min.y + (box.y - size.y) / 2);
      const ImVec2 max(min.x + size.x, min.y + size.y);
      list->AddImage(tex->id, min, max);
      if (DrawRecord::enabled()) DrawRecord::note(DrawnItem{DrawnItem::Kind::Rect, "viewer:image", min, max, 0, 0, {}});
      // Kept for the click test below. It stays empty while loading, so a click on the loading
      // text closes the viewer.
      picture = ImVec4(min.x, min.y, max.x, max.y);
    } else {
      const TextStyle style{15, Family::Proportional};
      const ImVec2 t = measure_text(style, "Loading…");
      draw_text(list, ImVec2(box_min.x + (box.x - t.x) / 2, box_min.y + (box.y - t.y) / 2), style,
                colour::kSecondaryText, "Loading…");
    }

    // Caption strip: name, details, buttons.
    const float top = display.y - 46.0f, bottom = display.y - 10.0f;
    float x = 24.0f;
    const TextStyle name_style{14, Family::Bold};
    const TextStyle detail_style{12.5f, Family::Proportional};
    const ImVec2 name_size = measure_text(name_style, open->name);
    draw_text(list, ImVec2(x, top + (bottom - top - name_size.y) / 2), name_style, colour::kText, open->name);
    // Each piece starts where the measured one before it ended, so a long name pushes the details
    // and buttons to the right.
    x += name_size.x + 12.0f;
    // The size and dimensions come from the opened entry, not the decoded texture, so they show
    // while the picture is still loading.
    const std::string details = fmt::format("{} · {}×{}", viewer_size_text(open->size), open->width, open->height);
    const ImVec2 detail_size = measure_text(detail_style, details);
    draw_text(list, ImVec2(x, top + (bottom - top - detail_size.y) / 2), detail_style, colour::kSecondaryText, details);
    x += detail_size.x + 16.0f;
    const float button_h = plain_button_size("Close").y;
    // The texts go straight to the draw list, but the buttons are real items and need the cursor
    // moved to them.
    ImGui::SetCursorScreenPos(ImVec2(x, top + (bottom - top - button_h) / 2));
    image_viewer_controls(close, actions, open->name, bytes);

    // A click elsewhere closes, except on the picture and in the caption strip.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsAnyItemHovered()) {
      const ImVec2 m = ImGui::GetIO().MousePos;
      const bool on_picture = picture && m.x >= picture->x && m.x < picture->z && m.y >= picture->y && m.y < picture->w;
      // The strip begins 10 points above the caption, so a click just missing a button does not
      // close the viewer.
      const bool in_strip = m.y >= display.y - 56.0f;
      if (!on_picture && !in_strip) close = true;
    }
  }
  // Outside the window block, so Escape works even when the window's contents were not drawn.
  if (close) open.reset();
}

}  // namespace tovra::app
