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

#include "app/ui_action.h"
#include "engine/shared_state.h"

namespace tovra::app {

class App;

inline constexpr float kUserPanelHeight = 52;
inline constexpr float kCallPanelHeight = 86;
inline constexpr float kRejoinPanelHeight = 56;

void user_panel(App& app, const state::SharedState& s, std::vector<UiAction>& actions);
void call_panel(App& app, const state::SharedState& s, const state::VoiceView& call, std::vector<UiAction>& actions);
void rejoin_panel(App& app, const state::SharedState& s, std::vector<UiAction>& actions);

// The panels a side column ends with, stacked at its bottom: the call or
// reconnecting panel when there is one, then the user panel; and the height
// they take (points × scale).
void column_panels(App& app, const state::SharedState& s, std::vector<UiAction>& actions);
float column_panels_height(const state::SharedState& s);

// The padlock's tooltip: the call code once the call keys are in place.
std::string padlock_tooltip(const state::VoiceView& call);

}  // namespace tovra::app
