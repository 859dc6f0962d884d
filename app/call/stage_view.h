#pragma once
// The call stage: one tile per participant and one per shared screen, the
// big tile over a strip of the others (or a grid), camera pictures filling
// their tiles and screens fitted inside theirs, the "LIVE" card with "Watch
// Stream", name plates and badges, clicks (focus, full screen), the tile
// menu, and the line shown while the user is alone.
//
// Thread: the GUI thread, under the shared state's read lock; it changes the
// App's stage memory and pushes actions.
#include <vector>

#include "app/toolkit/stage_layout.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {
struct CallViewState;
struct FrameContext;
}

namespace tovra::stage {

// Draws the stage in `ui` (the area between the header strip and the bar).
void stage_view(const state::ServerState& server, const state::VoiceView& call, const app::FrameContext& ctx,
                app::CallViewState& call_view, const state::SharedState& s, TileRect ui,
                std::vector<app::UiAction>& actions);

}  // namespace tovra::stage
