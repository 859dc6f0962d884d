#pragma once
// The bottom of the side column: the user panel (own avatar with presence
// dot, name, "Online" or "In voice", mute, deafen and settings buttons),
// above it the connected-call panel (where the call is, its ping, Disconnect,
// the camera, screen and padlock buttons) or the reconnecting panel while a
// lost call waits to be joined again.
//
// Thread: the GUI thread, under the shared state's read lock; mute and
// deafen are read from the engine once per frame (stage::own_voice).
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
struct CallViewState;
struct DialogState;
struct NavState;

void user_panel(const FrameContext& ctx, CallViewState& call_view, DialogState& dialog_state, Drafts& drafts,
                const state::SharedState& s, std::vector<UiAction>& actions);
void call_panel(NavState& nav, CallViewState& call_view, DialogState& dialogs, const state::SharedState& s,
                const state::VoiceView& call, std::vector<UiAction>& actions);
void rejoin_panel(const state::SharedState& s, std::vector<UiAction>& actions);

// The padlock's tooltip: the call code once the call keys are in place.
std::string padlock_tooltip(const state::VoiceView& call);

}  // namespace tovra::app
