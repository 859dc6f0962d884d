/*
 * Splits the window into full-height panels by moving two edges inward: columns taken on the left
 * advance one edge, a column on the right pulls back the other. The central panel takes what lies
 * between, so it has to be added last.
 */
#include "app/toolkit/layout.h"

#include "app/toolkit/theme.h"

namespace tovra::app {

std::string_view panel_name(PanelRole role) {
  switch (role) {
    case PanelRole::Rail: return "panel:rail";
    case PanelRole::LeftColumn: return "panel:left";
    case PanelRole::RightColumn: return "panel:right";
    case PanelRole::Central: return "panel:central";
  }
  return "panel";
}

std::vector<PanelRect> frame_panels(const LayoutInput& in) {
  std::vector<PanelRect> out;
  const float s = in.scale;
  float left = 0, right = in.size.x;
  auto take_left = [&](PanelRole role, float width, std::uint32_t fill) {
    out.push_back({role, ImVec2(left, 0), ImVec2(left + width * s, in.size.y), fill});
    left += width * s;
  };
  auto take_right = [&](float width, std::uint32_t fill) {
    out.push_back({PanelRole::RightColumn, ImVec2(right - width * s, 0), ImVec2(right, in.size.y), fill});
    right -= width * s;
  };
  take_left(PanelRole::Rail, 72, colour::kServerRail);
  std::uint32_t central = colour::kConversation;
  // The home view wins over a selected server; with neither, only the rail and the central panel
  // remain.
  if (in.home_view) {
    take_left(PanelRole::LeftColumn, 240, colour::kSidePanel);
  } else if (in.server_selected) {
    take_left(PanelRole::LeftColumn, 240, colour::kSidePanel);
    if (in.stage_open) {
      if (in.chat_beside_stage) take_right(340, colour::kConversation);
      central = colour::kCallStage;
    } else if (in.member_list_shown) {
      take_right(240, colour::kSidePanel);
    }
  }
  // At scale 1.5 in a window 1280 pixels wide with members shown, the rail ends at 108, the left
  // column at 468, and the right column starts at 920, so this spans 468 to 920.
  out.push_back({PanelRole::Central, ImVec2(left, 0), ImVec2(right, in.size.y), central});
  return out;
}

}  // namespace tovra::app
