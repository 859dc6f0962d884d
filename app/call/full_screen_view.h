#pragma once
// One picture over the whole window: contain-fitted and centred, with a top
// bar naming it and an exit button for 2.5 s after the pointer last moved.
//
// Thread: the GUI thread, inside the window's black central panel.
#include <cstdint>
#include <string>

#include "proto/enums.h"

namespace tovra::app {
struct CallViewState;
struct FrameContext;
struct Texture;
}  // namespace tovra::app

namespace tovra::stage {

inline constexpr float kControlsShownSeconds = 2.5f;

// `kind` is the track's (Screen: a shared screen, labelled "{name}'s screen").
// True when the user asked to leave: the exit button, or a double click.
bool full_screen_view(const app::FrameContext& ctx, app::CallViewState& call_view, const app::Texture& texture,
                      TrackKind kind, const std::string& name);

}  // namespace tovra::stage
