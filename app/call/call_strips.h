#pragma once
// The call's status strips in the side column: the voice panel (where the
// call is, and its controls) while a call runs, and the compact strip from
// the start of a join until the call ends. Their rows' contents are drawn by
// the rows of frame_views.
//
// Thread: the GUI thread, under the shared state's read lock.
#include <string>
#include <vector>

#include "app/toolkit/ui_action.h"
#include "engine/state/shared_state.h"

namespace tovra::app {

struct FrameContext;
struct CallViewState;
struct DialogState;
struct NavState;

// The channel's name on that server; empty when either is gone.
std::string call_channel_name(const std::vector<state::ServerState>& servers, const std::string& server,
                              std::int64_t channel);

void voice_panel(NavState& nav, CallViewState& call_view, DialogState& dialogs,
                 const std::vector<state::ServerState>& servers, const state::VoiceView& call,
                 std::vector<UiAction>& actions);
// Draws nothing without a voice target; while shown, asks for a frame
// every half second.
void voice_strip(const FrameContext& ctx, const state::SharedState& s);

}  // namespace tovra::app
