#include "app/side/side_panels.h"

#include <algorithm>

#include "app/ui/call_view_state.h"
#include "app/ui/dialog_state.h"
#include "app/ui/frame_context.h"
#include "app/ui/nav_state.h"
#include "app/call/call_strips.h"
#include "app/toolkit/draw.h"
#include "app/toolkit/fonts.h"
#include "app/ui/frame_views.h"
#include "app/toolkit/imgui_scope.h"
#include "app/toolkit/theme.h"
#include "app/side/user_panel.h"

namespace tovra::app {
namespace {

constexpr std::uint32_t kBottomFill = 0x1a1512;

}  // namespace

void in_panel(const SubPanel& p, const std::function<void()>& body) {
  const float k = fonts().scale();
  if (p.fill != kNoFill) fill_rect(ImGui::GetWindowDrawList(), p.min, p.max, p.fill, 0, std::string("panel:") + p.id);
  const ImVec2 restore = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos(p.min);
  {
    StyleVars padding(ImGuiStyleVar_WindowPadding, ImVec2(p.margin_x * k, p.margin_y * k));
    StyleColours clear(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysUseWindowPadding;
    if (!p.scroll) flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
    if (ChildScope child(p.id, ImVec2(p.max.x - p.min.x, std::max(1.0f, p.max.y - p.min.y)), false, flags); child)
      body();
  }
  ImGui::SetCursorScreenPos(restore);
}

ColumnRect column_rect() {
  const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
  return {pos, ImVec2(pos.x + size.x, pos.y + size.y)};
}

float column_header(const char* id, const ColumnRect& c, std::uint32_t fill, const std::function<void()>& body) {
  const float k = fonts().scale();
  const float bottom = c.min.y + 48 * k;
  in_panel({id, c.min, ImVec2(c.max.x, bottom), fill, 16, 0}, body);
  fill_rect(ImGui::GetWindowDrawList(), ImVec2(c.min.x, bottom - 1 * k), ImVec2(c.max.x, bottom), colour::kHeaderLine,
            0, "header:line");
  return bottom;
}

float call_panel_height(const state::SharedState& s) {
  if (s.voice) return 86;
  if (s.rejoin) return 56;
  return 0;
}

float column_bottom_panels(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                           Drafts& drafts, const state::SharedState& s, std::vector<UiAction>& actions,
                           const ColumnRect& c) {
  const float k = fonts().scale();
  float top = c.max.y - 56 * k;
  in_panel({"user-panel", ImVec2(c.min.x, top), c.max, kBottomFill, 8, 0}, [&] {
    // The panel's 34-point row, centred in its 56 points.
    ImGui::Dummy(ImVec2(0, 11 * k - ImGui::GetStyle().ItemSpacing.y));
    user_panel(ctx, call_view, dialog_state, drafts, s, actions);
  });
  if (const float h = call_panel_height(s); h > 0) {
    const float bottom = top;
    top -= h * k;
    in_panel({"call-panel", ImVec2(c.min.x, top), ImVec2(c.max.x, bottom), kBottomFill, 10, 8}, [&] {
      if (s.voice)
        call_panel(nav, call_view, dialog_state, s, *s.voice, actions);
      else
        rejoin_panel(s, actions);
    });
  }
  if (s.voice_target) {
    // The compact strip from the start of a join until the call ends.
    const float bottom = top;
    top -= 40 * k;
    in_panel({"join-strip", ImVec2(c.min.x, top), ImVec2(c.max.x, bottom), colour::kSidePanel, 0, 0},
             [&] { voice_strip(ctx, s); });
  }
  return top;
}

}  // namespace tovra::app
