/*
 * Shows one texture over the entire window and tells the caller whether the user wants to leave.
 * Pointer motion is stamped into the stage state inside CallViewState, and the age of that stamp
 * decides in each frame whether the bar and exit button exist at all. Clicks are sensed first,
 * then the picture and the controls are painted over it. Leaving is only reported through the
 * returned bool; full_screen is not cleared here.
 */
#include "app/call/full_screen_view.h"

#include <imgui.h>

#include <chrono>

#include "app/ui/call_view_state.h"
#include "app/ui/frame_context.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/fonts.h"
#include "app/toolkit/icons.h"
#include "app/toolkit/stage_paint.h"
#include "app/toolkit/stage_rules.h"
#include "app/toolkit/theme.h"

namespace tovra::stage {

bool full_screen_view(const app::FrameContext& ctx, app::CallViewState& call_view, const app::Texture& texture,
                      TrackKind kind, const std::string& name) {
  using namespace app;
  const float k = fonts().scale();
  const ImGuiIO& io = ImGui::GetIO();
  StageState& st = call_view.stage;
  const Clock::time_point now = ctx.now();
  if (io.MouseDelta.x != 0 || io.MouseDelta.y != 0) st.pointer_moved_at = now;

  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 max(min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight());
  const std::chrono::duration<float> since = now - st.pointer_moved_at;
  const bool controls = since.count() < kControlsShownSeconds;
  // The exit button takes the pointer before the panel's body.
  const float side = 42 * k;
  // At k = 1 in a window ending at (1280, 720), b1 is (1264, 704) and b0 is (1222, 662).
  const ImVec2 b1(max.x - 16 * k, max.y - 16 * k), b0(b1.x - side, b1.y - side);
  ClickResponse button{};
  if (controls) {
    ImGui::SetCursorScreenPos(b0);
    button = click_sense(ImGui::GetID("exit-full"), b0, b1);
  }
  ImGui::SetCursorScreenPos(min);
  const ClickResponse body = click_sense(ImGui::GetID("full-screen"), min, max);
  ImDrawList* l = ImGui::GetWindowDrawList();
  // Edge to edge: the window's own clip stops short of its edges.
  DrawClipScope clip(l, min, max, false);
  const TileRect fit = contain_rect(float(texture.width), float(texture.height), {min, max});
  l->AddImage(reinterpret_cast<ImTextureID>(texture.id), fit.min, fit.max);

  // ImGui's double-click flag is not tied to an item, so the hover tests bind it to this view; the
  // button counts too, because it lies over the body.
  bool exit = (body.hovered || button.hovered) && io.MouseDoubleClicked[0];
  // The repaint request belongs to this block, so it ends once the controls are hidden.
  if (controls) {
    const float bar = 52 * k;
    fill_alpha(l, min, ImVec2(max.x, min.y + bar), 0x000000, 150, 0, "full-screen-bar");
    const std::string label = (kind == kScreenKind ? name + "'s screen" : name) +
                              "  ·  Esc or double-click to exit full screen";
    const TextStyle style{14, Family::Proportional};
    const ImVec2 size = measure_text(style, label);
    draw_text(l, ImVec2(min.x + 20 * k, min.y + (bar - size.y) / 2), style, colour::kText, label);
    fill_alpha(l, b0, b1, 0x000000, button.hovered ? 220 : 160, 8 * k, "exit-full");
    icons::fullscreen(l, ImVec2(b0.x + 11 * k, b0.y + 11 * k), ImVec2(b1.x - 11 * k, b1.y - 11 * k),
                      rgb(colour::kText), true);
    if (button.hovered) tooltip("Exit full screen");
    if (button.clicked) exit = true;
    // Hide the controls on time even when nothing moves.
    ctx.repaint_within(std::chrono::milliseconds(500));
  }
  clip.pop();
  return exit;
}

}  // namespace tovra::stage
