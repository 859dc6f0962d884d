// The image crop window: the picked picture under a round frame, moved by
// dragging and zoomed by the slider or the wheel, over a backdrop that takes
// every click (a click there does not close it). "Apply" sends the placement
// for the job's kind; "Apply", "Cancel" and Escape end the job.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "app/ui/dialog_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/crop_job.h"
#include "app/ui/dialog_widgets.h"
#include "app/toolkit/draw.h"
#include "app/ui/frame_views.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/modal_window.h"
#include "app/ui/picture_lookups.h"
#include "app/toolkit/stage_layout.h"

namespace tovra::app {
namespace {
constexpr std::uint32_t kAreaFill = 0x100d0b;
constexpr TextStyle kTitle{18, Family::Bold};
constexpr TextStyle kSign{16, Family::Proportional};
constexpr std::uint32_t kMaxPictureSide = 2048;

// The crop area: drag and wheel change the job; the picture and the shade.
void crop_area(const FrameContext& ctx, CropJob& job) {
  const float k = fonts().scale();
  const float side = crop::kArea * k;
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + side, min.y + side);
  ImGui::InvisibleButton("crop-area", ImVec2(side, side));
  const ImGuiIO& io = ImGui::GetIO();
  // The button stays active while the mouse is held, so a drag goes on outside the area. The job
  // works in unscaled units: at a scale of 2, a move of 10 pixels drags it by 5.
  if (ImGui::IsItemActive() && (io.MouseDelta.x != 0 || io.MouseDelta.y != 0))
    crop::drag(job, io.MouseDelta.x / k, io.MouseDelta.y / k);
  if (ImGui::IsItemHovered() && io.MouseWheel != 0) crop::wheel(job, io.MouseWheel);
  // Runs every frame, not just after a drag, since the slider and Reset further down change the
  // job too; their effect is clamped and drawn on the next frame.
  crop::clamp_centre(job);

  ImDrawList* l = ImGui::GetWindowDrawList();
  // The zoomed picture and the shade can both reach beyond the area, so they are clipped to it.
  DrawClipScope clip(l, min, max, true);
  fill_rect(l, min, max, kAreaFill, 8 * k, "crop-area");
  const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
  const PictureSource p = ctx.pictures();
  const images::ImageEntry& entry = ctx.image_cache.get(p.frame, job.key, job.bytes, kMaxPictureSide);
  if (const auto tex = shown_texture(entry, p.time, p.repaint_after)) {
    const float s = crop::scale(job) * k;
    const ImVec2 size(job.width * s, job.height * s);
    // The centre is a fraction of the picture's size, and that point is put in the middle of the
    // area. A picture drawn 400 pixels wide with centre_x 0.25 starts 100 pixels left of the
    // middle.
    const ImVec2 at(c.x - job.centre_x * size.x, c.y - job.centre_y * size.y);
    l->AddImage(tex->id, at, ImVec2(at.x + size.x, at.y + size.y));
  } else {
    const TextStyle loading{14, Family::Proportional};
    const ImVec2 t = measure_text(loading, "Loading…");
    draw_text(l, ImVec2(c.x - t.x / 2, c.y - t.y / 2), loading, dialogs::kHintColour, "Loading…");
  }
  // Drawn after the picture so that it darkens what lies outside the round frame; the white circle
  // then covers the inner edge.
  tovra::stage::ring_mesh(IM_COL32(0, 0, 0, 160), c, crop::kRadius * k, crop::kShadeOuter * k).add_to(l);
  l->AddCircle(c, crop::kRadius * k, IM_COL32_WHITE, 96, 2 * k);
  if (DrawRecord::enabled()) {
    DrawRecord::note({DrawnItem::Kind::Rect, "crop-shade", ImVec2(c.x - crop::kShadeOuter * k, c.y - crop::kShadeOuter * k),
                      ImVec2(c.x + crop::kShadeOuter * k, c.y + crop::kShadeOuter * k), 0, 0, {}});
    DrawRecord::note({DrawnItem::Kind::Rect, "crop-circle", ImVec2(c.x - crop::kRadius * k, c.y - crop::kRadius * k),
                      ImVec2(c.x + crop::kRadius * k, c.y + crop::kRadius * k), 0, 0xffffff, {}});
  }
}

}  // namespace

