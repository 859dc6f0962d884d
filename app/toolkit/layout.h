#pragma once
// The frame's panels: where the rail, the side columns, the conversation and
// the call stage go, and their fills. Pure: the frame draws what this says.
#include <imgui.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace tovra::app {

enum class PanelRole : std::uint8_t { Rail, LeftColumn, RightColumn, Central };

struct PanelRect {
  PanelRole role;
  ImVec2 min, max;  // pixels
  std::uint32_t fill;
};

// What decides the layout this frame.
struct LayoutInput {
  ImVec2 size;         // the window's inner size in pixels
  float scale = 1.0f;  // pixels per point
  bool home_view = false;
  bool server_selected = false;
  bool stage_open = false;       // the call is on this server and its stage is shown
  bool chat_beside_stage = false;
  bool member_list_shown = true;
};

// Panels in drawing order: rail (72 points), then the left column (240),
// then the right column (340 beside the stage, 240 for members), then the
// central area filling the rest.
std::vector<PanelRect> frame_panels(const LayoutInput& in);

// "panel:rail", "panel:left", "panel:right", "panel:central".
std::string_view panel_name(PanelRole role);

}  // namespace tovra::app
