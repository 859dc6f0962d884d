#pragma once
// The gallery page of tovra-fixture (--gallery): every painted glyph at 16,
// 32 and 100 points, the icon and filled buttons in each state and live,
// avatars, level meters, the logo, the call control pills, a call header
// and every text style in both families. Each piece is named in the draw
// record ("gallery:NAME" rectangles) so tests can find it on screen.
//
// Thread: the GUI thread.
#include <cstdint>
#include <vector>

#include "app/call/call_header.h"
#include "app/toolkit/ui_action.h"
#include "app/ui/window.h"
#include "engine/state/server_state.h"

namespace tovra::app {

class GalleryApp final : public WindowApp {
 public:
  GalleryApp();
  void update(WindowControl& window) override;
  ImVec4 clear_color() const override;
  // What the live pieces pushed, all frames together.
  const std::vector<UiAction>& actions() const { return actions_; }

 private:
  state::ServerState server_;
  stage::CallRecord call_;
  bool chat_shown_ = false;
  std::uint32_t stage_value_ = 0;
  std::uint8_t layout_mode_ = stage::kGridView;
  bool muted_ = true;
  std::vector<UiAction> actions_;
};

}  // namespace tovra::app