void image_crop_window(const FrameContext& ctx, DialogState& dialog_state, std::vector<UiAction>& actions) {
  if (!dialog_state.crop_job) return;
  // The job is taken out for the frame and put back at the end only if it goes on, so ending it
  // needs no further cleanup.
  CropJob job = std::move(*dialog_state.crop_job);
  dialog_state.crop_job.reset();
  const ImGuiIO& io = ImGui::GetIO();
  const float k = fonts().scale();

  // The backdrop takes every click; a click on it closes nothing.
  dim_backdrop("##crop-backdrop");

  ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  bool done = false;
  {
    StyleColours colours(ImGuiCol_WindowBg, rgb_vec(colour::kSidePanel));
    colours.push(ImGuiCol_Border, rgb_vec(colour::kLine));
    StyleVars vars(ImGuiStyleVar_WindowPadding, ImVec2(18 * k, 18 * k));
    vars.push(ImGuiStyleVar_WindowRounding, 12 * k);
    vars.push(ImGuiStyleVar_WindowBorderSize, 1);
    WindowScope window("##crop", nullptr,
                       ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoMove);
    // Repeated every frame, so the window stays above the backdrop even after a click on the
    // backdrop.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const ImVec2 frame_min = ImGui::GetWindowPos();
    dialogs::content_width(crop::kArea);
    dialogs::label(kTitle, colour::kText, job.target ? "Edit Server Icon" : "Edit Image");
    dialogs::space(10);
    crop_area(ctx, job);
    dialogs::space(12);
    {
      dialogs::ButtonRow row(20);
      const char* minus = "\u2212";
      row.place(measure_text(kSign, minus));
      dialogs::label(kSign, colour::kSecondaryText, minus);
      // The size passed here must match the slider drawn next, so the width is given twice. The
      // empty format hides the number.
      row.place(ImVec2(260 * k, ImGui::GetFrameHeight()));
      ImGui::SetNextItemWidth(260 * k);
      ImGui::SliderFloat("##crop-zoom", &job.zoom, crop::kMinZoom, crop::kMaxZoom, "");
      // ImGui lets the user type a slider value after a Ctrl+click, and that can lie outside the
      // range.
      job.zoom = std::clamp(job.zoom, crop::kMinZoom, crop::kMaxZoom);
      row.place(measure_text(kSign, "+"));
      dialogs::label(kSign, colour::kSecondaryText, "+");
    }
    dialogs::hint("Drag to move, zoom with the slider or your mouse wheel.");
    dialogs::space(12);
    {
      dialogs::ButtonRow row;
      row.place(dialogs::plain_size("Reset"));
      if (dialogs::plain("Reset")) crop::reset(job);
      row.place_right(dialogs::primary_size("Apply"));
      if (dialogs::primary("Apply")) {
        // The action is built from the job as it stands now, before the job is dropped at the end
        // of this function.
        actions.push_back(crop::apply_action(job));
        done = true;
      }
      row.place_right(dialogs::plain_size("Cancel"));
      if (dialogs::plain("Cancel")) done = true;
    }
    if (DrawRecord::enabled())
      DrawRecord::note({DrawnItem::Kind::Rect, "crop-window", frame_min,
                        ImVec2(frame_min.x + ImGui::GetWindowWidth(), frame_min.y + ImGui::GetWindowHeight()), 0,
                        colour::kSidePanel, {}});
  }

  // Apply and Cancel set `done`, while Escape arrives through crop_escape; in either case the job
  // taken out above is not put back, and the next call returns at once.
  if (!done && !dialog_state.crop_escape) dialog_state.crop_job = std::move(job);
}

}  // namespace tovra::app
