#pragma once
// The panels of the side columns (the home view's and a server's): a fixed
// rectangle of the column with its fill and inner margins, the 48-point
// header with its line, and the bottom panels every column shares (the user
// panel, and the call or rejoin panel above it while there is a call).
//
// Thread: the GUI thread, under the shared state's read lock.
#include <imgui.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {

struct CallViewState;
struct DialogState;
struct Drafts;
struct FrameContext;
struct ListState;
struct NavState;

inline constexpr std::uint32_t kNoFill = 0xffffffff;  // a panel drawn over a fill of its own
struct SubPanel {
  const char* id;
  ImVec2 min, max;  // pixels
  std::uint32_t fill;
  float margin_x = 0, margin_y = 0;  // points
  bool scroll = false;               // a vertical scroll area
};
// Draws `body` inside the panel (a child window of the current one).
void in_panel(const SubPanel& panel, const std::function<void()>& body);

// The current window's rectangle, padding ignored.
struct ColumnRect {
  ImVec2 min, max;
};
ColumnRect column_rect();

// A 48-point header across the top of the column (fill, 16-point side
// margins, the #14100E line along its bottom edge); returns where it ends.
float column_header(const char* id, const ColumnRect& column, std::uint32_t fill, const std::function<void()>& body);
// The bottom panels of the column; returns the y where they begin.
float column_bottom_panels(const FrameContext& ctx, NavState& nav, CallViewState& call_view, DialogState& dialog_state,
                           Drafts& drafts, const state::SharedState& s, std::vector<UiAction>& actions,
                           const ColumnRect& column);
// The call panel's height in points for the state: 86 in a call, 56 while
// a lost call waits to be rejoined, else 0.
float call_panel_height(const state::SharedState& s);

}  // namespace tovra::app
