#pragma once
// The voice view's strips around the stage: the header strip (the call
// header's row: chat toggle, view switch, secure badge, the channel's name)
// and the call controls bar (the statistics block, or the audio problem, on
// the left; Mute, camera, screen share, Deafen and the Leave pill centred),
// and the voice view that stacks the header, the stage and the bar.
//
// Thread: the GUI thread, under the shared state's read lock. Mute and
// deafen are read from the engine once per frame.
#include <vector>

#include "app/toolkit/stage_layout.h"
#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"
#include "proto/config.h"

namespace tovra::app {
struct CallViewState;
struct DialogState;
struct FrameContext;
struct NavState;
}

namespace tovra::stage {

// The own mute and deafen flags, read from the engine once per frame (the
// bar and the user panel show the same reading).
SelfVoice own_voice(const app::FrameContext& ctx, app::CallViewState& call_view);

inline constexpr float kHeaderStripHeight = 52;
inline constexpr float kControlsBarHeight = 84;

void header_strip(app::NavState& nav, app::CallViewState& call_view, const state::ServerState& server,
                  const state::VoiceView& call, TileRect strip, std::vector<app::UiAction>& actions);
void call_controls(const app::FrameContext& ctx, app::CallViewState& call_view, app::DialogState& dialog_state,
                   const state::SharedState& s, TileRect bar, std::vector<app::UiAction>& actions);
// The header strip, the stage and the bar in the current window.
void voice_view(const app::FrameContext& ctx, app::NavState& nav, app::CallViewState& call_view,
                app::DialogState& dialog_state, const state::ServerState& server, const state::SharedState& s,
                std::vector<app::UiAction>& actions);

}  // namespace tovra::stage
